#!/usr/bin/env bash
# The kit's import libraries as a host's linker uses them.
#
#   link_test.sh build DIST WORK   link link_host.c with MinGW (libTarvex.dll.a,
#                                  libMorbel.dll.a) and with clang + lld-link
#                                  in MSVC mode (Tarvex.lib, Morbel.lib); each
#                                  program must import the DLLs' plain names
#   link_test.sh run WORK          run both programs under Wine against the
#                                  stand-ins (KY_WIN32_BIN)
#
# A stdcall prototype makes the compiler ask for _kyUploadData@12 and
# _fnMorbel@4; the import library must answer with the plain export name,
# or the program would not load. Where clang or lld is missing the MSVC-style
# link cannot be made, and the test reports a skip (exit status 77).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${MINGW_PREFIX:-i686-w64-mingw32-}
# shellcheck source=../../tools/harness.sh
. "$here/../../tools/harness.sh"

imports_of() {  # exe -> "dll:name" lines, sorted
  "${tool}objdump" -p "$1" | awk '
    /DLL Name:/ {dll = $3; t = 1; next}
    t && /vma:/ {next}
    t && NF == 0 {t = 0; next}
    t && NF >= 3 {print dll ":" $3}' | grep -E '^(Tarvex|Morbel)\.dll:' | sort | paste -sd' '
}

# "DLL:name" for every export of the two DLLs' .def files in the kit (an
# entry reads "name[@n] [= internal] @ordinal"), sorted.
def_exports() {
  local def
  for def in "$1/Tarvex.def" "$1/Morbel.def"; do
    awk -v d="$(basename "$def" .def).dll" '
      /^[[:space:]]*(;|$)/ {next}
      $1 == "EXPORTS" {e = 1; next}
      $1 == "LIBRARY" {e = 0; next}
      e {n = $1; sub(/@[0-9]+$/, "", n); print d ":" n}' "$def"
  done | sort | paste -sd' '
}
check_imports() {  # what exe
  check "$1 imports the plain names" "$(imports_of "$2")" "$(def_exports "$dist")"
}

case "${1:-}" in
build)
  dist=$(cd "$2" && pwd); work=$3
  rm -rf "$work"; mkdir -p "$work"
  "${tool}gcc" -O2 -ffreestanding -nostdlib -I"$dist/include" "$here/link_host.c" \
    "$dist/libTarvex.dll.a" "$dist/libMorbel.dll.a" -lkernel32 -Wl,-e,_HostEntry -o "$work/link_mingw.exe"
  check_imports "MinGW link with libTarvex.dll.a, libMorbel.dll.a" "$work/link_mingw.exe"

  clang=$(command -v clang || true)
  lld_link=$(command -v lld-link || command -v lld-link-14 || true)
  if [ -z "$clang" ] || [ -z "$lld_link" ]; then
    skip "MSVC-style link: clang or lld-link is not installed"
  else
    # kernel32.lib as the Windows SDK would give it, for the three calls the
    # host makes, marked safe for /SAFESEH like the kit's own .lib files.
    printf 'LIBRARY kernel32.dll\nEXPORTS\n  GetStdHandle@4\n  WriteFile@20\n  ExitProcess@4\n' >"$work/kernel32.def"
    (cd "$work" && "${tool}dlltool" -k -d kernel32.def -l kernel32.lib &&
      "${tool}objcopy" --add-symbol '@feat.00=1,local' kernel32.lib)
    "$clang" --target=i686-pc-windows-msvc -O2 -ffreestanding -fno-builtin -I"$dist/include" \
      -c "$here/link_host.c" -o "$work/link_host.obj"
    # /safeseh as Visual Studio sets it for x86 by default: every object
    # pulled in, the import libraries' included, must declare itself safe.
    "$lld_link" /nologo /machine:x86 /subsystem:console /entry:HostEntry /nodefaultlib /safeseh \
      "$work/link_host.obj" "$dist/Tarvex.lib" "$dist/Morbel.lib" "$work/kernel32.lib" /out:"$work/link_msvc.exe"
    check_imports "MSVC-style link with Tarvex.lib, Morbel.lib" "$work/link_msvc.exe"
  fi
  ;;
run)
  : "${KY_WIN32_BIN:?}"
  work=$(cd "$2" && pwd)
  # Beside the programs: the DLLs and the stand-ins they load.
  cp "$KY_WIN32_BIN"/{Tarvex,Morbel,Lumbra,Reader,SHA}.dll "$work/"
  export LUMBRA_SIM_CONNECT_RESULT=1 READER_SIM_FAIL=1 LUMBRA_SIM_QUIET=1
  for exe in "$work"/link_*.exe; do
    rc=0
    wine_run 60 "$exe.out" "$exe" || rc=$?
    echo "--- $(basename "$exe")"
    cat "$exe.out"
    check "$(basename "$exe") exit status" "$rc" 0
    row
  done
  rows_ran "the programs linked with the import libraries"
  ;;
*)
  echo "usage: $0 build DIST WORK | run WORK" >&2; exit 2 ;;
esac
finish
