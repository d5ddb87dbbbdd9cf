#!/usr/bin/env bash
# The program on its built-in demo: installs what is missing, builds the demo preset (compiled against
# the bundled alert server emulator on loopback), starts the emulator with a few alerts arriving over
# the first minute, and opens the client on the current display. Stopping the demo stops the emulator.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ]; then
  echo "demo.sh: no X display (DISPLAY is not set); the client runs on X11" >&2
  exit 1
fi

scripts/install-deps.sh demo
cmake --preset demo

build=build/demo
server=$(sed -n 's/^ALERT_SERVER:STRING=//p' "$build/CMakeCache.txt")
port=${server##*:}
[ "$port" != "$server" ] || port=443

# Another program on the emulator's port would take the client's connections, and the client would
# retry its certificate forever: stop before building instead. Listening as the emulator does (both
# loopback families) is the test.
if ! why=$(node -e '
const net = require("net");
const port = Number(process.argv[1]);
const probe = (host) => new Promise((resolve, reject) => {
  const server = net.createServer();
  server.once("error", (e) => (e.code === "EADDRNOTAVAIL" && host === "::1" ? resolve() : reject(e)));
  server.listen(port, host, () => server.close(resolve));
});
Promise.all(["127.0.0.1", "::1"].map(probe)).catch((e) => {
  console.log(e.code === "EADDRINUSE" ? "taken by another program" : `not free: ${e.message}`);
  process.exit(1);
});' "$port"); then
  echo "demo.sh: port $port, which the alert server emulator needs, is $why; stop that program and run the demo again" >&2
  exit 1
fi

cmake --build --preset demo -j "$(nproc)" --target corlith-tessaly

# Lines typed here reach the emulator: "add <name>", "remove <name>", "clear".
input=/dev/null
if [ -t 0 ] && [ -r /dev/tty ]; then input=/dev/tty; fi
node tools/alert-server/server.js --port "$port" --cert "$build/alert-server/cert.pem" \
  --key "$build/alert-server/key.pem" --demo <"$input" &
emulator=$!
cleanup() {
  kill "$emulator" 2>/dev/null || true
  wait "$emulator" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "$emulator" 2>/dev/null || { echo "demo.sh: the alert server emulator did not start" >&2; exit 1; }
  sleep 0.1
done

echo "Alerts arrive over the first minute. Type \"add <name>\" to raise one more; Ctrl+C ends the demo."
"$build/native/corlith-tessaly"
