#!/usr/bin/env bash
# make dist: the kit for host developers under OUT_DIR (dist/win32).
#
#   tools/make-dist.sh WIN32_BUILD_DIR OUT_DIR [NATIVE_BUILD_DIR]
#
# NATIVE_BUILD_DIR defaults to the "native" folder beside WIN32_BUILD_DIR
# (build/win32 -> build/native); it gives the Linux simulators.
#
# Sections: lay out the kit, then check what went into it: the exports
# against the .def files, the import libraries' symbols and the names they
# import, and the VERSIONINFO of both DLLs against include/ky_version.h. Any
# mismatch fails the script, so a kit that comes out is one that passed.
# MINGW_PREFIX overrides the tool prefix (default i686-w64-mingw32-).
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 WIN32_BUILD_DIR OUT_DIR [NATIVE_BUILD_DIR]" >&2; exit 2; }
win=$(cd "$1" && pwd)
out=$2
native=${3:-$(dirname "$win")/native}
top=$(cd "$(dirname "$0")/.." && pwd)
tool=${MINGW_PREFIX:-i686-w64-mingw32-}

die() { echo "dist: $*" >&2; exit 1; }
need() { for f in "$@"; do [ -f "$f" ] || die "missing $f (build first: make native)"; done; }

need "$win/bin/Tarvex.dll" "$win/bin/Morbel.dll" "$win/bin/Lumbra.dll" "$win/bin/Reader.dll" \
     "$win/bin/SHA.dll" "$win/bin/morbel-scan.exe" "$win/bin/cardreader-doctor.exe" "$win/bin/example_host.exe" \
     "$win/lib/libTarvex.dll.a" "$win/lib/libMorbel.dll.a" \
     "$native/bin/dc-sim" "$native/bin/reader-sim"

# --- lay out the kit --------------------------------------------------------

rm -rf "$out"
mkdir -p "$out/include" "$out/standins" "$out/tools" "$out/linux" "$out/example" "$out/doc"

cp "$win/bin/Tarvex.dll" "$win/bin/Morbel.dll" "$out/"
cp "$top/upload/Tarvex.def" "$top/detect/Morbel.def" "$out/"
# MinGW: the build's own import libraries.
cp "$win/lib/libTarvex.dll.a" "$win/lib/libMorbel.dll.a" "$out/"
# MSVC: made here from the same import definitions. -k keeps the stdcall
# symbol (_kyUploadData@12, _fnMorbel@4) for the linker and imports the
# plain name that the DLL exports. dlltool's objects do not say that they are
# safe for /SAFESEH (they hold no exception handlers, only jumps and tables),
# and Visual Studio links x86 programs with /SAFESEH by default, which then
# fails (LNK2026); @feat.00 = 1 is how an object says so.
(cd "$out" &&
  "${tool}dlltool" -k -d "$top/upload/binding/win32/Tarvex-import.def" -D Tarvex.dll -l Tarvex.lib &&
  "${tool}dlltool" -k -d "$top/detect/Morbel.def" -D Morbel.dll -l Morbel.lib &&
  "${tool}objcopy" --add-symbol '@feat.00=1,local' Tarvex.lib &&
  "${tool}objcopy" --add-symbol '@feat.00=1,local' Morbel.lib)

cp "$top/include/tarvex.h" "$top/include/morbel.h" "$top/include/ky_version.h" "$out/include/"
cp "$win/bin/Lumbra.dll" "$win/bin/Reader.dll" "$win/bin/SHA.dll" "$out/standins/"
cp "$top/sim/lumbra/lumbra_standin.h" "$top/sim/reader/reader_standin.h" "$out/standins/"
cp "$win/bin/morbel-scan.exe" "$win/bin/cardreader-doctor.exe" "$out/tools/"
cp "$native/bin/dc-sim" "$native/bin/reader-sim" "$out/linux/"
cp "$top/tests/fixtures/test-reader-key.pub.pem" "$out/linux/"
cp "$top/tests/win32/example_host.c" "$win/bin/example_host.exe" "$out/example/"
cp "$top/docs/INTEGRATION.md" "$out/doc/"
for png in "$top"/docs/box-*.png; do
  [ -f "$png" ] && cp "$png" "$out/doc/"
done

cat >"$out/standins/README.txt" <<'EOF'
Stand-ins for the card system's outside libraries, for trying an integration
without a reader and without a data centre. NOT for production: they sign
with a published TEST key.

  Lumbra.dll  the data-centre link: one TCP connection to 127.0.0.1, port
              10200 or LUMBRA_SIM_PORT (run linux/dc-sim on that port)
  Reader.dll  a reader with fixed identifiers and a security module that
              signs with the test key
  SHA.dll     SHA-1

Put the three DLLs beside Tarvex.dll (or on the PATH). Their environment
variables are listed in lumbra_standin.h and reader_standin.h.
EOF

cat >"$out/linux/README.txt" <<'EOF'
Linux (x86-64, glibc) programs that simulate the peers of the two DLLs, for
tests under Wine or beside a Windows VM that reaches this machine's loopback.
Built on Debian 12; dc-sim needs OpenSSL 3 (libssl3).

  dc-sim --port 10200 --pubkey test-reader-key.pub.pem
      the data centre on 127.0.0.1: checks the header's signature (test key),
      answers "OK", receives the file and replies with the record reply.
      --port 0 takes a free port; the first line tells which.
  reader-sim kind1|kind2|short|silent --link ~/.wine/dosdevices/com5
      a reader on a pseudo-terminal, linked where Wine looks for COM5.

