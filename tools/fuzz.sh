#!/usr/bin/env bash
# make fuzz: every libFuzzer target of the sanitizer build, all at once, for
# SECONDS each, growing the corpus in the build tree from the committed
# seeds. Prints one line per target: executions, coverage, corpus, and what
# it found (the inputs are kept under <build>/fuzz/artifacts/<target>/).
#   tools/fuzz.sh ASAN_BUILD_DIR SECONDS
# FUZZ_JOBS=N runs N processes per target (libFuzzer's -fork); default 1.
set -euo pipefail
build=${1:?usage: fuzz.sh ASAN_BUILD_DIR SECONDS}
seconds=${2:-300}
jobs=${FUZZ_JOBS:-1}
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)

targets=()
for bin in "$build"/bin/fuzz_*; do
  [ -x "$bin" ] && targets+=("$(basename "$bin")")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz_* targets in $build/bin (configure with KY_FUZZ=ON and clang)" >&2
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
logs=$build/fuzz/logs
mkdir -p "$logs"

pids=()
for t in "${targets[@]}"; do
  corpus=$build/fuzz/corpus/$t
  artifacts=$build/fuzz/artifacts/$t
  mkdir -p "$corpus" "$artifacts" "$logs/$t"
  args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/")
  [ "$jobs" -gt 1 ] && args+=(-fork="$jobs")
  # Run from the target's log folder: -fork leaves its per-job files there.
  (cd "$logs/$t" && exec "$build/bin/$t" "${args[@]}" "$corpus" "$top/fuzz/corpus/$t" >"$logs/$t.log" 2>&1) &
  pids+=($!)
  echo "fuzz: $t for ${seconds}s ($jobs job(s)), log $logs/$t.log" >&2
done

failed=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed=1
done

printf '%-14s %14s %8s %8s %10s  %s\n' target executions cov ft corpus findings
for t in "${targets[@]}"; do
  log=$logs/$t.log
  # The last status line: "#N ... cov: C ft: F corp: K/..." (plain) or
  # "#N: cov: C ft: F corp: K ..." (fork).
  last=$(grep -E '^#[0-9]+:?[[:space:]]' "$log" | tail -1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  [ -z "$execs" ] && execs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
  cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$last")
  corp=$(sed -nE 's/.*corp: ([0-9]+).*/\1/p' <<<"$last")
  found=$(find "$build/fuzz/artifacts/$t" -type f | wc -l)
  what="none"
  [ "$found" -gt 0 ] && what="$found input(s) in $build/fuzz/artifacts/$t"
  printf '%-14s %14s %8s %8s %10s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$what"
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: a target stopped on a finding; see its log and artifacts" >&2
  exit 1
fi
