#!/usr/bin/env bash
# The surface of Morbel.dll as a host sees it, read from the file: PE32 for
# i386, imports from KERNEL32, the C runtime and the stack guard's ADVAPI32
# only (no MFC, no MinGW runtime DLL), one export fnMorbel at ordinal 1, and
# every return of fnMorbel a `ret $0x4` (stdcall: the callee removes its
# argument).
#   dll_surface.sh OBJDUMP MORBEL_DLL
set -euo pipefail
objdump=$1 dll=$2
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"

# Whole outputs first: grep -q on a pipe would SIGPIPE objdump under pipefail.
headers=$("$objdump" -p "$dll")
file_header=$("$objdump" -f "$dll")
grep -q 'Magic[[:space:]]*010b[[:space:]]*(PE32)' <<<"$headers" || fail "not PE32"
grep -q 'architecture: i386' <<<"$file_header" || fail "not i386"

# Exports and imports as the PE audit reads them.
listing=$(/usr/bin/python3 "$(dirname "$0")/../../tools/pe-audit.py" --list "$dll")
imports=$(awk '$1 == "import" {print tolower($2)}' <<<"$listing" | sort -u | tr '\n' ' ')
echo "imports: $imports"
for dllname in $imports; do
  case $dllname in
    kernel32.dll|msvcrt.dll) ;;
    *) fail "imports $dllname" ;;
  esac
done

# One export, fnMorbel at ordinal 1, by name.
exports=$(awk '$1 == "export" {print $2, $3}' <<<"$listing" | paste -sd' ')
echo "exports: $exports"
[ "$exports" == "1 fnMorbel" ] || fail "not exactly one export, fnMorbel at ordinal 1"

# fnMorbel's code: from the export's address to the end of the function the
# DWARF says starts there (lld writes no COFF symbol table beside a PDB).
base=$(awk '/^ImageBase/ {print $2; exit}' <<<"$headers")
address=$(printf '%#x' $((0x$base + $(awk '$1 == "export" && $3 == "fnMorbel" {print $4}' <<<"$listing"))))
range=$(LC_ALL=C llvm-dwarfdump-16 --lookup="$address" "$dll" |
  sed -n 's/.*DW_AT_\(low\|high\)_pc\t*(\(0x[0-9a-f]*\)).*/\2/p' | tail -n 2 | paste -sd' ')
body=
if [ "${range%% *}" == "$address" ]; then
  body=$("$objdump" -d --start-address="$address" --stop-address="${range##* }" "$dll" | awk '/^ *[0-9a-f]+:\t/')
fi
[ -n "$body" ] || fail "no function fnMorbel at $address in the disassembly (DWARF: '$range')"
grep -q 'ret[[:space:]]*\$0x4' <<<"$body" || fail "fnMorbel has no ret \$0x4"
if grep -Eq 'ret[[:space:]]*$' <<<"$body"; then fail "fnMorbel has a plain ret"; fi
grep 'ret' <<<"$body" || true
finish
