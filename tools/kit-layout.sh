#!/usr/bin/env bash
# The kit for host developers, laid out under OUT_DIR (dist/win32), with the
# debug files of its Windows binaries apart in OUT_DIR-symbols.
#
#   tools/kit-layout.sh WIN32_BUILD_DIR OUT_DIR [NATIVE_BUILD_DIR]
#
# NATIVE_BUILD_DIR defaults to the "native" folder beside WIN32_BUILD_DIR
# (build/win32 -> build/native); it gives the Linux simulators. The 64-bit
# hosts' DLLs come from the "win64" folder beside it (build/win64).
#
# Sections: copy what goes in, make the MSVC import libraries, write the
# READMEs, then strip every binary of the kit: a Windows binary's DWARF goes
# to OUT_DIR-symbols/<file>.debug and the binary keeps a debug link to it;
# its PDB goes into OUT_DIR-symbols as a symbol store. The Linux programs are
# stripped the same way, their DWARF beside. Nothing here checks the kit;
# tools/kit-verify.sh does.
# MINGW_PREFIX overrides the tool prefix (default i686-w64-mingw32-).
set -euo pipefail
# The tools' output is parsed and sorted here: untranslated and in byte
# order, whatever the caller's locale.
export LC_ALL=C

[ $# -ge 2 ] || { echo "usage: $0 WIN32_BUILD_DIR OUT_DIR [NATIVE_BUILD_DIR]" >&2; exit 2; }
win=$(cd "$1" && pwd)
out=$2
native=${3:-$(dirname "$win")/native}
win64=$(dirname "$win")/win64
tool64=x86_64-w64-mingw32-
top=$(cd "$(dirname "$0")/.." && pwd)
symbols=$out-symbols
tool=${MINGW_PREFIX:-i686-w64-mingw32-}

die() { echo "dist: $*" >&2; exit 1; }
need() { for f in "$@"; do [ -f "$f" ] || die "missing $f (build first: make native)"; done; }

need "$win/bin/Tarvex.dll" "$win/bin/Morbel.dll" "$win/bin/Lumbra.dll" "$win/bin/Reader.dll" \
     "$win/bin/SHA.dll" "$win/bin/morbel-scan.exe" "$win/bin/cardreader-doctor.exe" "$win/bin/example_host.exe" \
     "$win/lib/libTarvex.dll.a" "$win/lib/libMorbel.dll.a" \
     "$native/bin/dc-sim" "$native/bin/reader-sim" \
     "$win/bin/kybridge32.exe" "$win64/bin/Tarvex64.dll" "$win64/bin/Morbel64.dll" \
     "$win64/lib/libTarvex64.dll.a" "$win64/lib/libMorbel64.dll.a"

# --- lay out the kit --------------------------------------------------------

rm -rf "$out" "$symbols"
mkdir -p "$out/include" "$out/standins" "$out/tools" "$out/linux" "$out/example" "$out/doc" "$out/x64"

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

# For 64-bit hosts: the 64-bit DLLs and the 32-bit surrogate they start, at
# the top beside the 32-bit DLLs (an install keeps them in one folder);
# their .def files and import libraries in x64/. x64 has one calling
# convention and no SafeSEH, so the MSVC library needs neither -k nor
# @feat.00.
cp "$win64/bin/Tarvex64.dll" "$win64/bin/Morbel64.dll" "$win/bin/kybridge32.exe" "$out/"
cp "$top/bridge/win64/Tarvex64.def" "$top/bridge/win64/Morbel64.def" \
   "$win64/lib/libTarvex64.dll.a" "$win64/lib/libMorbel64.dll.a" "$out/x64/"
(cd "$out/x64" &&
  "${tool64}dlltool" -d Tarvex64.def -D Tarvex64.dll -l Tarvex64.lib &&
  "${tool64}dlltool" -d Morbel64.def -D Morbel64.dll -l Morbel64.lib)

cp "$top/include/tarvex.h" "$top/include/morbel.h" "$top/include/ky_version.h" "$out/include/"
cp "$win/bin/Lumbra.dll" "$win/bin/Reader.dll" "$win/bin/SHA.dll" "$out/standins/"
cp "$top/sim/standins/lumbra/lumbra_standin.h" "$top/sim/standins/reader/reader_standin.h" "$out/standins/"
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
Smart-card reader libraries, version $("$top/tools/ky-version")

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
  Tarvex64.dll, Morbel64.dll    the same calls for 64-bit hosts (doc/INTEGRATION.md, section 11)
  kybridge32.exe                the 32-bit program they start for each call; keep all of
                                these in one folder with Tarvex.dll, Morbel.dll and the
                                card system's DLLs
  x64/                          their .def files and import libraries (MinGW, MSVC)
  SHA256SUMS                    the SHA-256 of every file here (sha256sum -c)

The DLLs are stripped; their debug files come apart from the kit, for
resolving an address in a crash report: PDBs in a symbol store for Windows
debuggers (the folder on the symbol path), and DWARF for gdb and addr2line
(addr2line -e Tarvex.dll.debug ADDR).
EOF

# --- strip, keeping the symbols apart -------------------------------------

# objcopy writes the PE time stamp anew: keep the build's own, which came
# from the last commit.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(/usr/bin/python3 -c \
  'import pefile, sys; print(pefile.PE(sys.argv[1], fast_load=True).FILE_HEADER.TimeDateStamp)' \
  "$out/Tarvex.dll")}
export SOURCE_DATE_EPOCH
mkdir -p "$symbols"
(cd "$out" && find . -name '*.dll' -o -name '*.exe') | LC_ALL=C sort | while read -r pe; do
  debug=$symbols/$(basename "$pe").debug
  # The 64-bit DLLs come from the x86-64 tree, stripped by its own tools.
  case "$pe" in
  *64.dll) strip_tool=$tool64 tree=$win64 ;;
  *) strip_tool=$tool tree=$win ;;
  esac
  "${strip_tool}objcopy" --only-keep-debug "$out/$pe" "$debug"
  "${strip_tool}objcopy" --strip-all --add-gnu-debuglink="$debug" "$out/$pe"
  # The PDB that the binary's CodeView record names, where a debugger's
  # symbol path looks for it: <name>/<GUID><age>/<name>.
  read -r key pdb < <(/usr/bin/python3 "$top/tools/pe-audit.py" --list "$out/$pe" | sed -n 's/^codeview //p') ||
    die "$pe carries no CodeView record"
  need "$tree/bin/$pdb"
  mkdir -p "$symbols/$pdb/$key"
  cp "$tree/bin/$pdb" "$symbols/$pdb/$key/$pdb"
done
for program in dc-sim reader-sim; do
  objcopy --only-keep-debug "$out/linux/$program" "$symbols/$program.debug"
  objcopy --strip-all --add-gnu-debuglink="$symbols/$program.debug" "$out/linux/$program"
done
echo "dist: laid out $out, symbols in $symbols"
