#!/usr/bin/env bash
# make bench, upload: one file of BENCH_UPLOAD_MIB (256) MiB through
# kyUploadData (upload_host over the native libTarvex.so and the Lumbra
# stand-in) against bench/raw_sender, both to one dc-sim on 127.0.0.1, for
# BENCH_RUNS (7) rounds after a warm-up; the time of each and the peak
# resident memory of the uploading process. Writes docs/BENCHMARKS.md with
# these figures, the probe times of docs/BENCHMARKS-detect.md and the Wine
# start-up and fixed costs of docs/BENCHMARKS-wine.md, which
# tools/bench-detect.sh and tools/bench-wine.sh wrote just before
# (tools/bench.sh runs all three).
# The report names no folder of the machine it ran on.
#   tools/bench-upload.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
native=${1:?usage: bench-upload.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR}
top=$(cd "$(dirname "$0")/.." && pwd)
mib=${BENCH_UPLOAD_MIB:-256}
runs=${BENCH_RUNS:-7}
bin=$native/bin
for f in upload_bench raw_sender upload_host dc-sim; do
  [ -x "$bin/$f" ] || { echo "bench-upload: $bin/$f is missing; build the native tree first" >&2; exit 1; }
done

detect=$top/docs/BENCHMARKS-detect.md
[ -f "$detect" ] || { echo "bench-upload: no $detect; run tools/bench.sh, which makes it first" >&2; exit 1; }
wine_report=$top/docs/BENCHMARKS-wine.md
[ -f "$wine_report" ] ||
  { echo "bench-upload: no $wine_report; run tools/bench.sh, which makes it first" >&2; exit 1; }
# The bridge's figures (tools/bench-bridge.sh), when it has run.
bridge=$top/docs/BENCHMARKS-bridge.md

# The file lives in the build tree only while the benchmark runs.
work=$native/bench-upload
mkdir -p "$work"
# shellcheck source=harness.sh
. "$top/tools/harness.sh"
file=$work/upload-$mib-MiB.bin
at_exit 'rm -f "$file"'
echo "bench-upload: writing $mib MiB of random bytes" >&2
head -c $((mib << 20)) /dev/urandom >"$file"

echo "bench-upload: $runs rounds (plus a warm-up) of kyUploadData and raw_sender" >&2
out=$("$bin/upload_bench" "$bin/dc-sim" "$bin/upload_host" "$bin/raw_sender" "$file" "$runs")
get() { sed -n "s/^$1=//p" <<<"$out"; }


# What SHA-256 manages here, as the sink's bound (OpenSSL's own figure for 16 KiB blocks).
sha_rate=$(openssl speed -seconds 1 -evp sha256 2>/dev/null | awk '$1 == "sha256" {print $NF}' | sed 's/k$//')
if [ -n "$sha_rate" ]; then sha_rate="$(awk -v k="$sha_rate" 'BEGIN { printf "%.0f MB/s", k / 1000 }')"; else sha_rate="an unmeasured rate"; fi

ratio=$(get ratio_median)
rss=$(get tarvex_rss_mib)
bound=$(get rss_bound_mib)
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "met" : "NOT met" }'; }
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$native/CMakeCache.txt")
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
report=$top/docs/BENCHMARKS.md
{
  echo "# Benchmarks"
  echo
  echo "Machine: $(nproc) CPUs, $cpu; $(uname -sr). Measured $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo "Made by \`make bench\` (tools/bench.sh: bench-detect.sh, bench-wine.sh, bench-bridge.sh, then bench-upload.sh) from the native"
  echo "build (${build_type:-no build type}). Every figure is from one run of the script; no test asserts any of them."
  echo
  echo "## Upload throughput"
  echo
  echo "One file of $(get file_mib) MiB (random bytes), uploaded $(get runs) times after a warm-up round, to one"
  echo "dc-sim on 127.0.0.1 (which takes the SHA-256 of every file it receives; all uploads arrived with the"
  echo "file's digest). Each time is the wall time of the whole uploading process, from its start to its"
  echo "exit: reader and signing, header exchange, reading the file, file exchange, reply."
  echo
  echo "- kyUploadData: \`upload_host\` over libTarvex.so and the Lumbra stand-in (sendmsg straight out of"
  echo "  the file buffer)."
  echo "- raw: \`bench/raw_sender\`, the same job written plainly: the same signed header and framing over"
  echo "  its own socket, the file read with read(2) into one buffer and sent with writev(2)."
  echo
  echo "The two alternate within each round (which goes first swaps every round), so both see the same"
  echo "machine; the ratio is kyUploadData's time over raw's in the same round."
  echo
  echo "| figure | raw | kyUploadData |"
  echo "|---|---:|---:|"
  echo "| median wall time | $(get raw_s) s | $(get tarvex_s) s |"
  echo "| median throughput | $(get raw_mib_s) MiB/s | $(get tarvex_mib_s) MiB/s |"
  echo "| median CPU time of the uploading process (user + system) | $(get raw_cpu_s) s | $(get tarvex_cpu_s) s |"
  echo
  echo "Ratio kyUploadData / raw, median of the rounds: **$ratio** (min $(get ratio_min), max $(get ratio_max));"
  echo "goal at most 1.10: $(verdict "$ratio" 1.10). CPU time ratio, median of the rounds: $(get cpu_ratio_median)."
  echo
  echo "The sink sets the pace: dc-sim hashes what it receives as it arrives, and SHA-256 runs at"
  echo "$sha_rate on this machine, so both senders wait on it for most of their wall time."
  echo "The CPU time of the uploading process is what the sender itself spends (reading the file,"
  echo "the system calls that push it into the socket), untouched by the sink's pace."
  echo
  echo "## Memory"
  echo
  echo "Peak resident set of the uploading process (ru_maxrss from wait4), the highest of the rounds:"
  echo
  echo "| process | peak resident |"
  echo "|---|---:|"
  echo "| kyUploadData (upload_host) | $rss MiB |"
  echo "| raw_sender | $(get raw_rss_mib) MiB |"
  echo
  echo "Goal: at most the file size + 16 MiB = $bound MiB: $(verdict "$rss" "$bound"). The file is held once, in"
  echo "the buffer of the size text + 10 bytes; the Lumbra stand-in sends from that buffer without a copy."
  echo
  echo "## Port probe"
  echo
  # The detection report without its title, its sections one level down.
  sed '1{/^# /d}' "$detect" | sed '1{/^$/d}' | sed 's/^## /### /'
  echo
  echo "## Start-up and fixed costs under Wine"
  echo
  sed '1{/^# /d}' "$wine_report" | sed '1{/^$/d}' | sed 's/^## /### /'
  if [ -f "$bridge" ]; then
    echo
    echo "## 64-bit hosts: the bridge"
    echo
    sed '1{/^# /d}' "$bridge" | sed '1{/^$/d}' | sed 's/^## /### /'
  fi
} >"$report"
cat "$report"
echo "bench-upload: written to $report" >&2
