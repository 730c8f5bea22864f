#!/usr/bin/env bash
# The kit as a release: what tools/make-dist.sh wrote beside the checks it
# ran itself.
#   release_test.sh KIT_DIR CERT_DIR SIGNED_BIN_DIR
# - every PE of ours (tools/kit-ours.sh: the DLLs, the tools, the example)
#   carries a signature that osslsigncode verifies against the throw-away
#   certificate of CERT_DIR (test_cert.sh), and the stand-ins none;
# - SHA256SUMS names every file of the kit and every sum holds;
# - the zip holds the kit folder, file for file, byte for byte;
# - each export of the four DLLs (32- and 64-bit) resolves to its function
#   and source file in the tree, by addr2line from the DWARF and by llvm-symbolizer from the PDB that the
#   symbol store holds under the DLL's GUID and age;
# - SIGNED_BIN_DIR is made: the cross build's bin/ with the kit's signed,
#   stripped Tarvex.dll and Morbel.dll, for the Wine tests that follow.
# Environment: KY_WIN32_BIN (the cross build's bin/). MINGW_PREFIX
# overrides the tool prefix.
set -euo pipefail
kit=$(cd "${1:?KIT_DIR}" && pwd) cert=${2:?CERT_DIR} signed_bin=${3:?SIGNED_BIN_DIR}
: "${KY_WIN32_BIN:?}"
tool=${MINGW_PREFIX:-i686-w64-mingw32-}
audit=$(dirname "$0")/../../tools/pe-audit.py
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"

ours=$("$(dirname "$0")/../../tools/kit-ours.sh" "$kit")
for pe in Tarvex.dll Morbel.dll tools/morbel-scan.exe tools/cardreader-doctor.exe example/example_host.exe; do
  grep -qx "$pe" <<<"$ours" || fail "$pe is not among the kit's own PEs"
done
while read -r pe; do
  if result=$(osslsigncode verify -CAfile "$cert/cert.pem" -in "$kit/$pe" 2>&1) &&
     grep -q '^Signature verification: ok' <<<"$result" && grep -q 'Message digest algorithm *: SHA256' <<<"$result"; then
    pass "$pe: SHA-256 Authenticode signature verifies"
  else
    fail "$pe: signature"; sed 's/^/  /' <<<"$result" | tail -n 8
  fi
  row