Both stay on 127.0.0.1 / a local pty, print one log line per event and end
on Ctrl-C. doc/INTEGRATION.md walks through a session.
EOF

cat >"$out/README.txt" <<EOF
Smart-card reader libraries, version $(sed -n 's/^#define KY_VERSION_\(MAJOR\|MINOR\|PATCH\|BUILD\) \([0-9]*\).*/\2/p' "$top/include/ky_version.h" | paste -sd.)

  Tarvex.dll, Morbel.dll        the libraries (32-bit, no runtime DLL needed)
  Tarvex.def, Morbel.def        exports: names and ordinals (a contract)
  libTarvex.dll.a, libMorbel.dll.a   import libraries for MinGW
  Tarvex.lib, Morbel.lib        import libraries for MSVC
  include/                      tarvex.h, morbel.h, ky_version.h
  standins/                     Lumbra, Reader, SHA stand-ins (test only)
  tools/morbel-scan.exe         probes COM1..COM16 and prints what answers
  tools/cardreader-doctor.exe   checks a PC where a host runs (doc/INTEGRATION.md, section 9)
  linux/                        dc-sim, reader-sim (simulated peers)
  example/                      example_host.c and its build
  doc/INTEGRATION.md            how to load, call and test the libraries
EOF

# --- check what went in ------------------------------------------------------

failed=0
check() {  # what got want
  if [ "$2" == "$3" ]; then
    echo "dist: ok   $1"
  else
    echo "dist: FAIL $1"; echo "        got:  $2"; echo "        want: $3"; failed=1
  fi
}

# "ordinal name" pairs that the DLL exports, sorted by ordinal.
exports_of() {
  "${tool}objdump" -p "$1" | awk '
    /^Export Address Table -- Ordinal Base/ {base = $NF}
    /^\[Ordinal\/Name Pointer\] Table/ {t = 1; next}
    t && /^\t\[/ {gsub(/[][]/, " "); print $1 + base, $2; next}
    t {t = 0}' | sort -n | paste -sd' '
}
# The same pairs as the .def file promises. An entry reads
# "name[@args] [= internal] @ordinal"; the exported name is without @args,
# as the DLLs are linked with --kill-at or export the plain name.
exports_of_def() {
  awk '{sub(/;.*/, "")}
       /^EXPORTS/ {t = 1; next}
       t && NF {name = $1; sub(/@[0-9]+$/, "", name)
                for (i = 2; i <= NF; i++) if ($i ~ /^@[0-9]+$/) print substr($i, 2), name}' "$1" |
    sort -n | paste -sd' '
}
check "Tarvex.dll exports = Tarvex.def" "$(exports_of "$out/Tarvex.dll")" "$(exports_of_def "$out/Tarvex.def")"
check "Morbel.dll exports = Morbel.def" "$(exports_of "$out/Morbel.dll")" "$(exports_of_def "$out/Morbel.def")"

# "symbol->imported name" for every function of an import library: the
# member's global code symbol (nm) joined with the hint/name entry that the
# same member carries in .idata$6 (after the 2-byte hint).
implib_pairs() {
  join <("${tool}nm" -A "$1" | awk '$2 == "T" {n = split($1, p, ":"); print p[n - 1], $3}' | sort) \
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
for lib in Tarvex.lib libTarvex.dll.a; do
  check "$lib: stdcall/cdecl symbols import the plain names" "$(implib_pairs "$out/$lib")" \
    "_kyUploadData@12->kyUploadData _kyVerifySAMDC->kyVerifySAMDC"
done
for lib in Morbel.lib libMorbel.dll.a; do
  check "$lib: the stdcall symbol imports the plain name" "$(implib_pairs "$out/$lib")" "_fnMorbel@4->fnMorbel"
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

# The VERSIONINFO, read back out of the built DLL, against ky_version.h.
version_part() { sed -n "s/^#define KY_VERSION_$1 \([0-9][0-9]*\).*/\1/p" "$top/include/ky_version.h"; }
version="$(version_part MAJOR).$(version_part MINOR).$(version_part PATCH).$(version_part BUILD)"
for dll in Tarvex.dll Morbel.dll; do
  rc=$("${tool}windres" -i "$out/$dll" -O rc 2>/dev/null) || rc=""
  value() { sed -n "s/^ *VALUE \"$1\", \"\(.*\)\"$/\1/p" <<<"$rc"; }
  fixed=$(sed -n 's/^ *FILEVERSION \([0-9, ]*\)$/\1/p' <<<"$rc" | tr -d ' ' | tr , .)
  product=$(sed -n 's/^ *PRODUCTVERSION \([0-9, ]*\)$/\1/p' <<<"$rc" | tr -d ' ' | tr , .)
  check "$dll VERSIONINFO file/product version" "$fixed $product" "$version $version"
  check "$dll VERSIONINFO version texts" "$(value FileVersion) $(value ProductVersion)" "$version $version"
  check "$dll VERSIONINFO original file name" "$(value OriginalFilename)" "$dll"
  check "$dll VERSIONINFO has description, company and product" \
    "$([ -n "$(value FileDescription)" ] && [ -n "$(value CompanyName)" ] && [ -n "$(value ProductName)" ] && echo yes)" yes
  echo "dist:      $dll: $(value FileDescription) / $(value ProductName) $(value ProductVersion)"
done
for h in tarvex.h morbel.h; do
  check "include/$h takes its version from ky_version.h" \
    "$(grep -c '#include "ky_version.h"' "$out/include/$h")" 1
done

[ $failed -eq 0 ] || die "the kit in $out failed its checks"
echo "dist: $out:"
(cd "$out" && find . -type f | sort | sed 's/^\.\//  /')
