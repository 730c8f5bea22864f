#!/usr/bin/env bash
# Line and branch coverage of the code under test by a fuzz corpus: builds
# each target once more with clang's source-based coverage (no sanitizer),
# replays its corpus (the committed seeds and whatever a run has grown) and
# reports, per file, the code the targets exist for.
#   fuzz/coverage.sh BUILD_DIR [OUT_DIR]
# BUILD_DIR is the tree whose fuzz/corpus/<target> holds the grown corpus
# (the asan build, or any tree tools/fuzz.sh ran on).
set -euo pipefail
build=${1:?usage: fuzz/coverage.sh BUILD_DIR [OUT_DIR]}
top=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$build/fuzz/coverage}
mkdir -p "$out"
cxx=${CXX:-clang++}
ver=$("$cxx" --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
profdata=$(command -v "llvm-profdata-$ver" || command -v llvm-profdata)
cov=$(command -v "llvm-cov-$ver" || command -v llvm-cov)

upload=("$top/upload/reply.cpp" "$top/upload/request.cpp" "$top/upload/session.cpp")
probe=("$top/detect/probe.cpp")
declare -A sources=([fuzz_reply]=upload [fuzz_request]=upload [fuzz_session]=upload [fuzz_probe]=probe)

# The library sources are compiled once, so every target carries the same
# coverage mapping for them and the profiles merge cleanly.
flags=(-std=c++17 -O1 -g -fprofile-instr-generate -fcoverage-mapping -I"$top" -I"$top/detect/posix")
for src in "${upload[@]}" "${probe[@]}"; do
  "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$out/$(basename "$src" .cpp).o"
done
for t in fuzz_reply fuzz_request fuzz_session fuzz_probe; do
  if [ "${sources[$t]}" = upload ]; then objs=("$out"/reply.o "$out"/request.o "$out"/session.o); else objs=("$out"/probe.o); fi
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$top/fuzz/$t.cpp" "${objs[@]}" -o "$out/$t"
  rm -f "$out/$t".*.profraw
  LLVM_PROFILE_FILE="$out/$t.%p.profraw" "$out/$t" -runs=0 \
    "$build/fuzz/corpus/$t" "$top/fuzz/corpus/$t" >"$out/$t.replay.log" 2>&1
  "$profdata" merge -sparse "$out/$t".*.profraw -o "$out/$t.profdata"
done

report() {  # report NAME TARGET... : coverage of the library files by those targets
  local name=$1; shift
  local files=()
  [ "$name" = upload ] && files=("${upload[@]}") || files=("${probe[@]}")
  "$profdata" merge -sparse $(printf "$out/%s.profdata " "$@") -o "$out/$name.profdata"
  local first=$1; shift
  local more=()
  for t in "$@"; do more+=(-object "$out/$t"); done
  "$cov" report "$out/$first" "${more[@]}" -instr-profile="$out/$name.profdata" "${files[@]}"
}
echo "== upload code, by fuzz_reply + fuzz_request + fuzz_session"
report upload fuzz_reply fuzz_request fuzz_session
echo "== probe code, by fuzz_probe"
report probe fuzz_probe
