#!/usr/bin/env bash
# Checks a laid-out kit; any miss fails the script, so a kit that passes is
# one that may ship.
#
#   tools/kit-verify.sh KIT_DIR [--signed --ca CERT [--timestamped --tsa-ca CERT]]
#
# First the PE audit (tools/pe-audit.py, its tables on standard output) of
# every PE of the kit with the rules of a shipped one, the symbols in
# KIT_DIR-symbols and the time stamp of the last commit; --signed requires
# every PE of ours (tools/kit-ours.sh) to carry signatures that verify
# against CERT, --timestamped their time stamps too. Then the stand-ins
# unsigned; the Linux programs stripped; the import libraries: the symbols
# they define and the names they import, and every member of an MSVC
# library marked safe for /SAFESEH.
# MINGW_PREFIX overrides the tool prefix (default i686-w64-mingw32-), as
# MINGW64_PREFIX does the x86-64 one (default x86_64-w64-mingw32-).
set -euo pipefail
# Every tool's output below is parsed: untranslated, whatever the caller's
# locale.
export LC_ALL=C

[ $# -ge 1 ] || { echo "usage: $0 KIT_DIR [--signed --ca CERT [--timestamped --tsa-ca CERT]]" >&2; exit 2; }
out=$(cd "$1" && pwd)
shift
top=$(cd "$(dirname "$0")/.." && pwd)
tool=${MINGW_PREFIX:-i686-w64-mingw32-} tool64=${MINGW64_PREFIX:-x86_64-w64-mingw32-}
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct)}

# The options go to the audit as they are.
audit_options=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --signed | --timestamped) ;;
    --ca | --tsa-ca) : "${2:?$1 CERT}"; shift ;;
    *) echo "kit-verify: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

# shellcheck source=harness.sh
. "$top/tools/harness.sh"
# The PE audit of every PE of the kit, a table for each kind: our DLLs (the
# 64-bit ones with their .def files in x64/), our programs, and the
# stand-ins, which the audit never requires to be signed (below: they must
# not be).
ours=$("$top/tools/kit-ours.sh" "$out")
[ -n "$ours" ] || fail "no PE of ours in $out"
dlls=(Tarvex.dll Morbel.dll Tarvex64.dll Morbel64.dll)
programs=()
while read -r pe; do
  case " ${dlls[*]} " in *" $pe "*) ;; *) programs+=("$pe") ;; esac
done <<<"$ours"
mapfile -t standins < <("$top/tools/kit-ours.sh" "$out" --standins)
audit() {  # WHAT PE... (paths in the kit)
  local what=$1
  shift
  (cd "$out" && /usr/bin/python3 "$top/tools/pe-audit.py" --release --symbols "$out-symbols" \
    --epoch "$epoch" --defs "$out/x64" "${audit_options[@]}" "$@") || fail "the PE audit of $what"
}
audit "the DLLs" "${dlls[@]}"
audit "the programs" "${programs[@]}"
audit "the stand-ins" "${standins[@]}"

certificate_table() {  # PE -> the size of its certificate table
  /usr/bin/python3 -c 'import pefile, sys
print(pefile.PE(sys.argv[1], fast_load=True).OPTIONAL_HEADER.DATA_DIRECTORY[4].Size)' "$1"
}
for pe in "${standins[@]}"; do
  check "$pe: a stand-in, unsigned" "$(certificate_table "$out/$pe")" 0
done

# The Linux programs stripped: no symbol table, no debug sections.
for program in dc-sim reader-sim; do
  check "linux/$program: stripped" \
    "$(readelf -S -W "$out/linux/$program" | grep -oE '\.symtab|\.debug_[a-z_]+' | sort -u | paste -sd' ')" ""
done

# "symbol->imported name" for every function of an import library: the
# member's global code symbol (nm) joined with the hint/name entry that the
# same member carries in .idata$6 (after the 2-byte hint). nm -A starts
# each line with the library's name as it was given, so it is given one
# without a folder: the kit's path may hold a blank.
implib_pairs() {
  join <(cd "$(dirname "$1")" && "${tool}nm" -A "$(basename "$1")" |
           awk '$2 == "T" {n = split($1, p, ":"); print p[n - 1], $3}' | sort) \
       <("${tool}objdump" -s -j '.idata$6' "$1" | awk -v X=0123456789abcdef '
          function flush() { if (member != "" && hex != "") print member, decode(hex); hex = "" }
          function decode(h,   i, c, s) {
            for (i = 5; i < length(h); i += 2) {
              c = substr(h, i, 2); if (c == "00") break
              s = s sprintf("%c", (index(X, substr(c, 1, 1)) - 1) * 16 + index(X, substr(c, 2, 1)) - 1)
            }
            return s
          }
          /^[^ ].*\.o: +file format/ {flush(); member = $1; sub(/:$/, "", member); next}
          /^ [0-9a-f][0-9a-f][0-9a-f][0-9a-f] / {h = substr($0, 7, 35); gsub(/ /, "", h); hex = hex h}
          END {flush()}' | sort) |
    awk '{print $2 "->" $3}' | sort | paste -sd' '
}
# The same pairs as the kit's .def file says they must be: each export's
# plain name, imported by the symbol a host compiled against the header
# links (i386: the decorated name, from the export's own or its internal
# name, with the leading underscore; x64 has no decoration).
def_pairs() {  # DEF i386|x64
  awk -v arch="$2" '
    /^EXPORTS/ {on = 1; next}
    on && NF && $1 !~ /^;/ {
      name = $1; inner = ($2 == "=") ? $3 : $1
      plain = name; sub(/@[0-9]+$/, "", plain)
      decorated = (inner ~ /@[0-9]+$/) ? inner : name
      print (arch == "x64" ? plain : "_" decorated) "->" plain
    }' "$1" | sort | paste -sd' '
}
for dll in Tarvex Morbel; do
  for lib in $dll.lib lib$dll.dll.a; do
    check "$lib: the symbols import the plain names of $dll.def" "$(implib_pairs "$out/$lib")" \
      "$(def_pairs "$out/$dll.def" i386)"
  done
  for lib in ${dll}64.lib lib${dll}64.dll.a; do
    check "x64/$lib: the symbols import the plain names of ${dll}64.def" \
      "$(tool=$tool64 implib_pairs "$out/x64/$lib")" "$(def_pairs "$out/x64/${dll}64.def" x64)"
  done
done

# Every member of an MSVC import library declares itself safe for /SAFESEH.
safeseh_members() {
  "${tool}objdump" -t "$1" | awk '
    /^[^ ].*\.o: +file format/ {n++}
    /\(sec -1\).*\(scl   3\).* 0x0*1 @feat\.00$/ {f++}
    END {print (n > 0 && n == f) ? "all " n : f + 0 " of " n}'
}
for lib in Tarvex.lib Morbel.lib; do
  members=$("${tool}ar" t "$out/$lib" | wc -l)
  check "$lib: every member is marked safe for /SAFESEH" "$(safeseh_members "$out/$lib")" "all $members"
done

for h in tarvex.h morbel.h; do
  check "include/$h takes its version from ky_version.h" \
    "$(grep -c '#include "ky_version.h"' "$out/include/$h")" 1
done

[ "$status" -eq 0 ] || { echo "dist: the kit in $out failed its checks" >&2; exit 1; }
