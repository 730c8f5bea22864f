#!/usr/bin/env bash
# Line and branch coverage of the code under test by a fuzz corpus: builds
# the targets once more with clang's source-based coverage (no sanitizer;
# KY_FUZZ_COVERAGE in a tree of its own), replays each target's corpus (the
# committed seeds and whatever a run has grown) and reports, per file, the
# code the targets exist for. Which targets there are, and which code each
# one covers, comes from fuzz/CMakeLists.txt (the lists it writes in
# <tree>/fuzz/coverage/).
#   fuzz/coverage.sh BUILD_DIR [OUT_DIR]
# BUILD_DIR is the tree whose fuzz/corpus/<target> holds the grown corpus
# (the asan build, or any tree tools/fuzz.sh ran on).
set -euo pipefail
build=${1:?usage: fuzz/coverage.sh BUILD_DIR [OUT_DIR]}
top=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$build/fuzz/coverage}
mkdir -p "$out"
cxx=${CXX:-clang++}
cc=${CC:-clang}
ver=$("$cxx" --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
profdata=$(command -v "llvm-profdata-$ver" || command -v llvm-profdata)
cov=$(command -v "llvm-cov-$ver" || command -v llvm-cov)

tree=$out/tree
cmake -S "$top" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$cxx" -DKY_FUZZ=ON -DKY_FUZZ_COVERAGE=ON >"$out/configure.log"
lists=$tree/fuzz/coverage
mapfile -t targets < <(cat "$lists"/*.targets)
cmake --build "$tree" --target "${targets[@]}" >"$out/build.log"

for t in "${targets[@]}"; do
  rm -f "$out/$t".*.profraw
  LLVM_PROFILE_FILE="$out/$t.%p.profraw" "$tree/bin/$t" -runs=0 \
    "$build/fuzz/corpus/$t" "$top/fuzz/corpus/$t" >"$out/$t.replay.log" 2>&1
  "$profdata" merge -sparse "$out/$t".*.profraw -o "$out/$t.profdata"
done

# The code of one object library, by the targets that link it.
for list in "$lists"/*.sources; do
  code=$(basename "$list" .sources)
  mapfile -t files <"$list"
  mapfile -t by <"$lists/$code.targets"
  echo "== $code, by ${by[*]}"
  "$profdata" merge -sparse $(printf "$out/%s.profdata " "${by[@]}") -o "$out/$code.profdata"
  more=()
  for t in "${by[@]:1}"; do more+=(-object "$tree/bin/$t"); done
  "$cov" report "$tree/bin/${by[0]}" "${more[@]}" -instr-profile="$out/$code.profdata" "${files[@]}"
done
