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
disassembly=$("$objdump" -d "$dll")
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

body=$(awk '/<_fnMorbel@4>:/{on=1; next} on && /^$/{on=0} on' <<<"$disassembly")
[ -n "$body" ] || fail "no _fnMorbel@4 in the disassembly"
grep -q 'ret[[:space:]]*\$0x4' <<<"$body" || fail "fnMorbel has no ret \$0x4"
if grep -Eq 'ret[[:space:]]*$' <<<"$body"; then fail "fnMorbel has a plain ret"; fi
grep 'ret' <<<"$body" || true
finish
