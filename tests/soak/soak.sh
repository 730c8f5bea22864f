#!/usr/bin/env bash
# Many loads, uploads and probes in one process, natively and under Wine,
# and refused uploads under Wine, each run measured at its start and end by
# soak_native / soak_host.exe: any growth, or any call that gives other than
# it should, fails.
#
#   soak.sh [--wow64 WIN64_BIN] NATIVE_BIN WIN32_BIN CYCLES UPLOADS PROBES [REPORT]
#
# CYCLES load/unload cycles of each library, UPLOADS kyUploadData calls
# against one dc-sim, PROBES fnMorbel calls on a kind 1 reader-sim; the
# uploads of a file the host keeps rewriting, refused after the read, a
# tenth as many, and as many of one it holds open, written and idle. Under Wine it needs WINEPREFIX (the test run's prefix, or
# make soak's own). With --wow64 it runs the 64-bit set instead, in a 64-bit
# prefix: soak_host64.exe of WIN64_BIN calling Tarvex64.dll and Morbel64.dll
# (each call a kybridge32.exe of its own) for the uploads, the probes, the
# changing file and the held one; CYCLES is not used. With REPORT, the figures are also
# written there as a Markdown table.
set -euo pipefail
win64=
if [ "${1:-}" = --wow64 ]; then
  win64=$(cd "${2:?--wow64 takes the bin folder of the x86-64 build}" && pwd)
  shift 2
fi
[ $# -ge 5 ] || { echo "usage: $0 [--wow64 WIN64_BIN] NATIVE_BIN WIN32_BIN CYCLES UPLOADS PROBES [REPORT]" >&2; exit 2; }
native=$(cd "$1" && pwd) win32=$(cd "$2" && pwd)
cycles=$3 uploads=$4 probes=$5 report=${6:-}
: "${WINEPREFIX:?WINEPREFIX must be set}"
# No display: the summary box returns at once, as it does for the other
# Wine tests; natively the box is lines on standard output.
unset DISPLAY
needed=("$native/soak_native" "$native/dc-sim" "$native/reader-sim" "$win32/soak_host.exe")
[ -z "$win64" ] || needed+=("$win64/soak_host64.exe" "$win64/Tarvex64.dll" "$win64/Morbel64.dll" "$win32/kybridge32.exe")
for f in "${needed[@]}"; do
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

# A data file of 1 MiB for the uploads that see it change.
changing=$work/changing.bin
head -c $((1 << 20)) /dev/zero >"$changing"
changes=$((uploads / 10 + 1))
# One of 300 KiB that the host holds open for writing while it uploads it,
# as many times: each must arrive whole (dc-sim logs each file's SHA-256).
held=$work/held.bin
head -c $((300 << 10)) <(yes 'a line the host wrote and still holds') >"$held"
held_size=$(stat -c %s "$held")
held_sha=$(sha256sum "$held" | cut -d' ' -f1)
helds=$changes
held_whole() {
  check "every upload of the held file arrived whole" \
    "$(grep -c "file: $held_size bytes sha256=$held_sha" "$work/dc-sim.log" || true)" "$((helds + 10))"
}

write_report() {
  [ -n "$report" ] || return 0
  {
    echo "| layer | run | count | start -> end | result |"
    echo "|---|---|---:|---|---|"
    sed -E 's/^([a-z0-9]+) (.*) ([0-9]+): (.*) (PASS|FAIL)$/| \1 | \2 | \3 | \4 | \5 |/' "$work/figures"
  } >"$report"
}

if [ -n "$win64" ]; then
  # The install a 64-bit host has: the 64-bit DLLs and kybridge32.exe in
  # one folder, the 32-bit DLLs beside it.
  install=$work/install64
  mkdir -p "$install"
  cp "$win64/soak_host64.exe" "$win64/Tarvex64.dll" "$win64/Morbel64.dll" "$win32/kybridge32.exe" \
    "$win32/Tarvex.dll" "$win32/Morbel.dll" "$win32/Lumbra.dll" "$win32/Reader.dll" "$win32/SHA.dll" "$install/"
  cd "$install"
  run wine64 wine soak_host64.exe uploads "$uploads" "Z:$work/data.txt" "$size" 3
  run wine64 wine soak_host64.exe probes "$probes" "$com" 0x01
  run wine64 wine soak_host64.exe changing "$changes" "Z:$changing" $((1 << 20))
  run wine64 wine soak_host64.exe held "$helds" "Z:$held" "$held_size"
  sessions=$(grep -c 'signature OK' "$work/dc-sim.log" || true)
  check "dc-sim verified $sessions sessions" "$sessions" "$((uploads + changes + helds + 30))"
  held_whole
  write_report
  [ $status -eq 0 ] && pass "soak of the 64-bit set: $uploads uploads, $probes probes, $changes uploads of a changing file, $helds of a held one, nothing grew"
  finish
fi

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
# A file the host rewrites while it uploads it: read sharing the writer,
# and refused when the stamps or the second read see the change. A stream
# left open only then would show as handles that grow.
run wine wine soak_host.exe changing "$changes" "Z:$changing" $((1 << 20))
# A file the host has written and holds open: read sharing its handle and
# sent once the second read agrees. A stream left open only then would show.
run wine wine soak_host.exe held "$helds" "Z:$held" "$held_size"

sessions=$(grep -c 'signature OK' "$work/dc-sim.log" || true)
# Each run's warm-up uploads too; a refused file's header goes first.
want=$((2 * uploads + 1000 + 10 + ${#refused[@]} * (refusals + 10) + changes + 10 + helds + 10))
check "dc-sim verified $sessions sessions" "$sessions" "$want"
held_whole

write_report
[ $status -eq 0 ] && pass "soak: $cycles cycles, $uploads uploads, $probes probes, nothing grew"
finish
