#!/usr/bin/env bash
# How each export of a DLL returns to its caller, read from the DLL's code
# against its .def file: an export whose symbol the .def names NAME@N is
# stdcall and must remove its N bytes of arguments (every return a
# `ret $N`, never a plain ret); each THUNK must be one indirect jump through
# an import and nothing else. The names and ordinals themselves, and the
# imports, are the PE audit's (tools/pe-audit.py, run by make dist).
#   check_calls.sh OBJDUMP DLL DEF [THUNK...]
# The build's DLL is not stripped, so its DWARF bounds the functions.
set -euo pipefail
objdump=${1:?OBJDUMP} dll=${2:?DLL} def=${3:?DEF}
shift 3
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"

headers=$("$objdump" -p "$dll")
listing=$(/usr/bin/python3 "$(dirname "$0")/../../tools/pe-audit.py" --list "$dll")
image_base=$(awk '/^ImageBase/ {print $2; exit}' <<<"$headers")

# The code at the export NAME: from its address to the end of the function
# the DWARF says starts there (the compile unit's end for assembly, which
# has no function entries). The build's DLL keeps its DWARF; lld writes no
# COFF symbol table beside a PDB.
export_code() {
  local rva address range
  rva=$(awk -v n="$1" '$1 == "export" && $3 == n {print $4}' <<<"$listing")
  [ -n "$rva" ] || { echo "no export $1" >&2; return; }
  address=$(printf '%#x' $((0x$image_base + rva)))
  range=$(LC_ALL=C llvm-dwarfdump-16 --lookup="$address" "$dll" |
    sed -n 's/.*DW_AT_\(low\|high\)_pc\t*(\(0x[0-9a-f]*\)).*/\2/p' | tail -n 2 | paste -sd' ')
  [ "${range%% *}" == "$address" ] || { echo "no function starts at $address (DWARF: '$range')" >&2; return; }
  LC_ALL=C "$objdump" -d --start-address="$address" --stop-address="${range##* }" "$dll" |
    awk '/^ *[0-9a-f]+:\t/'
}

# "NAME BYTES" for every stdcall export of the .def: "NAME@N @ORD" or
# "NAME = NAME@N @ORD".
stdcall=$(awk '
  /^[[:space:]]*(;|$)/ {next}
  $1 == "EXPORTS" {e = 1; next}
  $1 == "LIBRARY" {e = 0; next}
  e {
    symbol = ($2 == "=") ? $3 : $1
    name = $1; sub(/@[0-9]+$/, "", name)
    if (match(symbol, /@[0-9]+$/)) print name, substr(symbol, RSTART + 1)
  }' "$def")
[ -n "$stdcall$*" ] || fail "$(basename "$def") names no stdcall export and no thunk was given"

while read -r name bytes; do
  [ -n "$name" ] || continue
  rets=$(export_code "$name" | grep -E $'\tret' | sed -E 's/.*\t(ret[^#]*)$/\1/; s/ +$//' | sort -u | paste -sd'|')
  check "$name returns with ret \$$(printf '%#x' "$bytes") only (stdcall, $bytes bytes)" "$rets" \
    "ret    \$$(printf '%#x' "$bytes")"
  row
done <<<"$stdcall"
[ -z "$stdcall" ] || rows_ran "$(basename "$def")'s stdcall exports" "$(grep -c . <<<"$stdcall")"

for thunk in "$@"; do
  body=$(export_code "$thunk" | grep -v -E $'\tnop$' | sed -E 's/^ *[0-9a-f]+:\t([0-9a-f]{2} ){1,}\s*\t//')
  first=$(head -n1 <<<"$body" | sed -E 's/ +0x[0-9a-f]+$//; s/\*0x[0-9a-f]+/*IMPORT/')
  check "$thunk is one jump through an import" "$first|$(grep -c . <<<"$body")" "jmp    *IMPORT|1"
done
finish
