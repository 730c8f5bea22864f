#!/usr/bin/env bash
# make dist: the Windows kit under dist/win32/.
#   tools/make-dist.sh WIN32_BUILD_DIR OUT_DIR
set -euo pipefail
win=$1; out=$2
top=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$out"; mkdir -p "$out/include" "$out/standins"
cp "$win/bin/Tarvex.dll" "$win/bin/Morbel.dll" "$out/"
for lib in libTarvex.dll.a libMorbel.dll.a; do
  [ -f "$win/lib/$lib" ] && cp "$win/lib/$lib" "$out/"
done
cp "$top/upload/Tarvex.def" "$top/detect/Morbel.def" "$out/"
mkdir -p "$out/outside" && cp "$top"/outside/*.def "$top"/outside/*.h "$out/outside/"
cp "$top/include/tarvex.h" "$top/include/morbel.h" "$out/include/"
for f in Lumbra.dll Reader.dll SHA.dll; do
  [ -f "$win/bin/$f" ] && cp "$win/bin/$f" "$out/standins/"
done
echo "dist: $(cd "$out" && find . -type f | sort | tr '\n' ' ')"