done <<<"$ours"
rows_ran "the kit's own PEs, signed" "$(grep -c . <<<"$ours")"
for pe in standins/Lumbra.dll standins/Reader.dll standins/SHA.dll; do
  table=$(/usr/bin/python3 -c 'import pefile, sys
print(pefile.PE(sys.argv[1], fast_load=True).OPTIONAL_HEADER.DATA_DIRECTORY[4].Size)' "$kit/$pe")
  [ "$table" == 0 ] && pass "$pe: a stand-in, unsigned" || fail "$pe: a stand-in carries a signature"
done
for program in dc-sim reader-sim; do
  # Read whole first: grep -q leaving early would end readelf with SIGPIPE,
  # which pipefail takes for no match.
  sections=$(readelf -S -W "$kit/linux/$program")
  if grep -qE '\.symtab|\.debug_' <<<"$sections"; then
    fail "linux/$program is not stripped"
  else
    pass "linux/$program: stripped, its symbols in $(basename "$kit")-symbols/$program.debug"
  fi
done

listed=$(grep -v '^#' "$kit/SHA256SUMS" | sed 's/^[0-9a-f]\{64\}  //' | LC_ALL=C sort)
present=$(cd "$kit" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)
[ "$listed" == "$present" ] && pass "SHA256SUMS names every file ($(wc -l <<<"$present"))" ||
  fail "SHA256SUMS names: $(diff <(echo "$listed") <(echo "$present") | grep '^[<>]' | paste -sd' ')"
(cd "$kit" && sha256sum --strict --quiet -c SHA256SUMS) && pass "every sum holds" || fail "sha256sum -c"
[ "$(sed -n 's/^# [0-9a-f]\{64\}  \(.*\) (unsigned)$/\1/p' "$kit/SHA256SUMS")" == "$ours" ] &&
  pass "SHA256SUMS has the unsigned hash of every PE of ours" || fail "SHA256SUMS lacks unsigned hashes"

zip=$(ls "$(dirname "$kit")"/tarvex-morbel-kit-*-win32.zip)
folder=$(basename "$zip" .zip)
unpacked=$(mktemp -d)
at_exit 'rm -rf "$unpacked"'
unzip -q "$zip" -d "$unpacked"
if [ "$(ls "$unpacked")" == "$folder" ] && diff -r "$kit" "$unpacked/$folder" >/dev/null; then
  pass "$(basename "$zip") holds $folder/, the kit byte for byte"
else
  fail "$(basename "$zip") differs from the kit"
fi

# Each export resolves to its function and its source file in the tree, from
# the DWARF (addr2line) and from the PDB that the symbol store holds under the
# DLL's CodeView record, as a Windows debugger would fetch it. The function is
# the export's own name or the one its .def entry maps it onto.
symbolized=$(mktemp -d)
at_exit 'rm -rf "$symbolized"'
for dll in Tarvex.dll Morbel.dll Tarvex64.dll Morbel64.dll; do
  def=$kit/${dll%.dll}.def dll_tool=$tool
  case $dll in
    Tarvex.dll) folder=upload ;;
    Morbel.dll) folder=detect ;;
    *64.dll) folder=bridge def=$kit/x64/${dll%.dll}.def dll_tool=x86_64-w64-mingw32- ;;
  esac
  listing=$(/usr/bin/python3 "$audit" --list "$kit/$dll")
  read -r key pdb < <(sed -n 's/^codeview //p' <<<"$listing") || { fail "$dll: no CodeView record"; continue; }
  stored=$kit-symbols/$pdb/$key/$pdb
  summary=$(LC_ALL=C llvm-pdbutil-16 dump --summary "$stored" 2>&1) || true
  identity=$(sed -n 's/^ *GUID: {\(.*\)}$/\1/p' <<<"$summary" | tr -d '-')$(sed -n 's/^ *Age: \([0-9]*\)$/\1/p' <<<"$summary")
  [ "$identity" == "$key" ] && pass "$dll: $pdb/$key/$pdb in the symbol store" ||
    fail "$dll: the store's $pdb/$key/$pdb is '$identity'"
  mkdir -p "$symbolized/$dll" && cp "$kit/$dll" "$stored" "$symbolized/$dll/"
  base=$(/usr/bin/python3 -c 'import pefile, sys; print(pefile.PE(sys.argv[1], fast_load=True).OPTIONAL_HEADER.ImageBase)' "$kit/$dll")
  while read -r _ ordinal name rva; do
    address=$(printf '%#x' $((base + rva)))
    internal=$(sed -n "s/^ *$name *= *\([A-Za-z_][A-Za-z0-9_]*\).*/\1/p" "$def")
    line=$("${dll_tool}addr2line" -e "$kit-symbols/$dll.debug" "$address")
    case $line in
      ./$folder/*.cpp:[0-9]*|./$folder/*.S:[0-9]*) pass "$dll $name (ordinal $ordinal) -> $line" ;;
      *) fail "$dll $name: addr2line gives '$line'" ;;
    esac
    resolved=$(cd "$symbolized/$dll" && LC_ALL=C llvm-symbolizer-16 --obj="$dll" "$address" | sed '/^$/d' | paste -sd ' ' -)
    case $resolved in
      "$name $folder\\"*.[cS]*:[0-9]*:*|"$internal $folder\\"*.[cS]*:[0-9]*:*)
        pass "$dll $name (ordinal $ordinal) through $pdb -> $resolved" ;;
      *) fail "$dll $name: through $pdb: '$resolved'" ;;
    esac
    row
  done < <(grep '^export ' <<<"$listing")
  rows_ran "$dll's exports, symbolized" "$(grep -c '^export ' <<<"$listing")"
done

rm -rf "$signed_bin" && mkdir -p "$signed_bin"
cp -a "$KY_WIN32_BIN"/. "$signed_bin"/
cp "$kit/Tarvex.dll" "$kit/Morbel.dll" "$signed_bin/"
finish
