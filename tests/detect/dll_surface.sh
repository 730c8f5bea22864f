#!/usr/bin/env bash
# The surface of Morbel.dll as a host sees it, read from the file:
# PE32 for i386, imports from KERNEL32 and the C runtime only (no MFC, no
# MinGW runtime DLL), one export fnMorbel at ordinal 1, and every return
# of fnMorbel a `ret $0x4` (stdcall: the callee removes its argument).
#   dll_surface.sh OBJDUMP MORBEL_DLL
set -euo pipefail
objdump=$1 dll=$2
status=0
fail() { echo "FAIL $*"; status=1; }

# Whole outputs first: grep -q on a pipe would SIGPIPE objdump under pipefail.
headers=$("$objdump" -p "$dll")
file_header=$("$objdump" -f "$dll")
disassembly=$("$objdump" -d "$dll")
grep -q 'Magic[[:space:]]*010b[[:space:]]*(PE32)' <<<"$headers" || fail "not PE32"
grep -q 'architecture: i386' <<<"$file_header" || fail "not i386"

imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
echo "imports: $imports"
for dllname in $imports; do
  case $dllname in
    kernel32.dll|msvcrt.dll) ;;
    *) fail "imports $dllname" ;;
  esac
done

# Address table: one entry, ordinal 1. Name table: fnMorbel -> entry 0.
addresses=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$headers" | grep -E '^[[:space:]]+\[' || true)
names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | grep -E '^[[:space:]]+\[' || true)
echo "exports: $(tr -s ' \t' ' ' <<<"$addresses") /$(tr -s ' \t' ' ' <<<"$names")"
grep -q 'Ordinal Base 1$' <<<"$headers" || fail "ordinal base is not 1"
[ "$(wc -l <<<"$addresses")" -eq 1 ] && grep -q '+base\[ *1\]' <<<"$addresses" || fail "not exactly one export, at ordinal 1"
[ "$(wc -l <<<"$names")" -eq 1 ] && grep -Eq '\[ *0\] fnMorbel$' <<<"$names" || fail "fnMorbel is not the one name, at ordinal 1"

body=$(awk '/<_fnMorbel@4>:/{on=1; next} on && /^$/{on=0} on' <<<"$disassembly")
[ -n "$body" ] || fail "no _fnMorbel@4 in the disassembly"
grep -q 'ret[[:space:]]*\$0x4' <<<"$body" || fail "fnMorbel has no ret \$0x4"
if grep -Eq 'ret[[:space:]]*$' <<<"$body"; then fail "fnMorbel has a plain ret"; fi
grep 'ret' <<<"$body" || true
exit $status
