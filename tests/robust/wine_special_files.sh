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
com=15  # this test's own COM number in the shared prefix
link="$WINEPREFIX/dosdevices/com$com"
work=$(mktemp -d)
pipe=ky-special-$$
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  [ -L "$link" ] && rm -f "$link"
  rm -rf "$work"
}
trap cleanup EXIT

"$KY_NATIVE_BIN/dc-sim" --port 0 >"$work/dc-sim.log" 2>&1 &
pids+=($!)
"$KY_NATIVE_BIN/reader-sim" silent --link "$link" >"$work/reader-sim.log" 2>&1 &
pids+=($!)
(cd "$KY_WIN32_BIN" && exec wine pipe_server_host.exe "$pipe" 120) >"$work/pipe.log" 2>&1 &
pids+=($!)
mkfifo "$work/fifo" "$work/held-fifo"
exec 7<>"$work/held-fifo"  # a writer that never writes
for _ in $(seq 200); do
  grep -q 'listening on' "$work/dc-sim.log" && grep -q '^pty ' "$work/reader-sim.log" &&
    grep -q '^ready' "$work/pipe.log" && break
  sleep 0.05
done
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/dc-sim.log")
pty=$(sed -n 's/^pty //p' "$work/reader-sim.log")
[ -n "$port" ] && [ -n "$pty" ] || { echo "FAIL dc-sim or reader-sim did not start"; exit 1; }
grep -q '^ready' "$work/pipe.log" || { echo "FAIL no named pipe"; cat "$work/pipe.log"; exit 1; }

uploads=()
for path in "Z:$work/fifo" "Z:$work/held-fifo" "\\\\.\\COM$com" "Z:$pty" "Z:/dev/null" NUL \
            "\\\\.\\pipe\\$pipe" "Z:$work"; do
  uploads+=("$path" 100 1 6017)
done
start=$(date +%s)
status=0
out=$(cd "$KY_WIN32_BIN" && LUMBRA_SIM_PORT=$port LUMBRA_SIM_QUIET=1 timeout 120 wine tarvex_host.exe "${uploads[@]}" 2>&1 |
        tr -d '\r') || status=1
took=$(($(date +%s) - start))
grep -E '^(upload:|result=|tarvex_host: FAIL)' <<<"$out" || true
[ $status -eq 0 ] || echo "FAIL tarvex_host.exe: a check failed or it did not end (${took} s)"
if grep -q ' file: ' "$work/dc-sim.log"; then
  echo "FAIL a special file's bytes reached dc-sim"; grep ' file: ' "$work/dc-sim.log"; status=1
fi
[ $status -eq 0 ] && echo "PASS 8 special data files gave 6017 in ${took} s, nothing sent"
exit $status
