#!/usr/bin/env bash
# The example host of doc/INTEGRATION.md, as a host developer would first
# run it: under Wine, against the stand-ins, dc-sim and a kind 1 reader-sim.
#   example_test.sh WORK_DIR
# Environment from ky_add_wine_test: WINEPREFIX (the shared prefix),
# KY_WIN32_BIN, KY_NATIVE_BIN.
#
# No display is given to Wine here, so the summary box returns at once
# without being seen; boxes.sh covers the boxes on a screen.
set -euo pipefail
: "${WINEPREFIX:?}" "${KY_WIN32_BIN:?}" "${KY_NATIVE_BIN:?}"
work=$(mkdir -p "${1:?WORK_DIR}" && cd "$1" && pwd)
com=5  # this test's own COM number in the shared prefix
link="$WINEPREFIX/dosdevices/com$com"
unset DISPLAY

dc_pid= sim_pid=
cleanup() {
  for pid in $dc_pid $sim_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  [ -L "$link" ] && rm -f "$link"
  return 0
}
trap cleanup EXIT

"$KY_NATIVE_BIN/dc-sim" --port 0 >"$work/dc-sim.log" 2>&1 &
dc_pid=$!
"$KY_NATIVE_BIN/reader-sim" kind1 --link "$link" >"$work/reader-sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q 'listening on' "$work/dc-sim.log" && grep -q '^pty ' "$work/reader-sim.log" && break
  sleep 0.05
done
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/dc-sim.log")
[ -n "$port" ] || { echo "FAIL dc-sim did not start"; cat "$work/dc-sim.log"; exit 1; }
grep -q '^pty ' "$work/reader-sim.log" || { echo "FAIL reader-sim did not start"; exit 1; }

printf 'A0001,20261218,000120\nA0002,20261218,000340\nA0003,20261218,001000\n' >"$work/data.txt"
size=$(stat -c %s "$work/data.txt")

out=$(cd "$KY_WIN32_BIN" && LUMBRA_SIM_PORT=$port LUMBRA_SIM_QUIET=1 READER_SIM_CLOCK=20261218093000 \
        timeout 120 wine example_host.exe "Z:$work/data.txt" "$size" 3 "$com" 2>&1 | tr -d '\r') || {
  echo "$out"; echo "FAIL example_host.exe exited with an error"; exit 1; }
echo "$out"
echo "--- dc-sim"; cat "$work/dc-sim.log"

status=0
expect() {  # what pattern text
  if grep -qE "$2" <<<"$3"; then echo "PASS $1"; else echo "FAIL $1 (no line matching: $2)"; status=1; fi
}
expect "the upload returned 0" "^example: kyUploadData\(.*\) = 0: " "$out"
expect "the reply's trace lines" "^pTagVal\[0\]\.id=" "$out"
expect "a kind 1 reader on COM$com" "^example: fnMorbel\(COM$com\) = 0x01: " "$out"
log=$(cat "$work/dc-sim.log")
expect "dc-sim verified the signature" "header: .* rs=3 sz=$size signature OK" "$log"
expect "dc-sim received the whole file" "file: $size bytes" "$log"
exit $status
