#!/usr/bin/env bash
# The whole program under Wine, which has no WebView2 Runtime: it shows the runtime-missing dialog,
# and once that is dismissed it ends with a failure status and no window of its own.
# Usage (inside an X display): runtime_missing_program.sh corlith-tessaly.exe
set -uo pipefail
program=$1
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

wine "$program" >"$out" 2>"$err" &
pid=$!
dialog=
for _ in $(seq 1 120); do
  dialog=$(xdotool search --name '^Error$' 2>/dev/null | head -1)
  [ -n "$dialog" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
if [ -z "$dialog" ]; then
  echo "FAIL: no runtime-missing dialog appeared" >&2
  kill "$pid" 2>/dev/null
  exit 1
fi
# Wine's task dialog ends on Return (not on Escape).
sleep 1
xdotool windowactivate --sync "$dialog" >/dev/null 2>&1
xdotool key --window "$dialog" Return
wait "$pid"
status=$?

failed=0
if [ "$status" -eq 0 ]; then echo "FAIL: the program ended with status 0" >&2; failed=1; fi
if [ -s "$out" ]; then echo "FAIL: standard output is not empty: $(cat "$out")" >&2; failed=1; fi
if ! grep -q "the WebView2 Runtime is not installed" "$err"; then
  echo "FAIL: no message on standard error; it held: $(cat "$err")" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "runtime-missing dialog shown; the program ended with status $status"
exit "$failed"
