#!/usr/bin/env bash
# make repro: the kit built twice, from two clean clones of the last commit
# at different paths and at different times, and every file compared by its
# SHA-256 (the kit, its symbols and the zip). Unsigned: a signature carries
# its signing time. The second path has a blank in it, as Windows build
# machines' paths do (C:\Users\First Last\...): the build, the kit's
# layout and its checks must take it, and it must not show in the kit.
# The second build also finds the C runtime (tools/mingw-crt.sh) under
# another folder, as another build machine would: where the runtime sits
# must not show in the kit or its symbols either. The first builds only
# what goes into the kit; the second runs `make dist`, as a release does,
# so that the Makefile's own commands meet the blank too.
#
#   tools/repro.sh [JOBS]
#
# REPRO_DIR keeps the clones (default: a temporary folder, removed after).
set -euo pipefail
jobs=${1:-4}
top=$(cd "$(dirname "$0")/.." && pwd)
work=${REPRO_DIR:-$(mktemp -d /tmp/ky-repro.XXXXXX)}
[ -n "${REPRO_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
unset KY_SIGN_PFX KY_SIGN_PKCS11_MODULE SOURCE_DATE_EPOCH
rm -rf "$work/one" "$work/second"

clone() {  # clone-dir
  git clone -q --no-hardlinks "$top" "$1"
  git -C "$1" checkout -q --detach "$commit"
}
build() {  # clone-dir: the kit's targets alone, then the kit
  local src=$1
  clone "$src"
  (cd "$src" &&
    cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null &&
    cmake --build build/win32 -j"$jobs" --target Tarvex Morbel Lumbra Reader SHA kybridge32 morbel-scan cardreader-doctor example_host >/dev/null &&
    cmake -S . -B build/win64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null &&
    cmake --build build/win64 -j"$jobs" --target Tarvex64 Morbel64 >/dev/null &&
    cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKY_WIN32_DIR="$src/build/win32" \
      -DKY_WIN64_DIR="$src/build/win64" >/dev/null &&
    cmake --build build/native -j"$jobs" --target dc-sim reader-sim >/dev/null &&
    tools/make-dist.sh build/win32 dist/win32 >dist.log) ||
    { cat "$src/dist.log" 2>/dev/null; echo "repro: the build in $src failed" >&2; exit 1; }
}
sums() {  # clone-dir
  (cd "$1/dist" && find . -type f | LC_ALL=C sort | xargs -d '\n' sha256sum)
}

commit=$(git -C "$top" rev-parse HEAD)
echo "repro: commit $(git -C "$top" log -1 --format='%h %cI')"
build "$work/one/src"
sleep 2  # a later build, so that nothing can take its time from the clock
second="$work/second/a longer path/src"
mkdir -p "$work/second"
ln -s "$("$top/tools/mingw-crt.sh" cache)" "$work/second/crt-cache"
clone "$second"
# A make of its own, not one that the caller's make (make test) tells what
# it was given.
(cd "$second" && KY_CRT_CACHE="$work/second/crt-cache" env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
  make dist JOBS="$jobs" >dist.log 2>&1) ||
  { cat "$second/dist.log"; echo "repro: make dist in $second failed" >&2; exit 1; }
sums "$work/one/src" >"$work/one.sums"
sums "$second" >"$work/second.sums"
if diff -u "$work/one.sums" "$work/second.sums"; then
  echo "repro: $(wc -l <"$work/one.sums") files, identical in both builds:"
  grep -E '(Tarvex|Morbel)\.dll$|\.zip$' "$work/one.sums" | sed 's/^/  /'
else
  echo "repro: the two builds differ (above)" >&2
  exit 1
fi
