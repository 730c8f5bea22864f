#!/usr/bin/env bash
# An upload from end to end against the simulated data centre, on 127.0.0.1:
# once through the native libTarvex.so and, when Wine and the cross build
# are there, once through Tarvex.dll under Wine.
#   tools/demo-upload.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
native=${1:?usage: demo-upload.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR}
win32=${2:-}

peers_bin=$native/bin
host=$native/bin/upload_host
for f in "$peers_bin/dc-sim" "$host"; do
  [ -x "$f" ] || { echo "demo-upload: $f is missing; build the native tree first" >&2; exit 1; }
done

# shellcheck source=harness.sh
. "$(dirname "$0")/harness.sh"
peers_work

# A sample data file: three records, CR LF line ends kept as they are.
data=$work/sample.dat
printf 'REC0001,20240301,0000120,SAMPLE A\r\nREC0002,20240301,0000085,SAMPLE B\r\nREC0003,20240301,0000210,SAMPLE C\r\n' >"$data"
size=$(stat -c %s "$data")
count=3

wine_ok=
if [ -n "$win32" ] && [ -f "$win32/bin/tarvex_host.exe" ] && [ -f "$win32/bin/Tarvex.dll" ] && command -v wine >/dev/null; then
  wine_ok=1
fi

start_dc_sim dc --sessions $((wine_ok ? 2 : 1)) --expect-file "$data"
port=$dc_port

# dc-sim's log from line $1 on, its verification lines only.
show_dc() { tail -n +"$1" "$work/dc.log" | grep -E 'header:|header refused|file:|reply:' | sed 's/^/  /'; }

echo "== Upload through the native libTarvex.so (data centre on 127.0.0.1:$port)"
echo "   kyUploadData(\"$data\", \"$size\", \"$count\")"
from=$(($(wc -l <"$work/dc.log") + 1))
LUMBRA_SIM_PORT=$port LUMBRA_SIM_QUIET=1 "$host" "$data" "$size" "$count" >"$work/native.out"
sleep 0.2
echo "-- the data centre:"
show_dc "$from"
echo "-- the summary box:"
grep '^\[' "$work/native.out" | sed 's/^/  /'
echo "-- $(grep '^result=' "$work/native.out")  ($(grep -c '^pTagVal\[' "$work/native.out") trace lines)"
# A demo that shows a failed upload is a failed demo.
failed=0
grep -qx 'result=0' "$work/native.out" || { echo "demo-upload: FAIL the native upload did not return 0" >&2; failed=1; }

if [ -n "$wine_ok" ]; then
  wine_prefix "${WINEPREFIX:-$native/wineprefix-demo}"
  wine_session
  at_exit wine_session_end
  echo
  echo "== Upload through Tarvex.dll under Wine"
  from=$(($(wc -l <"$work/dc.log") + 1))
  winpath="Z:${data//\//\\}"
  LUMBRA_SIM_PORT=$port LUMBRA_SIM_QUIET=1 wine_run 120 "$work/wine.out" "$win32/bin/tarvex_host.exe" \
    "$winpath" "$size" "$count" 0 || true
  sleep 0.2
  echo "-- the data centre:"
  show_dc "$from"
  echo "-- the summary box (Big5 bytes from MessageBoxA, shown in UTF-8):"
  box=$(grep '^box: ' "$work/wine.out" | head -1 || true)
  if [ -n "$box" ]; then
    hex_to_utf8() { printf "$(sed 's/\([0-9a-f][0-9a-f]\) */\\x\1/g' <<<"$1")" | iconv -f BIG5 -t UTF-8; }
    caption=$(hex_to_utf8 "$(sed 's/.*caption=\(.*\) text=.*/\1/' <<<"$box")")
    hex_to_utf8 "$(sed 's/.* text=//' <<<"$box")" | sed "s/^/  [$caption] /"
  else
    echo "  (no box)"
  fi
  echo "-- $(grep '^result=' "$work/wine.out" || echo 'result=?')  ($(grep -c 'PASS' "$work/wine.out") host checks passed, $(grep -c 'FAIL' "$work/wine.out" || true) failed)"
  if ! grep -qx 'result=0' "$work/wine.out" || grep -q 'FAIL' "$work/wine.out"; then
    echo "demo-upload: FAIL the upload under Wine did not return 0, or a host check failed" >&2
    failed=1
  fi
else
  echo
  echo "== (no Wine or no cross build: the Windows upload is skipped)"
fi
exit $failed
