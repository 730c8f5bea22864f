#!/usr/bin/env bash
# Tarvex.dll under Wine refuses a data file that is no regular disk file
# with 6017, at once and before a byte of it goes: a FIFO with and without a
# writer, a COM port with a silent device behind it (and the pty itself),
# /dev/null, NUL, a named pipe nobody writes to, a directory. Without the
# check, the COM port, the pty and the FIFOs block the upload for ever and
# /dev/null and NUL go out as empty files.
# Environment from ky_add_wine_test: WINEPREFIX, KY_WIN32_BIN, KY_NATIVE_BIN.
set -euo pipefail
: "${WINEPREFIX:?}" "${KY_WIN32_BIN:?}" "${KY_NATIVE_BIN:?}"
unset DISPLAY
pipe=ky-nonregular-$$
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"
com=$(com_port)  # this test's own COM number in its prefix
link="$WINEPREFIX/dosdevices/com$com"
start_upload_peers silent --link "$link" || exit 1
port=$dc_port
(cd "$KY_WIN32_BIN" && exec timeout 130 wine pipe_server_host.exe "$pipe" 120) </dev/null >"$work/pipe.log" 2>&1 &
pipe_pid=$!
at_exit "kill $pipe_pid; wait $pipe_pid"
mkfifo "$work/fifo" "$work/held-fifo"
exec 7<>"$work/held-fifo"  # a writer that never writes
for _ in $(seq 200); do grep -q '^ready' "$work/pipe.log" && break; sleep 0.05; done
grep -q '^ready' "$work/pipe.log" || { echo "FAIL no named pipe"; cat "$work/pipe.log"; exit 1; }

uploads=()
for path in "Z:$work/fifo" "Z:$work/held-fifo" "\\\\.\\COM$com" "Z:$pty" "Z:/dev/null" NUL \
            "\\\\.\\pipe\\$pipe" "Z:$work"; do
  uploads+=("$path" 100 1 6017)
done
start=$(date +%s)
rc=0
(cd "$KY_WIN32_BIN" && LUMBRA_SIM_PORT=$port LUMBRA_SIM_QUIET=1 wine_run 120 "$work/host.out" tarvex_host.exe "${uploads[@]}") ||
  rc=$?
took=$(($(date +%s) - start))
grep -E '^(upload:|result=|tarvex_host: FAIL)' "$work/host.out" || true
check "tarvex_host.exe: every upload gave 6017 (${took} s)" "$rc" 0
if grep -q ' file: ' "$work/dc-sim.log"; then
  fail "a non-regular file's bytes reached dc-sim"; grep ' file: ' "$work/dc-sim.log"
else
  pass "nothing of the 8 non-regular data files reached dc-sim"
fi
finish
