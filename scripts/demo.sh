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
cmake --build --preset demo -j "$(nproc)" --target corlith-tessaly

build=build/demo
server=$(sed -n 's/^ALERT_SERVER:STRING=//p' "$build/CMakeCache.txt")
port=${server##*:}
[ "$port" != "$server" ] || port=443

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
