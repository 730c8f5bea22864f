#!/usr/bin/env bash
# make bench, reader detection: the wall time of one probe for each outcome
# against reader-sim, beside the bound the time-outs set, and a scan of 16
# silent ports at once. Natively (libMorbel.so) and, when Wine and the cross
# build are there, under Wine (Morbel.dll). The times are those morbel-scan
# takes around each fnMorbel call; every call's result code is checked, and
# a wrong one fails the benchmark. Prints a table and writes it to
# docs/BENCHMARKS-detect.md.
#   tools/bench-detect.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
native=${1:?usage: bench-detect.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR}
win32=${2:-}
top=$(cd "$(dirname "$0")/.." && pwd)
peers_bin=$native/bin
scan=$native/bin/morbel-scan
runs=${BENCH_RUNS:-7}
for f in "$peers_bin/reader-sim" "$scan"; do
  [ -x "$f" ] || { echo "bench-detect: $f is missing; build the native tree first" >&2; exit 1; }
done

# shellcheck source=harness.sh
. "$(dirname "$0")/harness.sh"
peers_work

# "min median max" of numbers on stdin.
stats() { sort -n | awk '{v[NR]=$1} END {printf "%d %d %d", v[1], v[int((NR+1)/2)], v[NR]}'; }
# ms of COM<port>'s line in a morbel-scan output.
port_ms() { tr -d '\r' | awk -v p="COM$1" '$1==p {print $(NF-1)}'; }
# The result code of COM<port>'s line, e.g. 0x01.
port_code() { tr -d '\r' | awk -v p="COM$1" '$1==p {print $(NF-2)}' | tr -d '()'; }
# A time is a figure only for the result it belongs to: any other code
# fails the benchmark before a report is written.
check_code() {
  [ "$2" = "$3" ] && return 0
  echo "bench-detect: FAIL $1 gave '$2', expected $3; no report written" >&2
  exit 1
}
total_ms() { tr -d '\r' | sed -n 's/^[0-9]* ports in \([0-9]*\) ms$/\1/p'; }

rows=()
# row LAYER OUTCOME "min median max" BOUND
row() { read -r lo med hi <<<"$3"; rows+=("$(printf '| %-7s | %-34s | %6s | %6s | %6s | %s |' "$1" "$2" "$med" "$lo" "$hi" "$4")"); }

bound_kind1="none runs out: the read ends at the 9th byte (limit 590)"
bound_kind2="590 (probe A's read runs out), then probe B's answer"
bound_silent="1220 (590 + 630: both reads run out)"
bound_scan="one silent probe: 1220"

# bench_layer NAME RUN_SCAN LINK_FOR_PORT: RUN_SCAN runs a scan with the ports
# as arguments; LINK_FOR_PORT N prints the sim options that put it behind COMN.
bench_layer() {
  local layer=$1 run=$2 linkopt=$3 mode port out
  for entry in "kind1:0x01:kind 1 reader, answering at once:$bound_kind1" \
               "kind2:0x02:kind 2 reader:$bound_kind2" \
               "silent:0x00:silent device (no reader):$bound_silent"; do
    mode=${entry%%:*}; rest=${entry#*:}; want=${rest%%:*}; rest=${rest#*:}; label=${rest%%:*}; bound=${rest#*:}
    port=2
    start_sim "$layer-$mode" "$mode" $($linkopt $port)
    export MORBEL_COM$port="$pty"
    : >"$work/ms"
    for _ in $(seq "$runs"); do
      out=$($run $port)
      check_code "$layer $mode probe of COM$port" "$(port_code $port <<<"$out")" "$want"
      port_ms $port <<<"$out" >>"$work/ms"
    done
    stop_peers
    row "$layer" "$label" "$(stats <"$work/ms")" "$bound"
  done
  # 16 silent ports at once.
  for port in $(seq 16); do
    start_sim "$layer-scan$port" silent $($linkopt $port)
    export MORBEL_COM$port="$pty"
  done
  : >"$work/ms"
  for _ in $(seq 3); do
    out=$($run)
    for port in $(seq 16); do
      check_code "$layer scan, silent COM$port" "$(port_code $port <<<"$out")" 0x00
    done
    total_ms <<<"$out" >>"$work/ms"
  done
  stop_peers
  row "$layer" "scan of 16 silent ports (threads)" "$(stats <"$work/ms")" "$bound_scan"
}

native_scan() { "$scan" "$@"; }
no_link() { :; }
echo "bench-detect: native, $runs runs per outcome" >&2
bench_layer native native_scan no_link

wine_note="not measured (no Wine or no cross build)"
if [ -n "$win32" ] && [ -f "$win32/bin/morbel-scan.exe" ] && command -v wine >/dev/null; then
  # A prefix of the benchmark's own: it relinks com1..com16.
  wine_prefix "$native/wineprefix-bench-detect"
  wine_session
  at_exit wine_session_end
  wine_scan() {
    wine_run 120 "$work/wine-scan.out" "$win32/bin/morbel-scan.exe" "$@" >&2 || exit 1
    cat "$work/wine-scan.out"
  }
  wine_link() { echo --link "$WINEPREFIX/dosdevices/com$1"; }
  echo "bench-detect: Wine, $runs runs per outcome" >&2
  bench_layer wine wine_scan wine_link
  wine_note="Wine $(wine --version 2>/dev/null), Morbel.dll through morbel-scan.exe"
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
report=$top/docs/BENCHMARKS-detect.md
mkdir -p "$(dirname "$report")"
{
  echo "# Reader detection: probe times"
  echo
  echo "Wall time of one fnMorbel call against reader-sim on a pty, as morbel-scan measures it"
  echo "around the call ($runs runs per outcome; 3 for the scan), in milliseconds, beside the bound"
  echo "the time-outs set (read: 10 ms per byte + 500 ms; a write to a pty is immediate)."
  echo "Every call gave its outcome's code (0x01, 0x02, 0x00; 0x00 for each port of the scan):"
  echo "the script checks each one and fails on any other, writing no report."
  echo
  echo "Machine: $(nproc) CPUs, $cpu; $(uname -sr). Measured $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo "Native: libMorbel.so over the termios layer. Wine: $wine_note."
  echo
  echo "| layer   | outcome                            | median |    min |    max | bound from the time-outs (ms) |"
  echo "|---------|------------------------------------|-------:|-------:|-------:|-------------------------------|"
  printf '%s\n' "${rows[@]}"
} >"$report"
cat "$report"
echo "bench-detect: written to $report" >&2
