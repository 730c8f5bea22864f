#!/usr/bin/env bash
# make bench, the bridge for 64-bit hosts: what a call through Tarvex64.dll
# or Morbel64.dll (and so kybridge32.exe) costs beside the same call made
# directly to Tarvex.dll or Morbel.dll by a 32-bit host, both under WoW64 in
# a 64-bit Wine prefix of the benchmark's own: a probe of a silent port and
# an upload of 1 MiB to dc-sim. Each call is timed alone inside the host
# (bench/win/bridge_bench_host.c) and its result checked: a wrong result
# fails the benchmark, and dc-sim must have verified every upload. Writes
# docs/BENCHMARKS-bridge.md, which docs/BENCHMARKS.md takes in.
#   tools/bench-bridge.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR WIN64_BUILD_DIR
set -euo pipefail
native=${1:?usage: bench-bridge.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR WIN64_BUILD_DIR}
win32=${2:?usage: bench-bridge.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR WIN64_BUILD_DIR}
win64=${3:?usage: bench-bridge.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR WIN64_BUILD_DIR}
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-7}
rounds=2
peers_bin=$native/bin
for f in "$peers_bin/dc-sim" "$peers_bin/reader-sim" "$win32/bin/bridge_bench_host32.exe" \
         "$win64/bin/bridge_bench_host64.exe" "$win64/bin/Tarvex64.dll"; do
  [ -e "$f" ] || { echo "bench-bridge: $f is missing; build the trees first (make native)" >&2; exit 1; }
done

export WINEARCH=win64
# shellcheck source=harness.sh
. "$(dirname "$0")/harness.sh"
peers_work
wine_prefix "$native/wineprefix-bench-bridge"
wine_session
at_exit wine_session_end

# One install: the 64-bit DLLs with kybridge32.exe (the build that records
# the boxes, as the 32-bit host does) and the 32-bit DLLs beside them.
kit=$work/kit
mkdir -p "$kit"
cp "$win32"/bin/{Tarvex,Morbel,Lumbra,Reader,SHA}.dll "$win32/bin/bridge_bench_host32.exe" "$kit"/
cp "$win32/bin/kybridge32_recording.exe" "$kit/kybridge32.exe"
cp "$win64"/bin/{Tarvex64,Morbel64}.dll "$win64/bin/bridge_bench_host64.exe" "$kit"/

# run_host BITS NAME ARGS...: the host's calls, their times appended to
# $work/NAME-BITS.ms; any failed call ends the benchmark.
run_host() {
  local bits=$1 name=$2 status=0
  shift 2
  wine_run 600 "$work/out" "$kit/bridge_bench_host$bits.exe" "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/out" >&2
    echo "bench-bridge: FAIL the $bits-bit $name calls (exit $status); no report written" >&2
    exit 1
  fi
  sed -n 's/^call [0-9]* ms=\([0-9.]*\) .*/\1/p' "$work/out" >>"$work/$name-$bits.ms"
}
# "median min max" of the numbers in a file.
stats() { sort -g "$1" | awk '{v[NR]=$1} END {printf "%.1f %.1f %.1f", v[int((NR+1)/2)], v[1], v[NR]}'; }

# Rounds alternate which host goes first.
both() {  # NAME ARGS...
  local name=$1 round
  shift
  for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
      run_host 32 "$name" "$@"; run_host 64 "$name" "$@"
    else
      run_host 64 "$name" "$@"; run_host 32 "$name" "$@"
    fi
  done
}

echo "bench-bridge: silent-port probe, $rounds rounds of $runs calls per host" >&2
start_sim reader-sim silent --link "$WINEPREFIX/dosdevices/com2"
both probe probe 2 "$runs" 0x00
stop_peers

echo "bench-bridge: 1 MiB upload, $rounds rounds of $runs calls per host" >&2
file=$work/upload-1-MiB.bin
head -c 1048576 /dev/urandom >"$file"
uploads=$((rounds * 2 * runs))
start_dc_sim dc-sim --sessions "$uploads"
export LUMBRA_SIM_PORT=$dc_port LUMBRA_SIM_QUIET=1
both upload upload "Z:${file//\//\\}" 1048576 1 "$runs"
stop_peers
verified=$(grep -c "signature OK" "$work/dc-sim.log" || true)
delivered=$(grep -c "file: 1048576 bytes sha256=$(sha256sum "$file" | cut -d' ' -f1)" "$work/dc-sim.log" || true)
if [ "$verified" -ne "$uploads" ] || [ "$delivered" -ne "$uploads" ]; then
  echo "bench-bridge: FAIL dc-sim verified $verified and received $delivered of $uploads uploads whole; no report written" >&2
  exit 1
fi

row() {  # LABEL NAME
  local m32 lo32 hi32 m64 lo64 hi64
  read -r m32 lo32 hi32 <<<"$(stats "$work/$2-32.ms")"
  read -r m64 lo64 hi64 <<<"$(stats "$work/$2-64.ms")"
  printf '| %s | %s (%s..%s) | %s (%s..%s) | %s | %s |\n' "$1" "$m32" "$lo32" "$hi32" "$m64" "$lo64" "$hi64" \
    "$(awk -v a="$m64" -v b="$m32" 'BEGIN { printf "%+.1f", a - b }')" \
    "$(awk -v a="$m64" -v b="$m32" 'BEGIN { printf "%.3f", a / b }')"
}
probe_ratio=$(awk -v a="$(stats "$work/probe-64.ms" | cut -d' ' -f1)" -v b="$(stats "$work/probe-32.ms" | cut -d' ' -f1)" \
  'BEGIN { printf "%.3f", a / b }')
verdict=$(awk -v r="$probe_ratio" 'BEGIN { print (r <= 1.05) ? "met" : "NOT met" }')

report=$top/docs/BENCHMARKS-bridge.md
{
  echo "# 64-bit hosts: the cost of the bridge"
  echo
  echo "Wall time of one call, in milliseconds, timed inside the host around the call alone (the DLL"
  echo "already loaded), under WoW64 in a 64-bit Wine prefix ($(wine --version 2>/dev/null)): a 32-bit host"
  echo "calling Tarvex.dll or Morbel.dll directly, beside a 64-bit host calling Tarvex64.dll or"
  echo "Morbel64.dll, whose every call starts kybridge32.exe, hands it the arguments and waits for its"
  echo "answer. $((rounds * runs)) calls per host and case, in $rounds rounds that alternate which host goes first;"
  echo "median (min..max). Every call's result was checked (0x00 for the probe, 0 for the upload), and"
  echo "dc-sim verified the signature and the SHA-256 of all $uploads uploads. The summary box is routed to"
  echo "a recorder on both sides (kybridge32.exe here is the test build that does so), so no time waits"
  echo "for a user."
  echo
  echo "| call | direct, 32-bit host | through the bridge, 64-bit host | added (ms) | ratio |"
  echo "|---|---:|---:|---:|---:|"
  row "fnMorbel, silent port" probe
  row "kyUploadData, 1 MiB" upload
  echo
  echo "Goal for the probe: at most 1.05 x the direct call: $verdict ($probe_ratio)."
} >"$report"
cat "$report"
echo "bench-bridge: written to $report" >&2
