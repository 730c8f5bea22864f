#!/usr/bin/env bash
# The C and C++ blocks of the guide's section 6, taken from the guide itself,
# built every way a host developer might and run under Wine.
#   c_test.sh GUIDE SOURCE_DIR WORK_DIR
# Environment from ky_add_wine_test: WINEPREFIX, KY_WIN32_BIN, KY_NATIVE_BIN.
#
# host.c (import libraries) and loader.c (LoadLibrary/GetProcAddress) are
# compiled with MinGW gcc and clang, as C89..C17 and C++98..C++17, under
# -Wall -Wextra -pedantic -Werror (the kit's headers alone too); the MinGW lines of build.sh run as they
# stand in a copy of the kit's layout. Every program then runs against the
# stand-ins, dc-sim and a kind 1 reader-sim on COM3, and must print exactly
# the lines of host.out (the reply's trace lines aside). Builds of both that
# check ESP around each call through a pointer run too, and copies with the
# calling conventions swapped must fail: host.c at the link, loader.c at
# its ESP check.
set -euo pipefail
: "${WINEPREFIX:?}" "${KY_WIN32_BIN:?}" "${KY_NATIVE_BIN:?}"
here=$(cd "$(dirname "$0")" && pwd)
guide=${1:?GUIDE}; top=$(cd "${2:?SOURCE_DIR}" && pwd); include=$top/include
work=$(mkdir -p "${3:?WORK_DIR}" && cd "$3" && pwd)
lib=$(cd "$KY_WIN32_BIN/../lib" && pwd)
unset DISPLAY
# shellcheck source=../../tools/harness.sh
. "$here/../../tools/harness.sh"
# shellcheck source=guide_steps.sh
. "$here/guide_steps.sh"
com=$(com_port)  # this test's own COM number in its prefix

rm -rf "$work/src" "$work/kit" "$work/run"
"$here/extract.py" "$guide" 6 "$work/src"
mkdir -p "$work/kit" "$work/run"
cp -r "$include" "$work/kit/include"
cp "$lib/libTarvex.dll.a" "$lib/libMorbel.dll.a" "$work/src/host.c" "$work/kit/"
cp "$KY_WIN32_BIN"/{Tarvex,Morbel,Lumbra,Reader,SHA}.dll "$work/run/"

# --- build.sh as it stands, line by line, in the kit's layout ---------------
build_lines "$work/src/build.sh" "$work/kit" host.exe i686-w64-mingw32 2

# --- the compiler matrix -----------------------------------------------------
# The kit's headers each stand alone, as the kit ships them: include/ and
# standins/ hold nothing else.
for h in "$include"/*.h "$top"/sim/standins/*/*_standin.h; do
  for lang in c c++; do
    if i686-w64-mingw32-gcc -x $lang -std=$([ $lang = c ] && echo c89 || echo c++98) -Wall -Wextra \
         -pedantic -Werror -I"$include" -I"$(dirname "$h")" -fsyntax-only - <<<"#include \"$(basename "$h")\"
typedef int header_alone;"; then
      pass "$(basename "$h") compiles alone as $lang"
    else
      fail "$(basename "$h") compiles alone as $lang"
    fi
  done
done
for src in host.c loader.c; do
  libs=()
  [ "$src" = host.c ] && libs=("$lib/libTarvex.dll.a" "$lib/libMorbel.dll.a")
  build_matrix i686 "$src" "${libs[@]}"
done

# --- builds that check the stack around each call through a pointer ----------
# gcc's assembly of each block, with ESP saved before every indirect call and
# compared after it (esp_check.py); the checked programs run below with the
# others. Then the same blocks against headers (and a host.c) whose
# conventions are swapped: each must fail, host.c at the link, loader.c at
# its first call.
checked() {  # include_dir source out.exe -> builds; returns the link's status
  local inc=$1 src=$2 exe=$3 libs=()
  [ "$(basename "$src")" = host.c ] && libs=("$lib/libTarvex.dll.a" "$lib/libMorbel.dll.a")
  i686-w64-mingw32-gcc -std=c99 -O0 -maccumulate-outgoing-args -I"$inc" -S "$src" -o "${exe%.exe}.s" &&
    "$here/esp_check.py" "${exe%.exe}.s" "${exe%.exe}-checked.s" >/dev/null &&
    i686-w64-mingw32-gcc -static "${exe%.exe}-checked.s" "$here/esp_check.c" "${libs[@]}" -o "$exe" 2>"${exe%.exe}.link"
}
for src in host.c loader.c; do
  if checked "$include" "$work/src/$src" "$work/run/${src%.c}-esp-checked.exe"; then
    pass "$src: built with ESP checks around each call through a pointer"
  else
    fail "$src: the ESP-checked build"
  fi
done
rm -rf "$work/swapped"; mkdir -p "$work/swapped/run"
cp -r "$include" "$work/swapped/include"
cp "$work/src/host.c" "$work/src/loader.c" "$work/swapped/"
for f in "$work/swapped/include/tarvex.h" "$work/swapped/include/morbel.h" "$work/swapped/host.c"; do
  "$here/swap_conventions.py" "$f" >/dev/null
done
if checked "$work/swapped/include" "$work/swapped/host.c" "$work/swapped/run/host.exe"; then
  fail "host.c with the conventions swapped still links"
else
  grep -q "undefined reference" "$work/swapped/run/host.link" &&
    pass "host.c with the conventions swapped fails at the link" || fail "host.c swapped: $(cat "$work/swapped/run/host.link")"
fi
checked "$work/swapped/include" "$work/swapped/loader.c" "$work/swapped/run/loader.exe" ||
  fail "loader.c with the conventions swapped does not build"

# --- every program under Wine ------------------------------------------------
wine_session
start_dc_sim dc-sim
write_data_file "$work/data.txt"
grep -q "COM$com" "$work/src/host.out" || fail "host.out does not show COM$com, the port this test uses"
run_programs "under Wine prints host.out" "$work/src/host.out"
dc_uploads "$programs"  # one per program
# The swapped loader.c: its upload runs, and the check stops it right after.
expect_esp_check "loader.c with the conventions swapped" "$work/swapped.out" \
  "$work/swapped/run/loader.exe" "Z:$work/data.txt" "$(stat -c %s "$work/data.txt")" 3 "$com"
finish
