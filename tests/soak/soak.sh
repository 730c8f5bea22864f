#!/usr/bin/env bash
# Many loads, uploads and probes in one process, natively and under Wine,
# and refused uploads under Wine, each run measured at its start and end by
# soak_native / soak_host.exe: any growth, or any call that gives other than
# it should, fails.
#
#   soak.sh NATIVE_BIN WIN32_BIN CYCLES UPLOADS PROBES [REPORT]
#
# CYCLES load/unload cycles of each library, UPLOADS kyUploadData calls
# against one dc-sim, PROBES fnMorbel calls on a kind 1 reader-sim. Under
# Wine it needs WINEPREFIX (the test run's prefix, or make soak's own). With
# REPORT, the figures are also written there as a Markdown table.
set -euo pipefail
[ $# -ge 5 ] || { echo "usage: $0 NATIVE_BIN WIN32_BIN CYCLES UPLOADS PROBES [REPORT]" >&2; exit 2; }
native=$(cd "$1" && pwd) win32=$(cd "$2" && pwd)
cycles=$3 uploads=$4 probes=$5 report=${6:-}
: "${WINEPREFIX:?WINEPREFIX must be set}"
# No display: the summary box returns at once, as it does for the other
# Wine tests; natively the box is lines on standard output.
unset DISPLAY
for f in "$native/soak_native" "$native/dc-sim" "$native/reader-sim" "$win32/soak_host.exe"; do
  [ -e "$f" ] || { echo "FAIL $f is missing" >&2; exit 1; }
done

peers_bin=$native
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"
com=$(com_port)  # this run's own COM number in its prefix
link=$WINEPREFIX/dosdevices/com$com
start_upload_peers kind1 --link "$link" || exit 1
port=$dc_port

write_data_file "$work/data.txt"
size=$(stat -c %s "$work/data.txt")
export LUMBRA_SIM_PORT=$port LUMBRA_SIM_QUIET=1

# run LAYER COMMAND...: the command's figure lines go to $work/figures. A
# run that takes more than SOAK_RUN_LIMIT seconds (300; make soak gives its
# long runs more) is ended, saying which one.
limit=${SOAK_RUN_LIMIT:-300}
run() {
  local layer=$1 rc=0; shift
  timeout -k 10 "$limit" "$@" </dev/null >/dev/null 2>"$work/err" || rc=$?
  if [ $rc -eq 124 ]; then fail "$layer: $* did not end within $limit s"; elif [ $rc -ne 0 ]; then fail "$layer: $*"; fi
  tr -d '\r' <"$work/err" | sed -n 's/^soak: //p' | sed "s/^/$layer /" | tee -a "$work/figures"
  grep -v '^soak: .*: .*->' "$work/err" || true
}

libs=()
for l in Tarvex Morbel Lumbra Reader SHA; do libs+=("$native/lib$l.so"); done
run native "$native/soak_native" cycles "$cycles" "${libs[@]}"
run native "$native/soak_native" uploads "$uploads" "$native/libTarvex.so" "$work/data.txt" "$size" 3
run native env "MORBEL_COM$com=$pty" "$native/soak_native" probes "$probes" \
  "$native/libMorbel.so" "$com" 0x01

cd "$win32"
run wine wine soak_host.exe cycles "$cycles" Tarvex.dll Morbel.dll Lumbra.dll Reader.dll SHA.dll
run wine wine soak_host.exe uploads "$uploads" "Z:$work/data.txt" "$size" 3
# Files refused, each a third of UPLOADS times: a COM port, NUL, a named
# pipe and a directory at the open, /proc/self/mem at its first read. A
# refused file whose stream stayed open would show as handles (and heap
# blocks) that grow.
refusals=$((uploads / 3 + 1))
refused=("\\\\.\\COM$com" NUL "\\\\.\\pipe\\ky-soak-$$" "Z:$work" Z:/proc/self/mem)
run wine wine soak_host.exe refusals "$refusals" "${refused[@]}"
run wine wine soak_host.exe probes "$probes" "$com" 0x01

sessions=$(grep -c 'signature OK' "$work/dc-sim.log" || true)
# Each run's warm-up uploads too; a refused file's header goes first.
want=$((2 * uploads + 1000 + 10 + ${#refused[@]} * (refusals + 10)))
check "dc-sim verified $sessions sessions" "$sessions" "$want"

if [ -n "$report" ]; then
  {
    echo "| layer | run | count | start -> end | result |"
    echo "|---|---|---:|---|---|"
    sed -E 's/^([a-z]+) (.*) ([0-9]+): (.*) (PASS|FAIL)$/| \1 | \2 | \3 | \4 | \5 |/' "$work/figures"
  } >"$report"
fi
[ $status -eq 0 ] && pass "soak: $cycles cycles, $uploads uploads, $probes probes, nothing grew"
finish
