#!/usr/bin/env bash
# make bench, Wine: what the DLLs cost before the first call and what one
# upload costs beyond its bytes, in the Wine a host meets. Writes
# docs/BENCHMARKS-wine.md, which tools/bench-upload.sh takes into
# docs/BENCHMARKS.md.
#   tools/bench-wine.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
# - Load: BENCH_WINE_PROCESSES (9) processes, each timing its first
#   LoadLibrary of Tarvex.dll (with its stand-ins) or Morbel.dll, and one more
#   after a FreeLibrary (timing_host.exe).
# - Upload: BENCH_WINE_UPLOADS (30) calls of kyUploadData in one process
#   after a warm-up, each timed, with a three-line data file (so the time is
#   the fixed cost: reader, signing, two exchanges with dc-sim, the reply and
#   its trace lines), with standard output on a character device
#   (/dev/null, which Wine reports as FILE_TYPE_CHAR, as a console is), on a
#   terminal (a pty from script(1), which Wine serves through its console,
#   conhost) and on a regular file. Every call must return 0 and dc-sim must
#   count every session.
# Its own Wine prefix (in the native build tree) and its own dc-sim.
set -euo pipefail
native=$(cd "${1:?usage: bench-wine.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR}" && pwd)
win32=$(cd "${2:?usage: bench-wine.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR}/bin" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
processes=${BENCH_WINE_PROCESSES:-9}
uploads=${BENCH_WINE_UPLOADS:-30}
export LC_ALL=C
for f in "$native/bin/dc-sim" "$win32/timing_host.exe" "$win32/Tarvex.dll" "$win32/Morbel.dll"; do
  [ -e "$f" ] || { echo "bench-wine: $f is missing; build first (make native)" >&2; exit 1; }
done
unset DISPLAY

peers_bin=$native/bin
work=$native/bench-wine
rm -rf "$work" && mkdir -p "$work"
# shellcheck source=harness.sh
. "$top/tools/harness.sh"
wine_prefix "$native/wineprefix-bench"
wine_session
at_exit wine_session_end
start_dc_sim dc-sim || exit 1
export LUMBRA_SIM_PORT=$dc_port LUMBRA_SIM_QUIET=1
# host ARGS...: timing_host.exe under Wine, standard output where the caller
# sent it, the figures (standard error) appended to $figures; never longer
# than its limit. Wine's output goes to files, never into a pipe.
host() {
  timeout -k 10 300 wine timing_host.exe "$@" 2>>"$figures" </dev/null
}
# host_on_pty OUT ARGS...: the same with standard input and output on a pty,
# what the pty showed in OUT.
host_on_pty() {
  local out=$1
  shift
  timeout -k 10 300 script -q -e -c \
    "$(printf '%q ' wine timing_host.exe "$@") 2>>$(printf '%q' "$figures")" /dev/null </dev/null >"$out"
}

# median FILE NAME: the median of the NAME=... lines of FILE, in ms.
median() {
  sed -n "s/^$2=//p" "$1" | tr -d '\r' | sort -g |
    awk '{v[NR] = $1} END {if (NR == 0) exit 1; printf "%.1f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

cd "$win32"
for dll in Tarvex.dll Morbel.dll; do
  figures=$work/load-$dll
  : >"$figures"
  for _ in $(seq "$processes"); do
    host load "$dll" >/dev/null || { echo "bench-wine: loading $dll failed:" >&2; cat "$figures" >&2; exit 1; }
  done
done

write_data_file "$work/data.txt"
size=$(stat -c %s "$work/data.txt")
sessions_before=$(grep -c 'signature OK' "$work/dc-sim.log" || true)
[ -c /dev/null ] || { echo "bench-wine: /dev/null is no character device" >&2; exit 1; }
figures=$work/upload-char
host uploads "$uploads" "Z:$work/data.txt" "$size" 3 >/dev/null ||
  { echo "bench-wine: the uploads failed:" >&2; cat "$figures" >&2; exit 1; }
figures=$work/upload-pty
host_on_pty "$work/pty.txt" uploads "$uploads" "Z:$work/data.txt" "$size" 3 ||
  { echo "bench-wine: the uploads failed:" >&2; cat "$figures" >&2; exit 1; }
figures=$work/upload-file
host uploads "$uploads" "Z:$work/data.txt" "$size" 3 >"$work/trace.txt" ||
  { echo "bench-wine: the uploads failed:" >&2; cat "$figures" >&2; exit 1; }
sessions=$(($(grep -c 'signature OK' "$work/dc-sim.log") - sessions_before))
want=$((3 * (uploads + 1)))
[ "$sessions" -eq "$want" ] ||
  { echo "bench-wine: dc-sim verified $sessions sessions, expected $want" >&2; exit 1; }
trace_lines=$(($(grep -c '^pTagVal\[' "$work/trace.txt") / (uploads + 1)))
# The terminal saw the same lines (the pty adds its own CR, and Wine's
# console its escapes).
pty_lines=$(($(grep -c 'pTagVal\[' "$work/pty.txt") / (uploads + 1)))
[ "$pty_lines" -eq "$trace_lines" ] ||
  { echo "bench-wine: the terminal showed $pty_lines trace lines an upload, the file $trace_lines" >&2; exit 1; }

report=$top/docs/BENCHMARKS-wine.md
{
  echo "# Start-up and fixed costs under Wine"
  echo
  echo "Wine $(wine --version | tr -d '\r'), the 32-bit DLLs of the cross build, medians in milliseconds."
  echo "Made by \`make bench\` (tools/bench-wine.sh); no test asserts any of them."
  echo
  echo "## Loading"
  echo
  echo "The first LoadLibrary in a process, $processes processes each (Tarvex.dll with its three stand-ins),"
  echo "and one more in the same process after FreeLibrary:"
  echo
  echo "| DLL | first load | load again |"
  echo "|---|---:|---:|"
  for dll in Tarvex.dll Morbel.dll; do
    echo "| $dll | $(median "$work/load-$dll" load_first_ms) | $(median "$work/load-$dll" load_again_ms) |"
  done
  echo
  echo "## The fixed cost of an upload"
  echo
  echo "One kyUploadData call with a data file of $size bytes in 3 records (reader, signing, the two exchanges"
  echo "with dc-sim on 127.0.0.1, the reply, the summary box, which returns at once without a display,"
  echo "and $trace_lines trace lines), median of $uploads calls in one process after a warm-up; every call"
  echo "returned 0 and dc-sim verified all $sessions sessions:"
  echo
  echo "| standard output | per upload |"
  echo "|---|---:|"
  echo "| a character device (/dev/null; FILE_TYPE_CHAR, as a console) | $(median "$work/upload-char" upload_ms) |"
  echo "| a terminal (a pty, through Wine's console) | $(median "$work/upload-pty" upload_ms) |"
  echo "| a regular file | $(median "$work/upload-file" upload_ms) |"
  echo
  echo "On a character device msvcrt leaves standard output unbuffered, and Wine turns each write into a"
  echo "system call and a round trip to its server, and on a terminal into a round trip to its console"
  echo "as well; the $trace_lines trace lines of a reply are written with one call."
} >"$report"
cat "$report"
echo "bench-wine: written to $report" >&2
