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
unset DISPLAY

# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"
com=$(com_port)  # this test's own COM number in its prefix
link="$WINEPREFIX/dosdevices/com$com"
start_upload_peers kind1 --link "$link"
port=$dc_port

write_data_file "$work/data.txt"
size=$(stat -c %s "$work/data.txt")

rc=0
(cd "$KY_WIN32_BIN" && LUMBRA_SIM_PORT=$port LUMBRA_SIM_QUIET=1 READER_SIM_CLOCK=20261218093000 \
   wine_run 120 "$work/example.out" example_host.exe "Z:$work/data.txt" "$size" 3 "$com") || rc=$?
out=$(cat "$work/example.out")
echo "$out"
echo "--- dc-sim"; cat "$work/dc-sim.log"
check "example_host.exe exit status" "$rc" 0
expect "the upload returned 0" "^example: kyUploadData\(.*\) = 0: " "$out"
expect "the reply's trace lines" "^pTagVal\[0\]\.id=" "$out"
expect "a kind 1 reader on COM$com" "^example: fnMorbel\(COM$com\) = 0x01: " "$out"
expect_dc_received "$size" "$work/dc-sim.log"

# A PORT that is no byte is refused with the usage, never probed as another
# port (257 would be COM1 as a byte).
for bad in 257 -1 5x ""; do
  rc=0
  (cd "$KY_WIN32_BIN" && LUMBRA_SIM_PORT=$port LUMBRA_SIM_QUIET=1 \
     wine_run 60 "$work/bad-port.out" example_host.exe "Z:$work/data.txt" "$size" 3 "$bad") || rc=$?
  check "PORT '$bad' refused: status and usage, no call" \
    "$rc $(grep -c '^usage: ' "$work/bad-port.out") $(grep -c '^example: ' "$work/bad-port.out")" "2 1 0"
  row
done
rows_ran "the PORTs that are no byte" 4
finish
