#!/usr/bin/env bash
# The surface of Tarvex.dll as hosts and the Windows loader see it:
#   - kyVerifySAMDC at ordinal 1 and kyUploadData at ordinal 2, undecorated,
#     and nothing else exported;
#   - imports: Lumbra.dll and SHA.dll by name, Reader.dll by ordinal only,
#     USER32 MessageBoxA, and otherwise KERNEL32, msvcrt and the stack
#     guard's ADVAPI32 alone (no MinGW runtime DLL);
#   - kyUploadData removes its 12 bytes of arguments (every ret is ret $0xc);
#   - kyVerifySAMDC is a bare indirect jump;
#   - the import library, if given, carries the stdcall name of kyUploadData.
#   check_tarvex_dll.sh path/to/Tarvex.dll [path/to/libTarvex.dll.a]
#   (OBJDUMP overrides the tool; nm is taken from beside it)
set -u
dll=$1
implib=${2:-}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
nm=${objdump%objdump}nm
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"

headers=$("$objdump" -p "$dll") || { echo "FAIL $objdump -p $dll"; exit 1; }
code=$("$objdump" -d "$dll") || { echo "FAIL $objdump -d $dll"; exit 1; }

# Exports and imports as the PE audit reads them: "export ORDINAL NAME RVA",
# "import DLL FUNCTION" (an import by ordinal as #N).
listing=$(/usr/bin/python3 "$(dirname "$0")/../../tools/pe-audit.py" --list "$dll") ||
    { echo "FAIL pe-audit.py --list $dll"; exit 1; }
exports=$(awk '$1 == "export" {print $2, $3}' <<<"$listing" | sort -n | paste -sd' ')
check "exports by plain name at fixed ordinals" "$exports" "1 kyVerifySAMDC 2 kyUploadData"

dlls=$(awk '$1 == "import" {print tolower($2)}' <<<"$listing" | sort -u | paste -sd' ')
check "imported DLLs" "$dlls" "kernel32.dll lumbra.dll msvcrt.dll reader.dll sha.dll user32.dll"

members() { awk -v d="$1" '$1 == "import" && tolower($2) == d {print $3}' <<<"$listing" | sort -V | paste -sd' '; }
check "Lumbra.dll by name" "$(members lumbra.dll)" "kyConnectDC kyDisconnectDC kyVerifySAMDC st1"
check "Reader.dll by ordinal only" "$(members reader.dll)" "#1 #2 #12 #18"
check "SHA.dll by name" "$(members sha.dll)" "SHA"
check "USER32.dll" "$(members user32.dll)" "MessageBoxA"

# The code at an export, with any .cold part the compiler split off. The
# build's DLL is not stripped, so its symbols name the functions.
image_base=$(awk '/^ImageBase/ {print $2; exit}' <<<"$headers")
export_code() {  # ordinal
    local rva address symbol
    rva=$(awk -v ord="$1" '$1 == "export" && $2 == ord {print $4}' <<<"$listing")
    address=$(printf '%x' $((0x$image_base + rva)))
    symbol=$(grep -m1 -E "^0*$address <" <<<"$code" | sed -E 's/^[0-9a-f]+ <(.*)>:$/\1/')
    if [ -z "$symbol" ]; then
        echo "no symbol at 0x$address" >&2
        return
    fi
    awk -v s="<$symbol>:" -v c="<$symbol.cold>:" '
        $2 == s || $2 == c {t = 1; next}
        t && NF == 0 {t = 0}
        t' <<<"$code"
}

upload=$(export_code 2)
rets=$(grep -E $'\tret' <<<"$upload" | sed -E 's/.*\t(ret[^#]*)$/\1/; s/ +$//' | sort -u | paste -sd'|')
check "kyUploadData returns with ret \$0xc only" "$rets" 'ret    $0xc'

verify=$(export_code 1 | grep -v -E $'\tnop$' | sed -E 's/^ *[0-9a-f]+:\t([0-9a-f]{2} ){1,}\s*\t//')
first=$(head -n1 <<<"$verify" | sed -E 's/ +0x[0-9a-f]+$//; s/\*0x[0-9a-f]+/*IMPORT/')
check "kyVerifySAMDC is one jump through the import" "$first|$(wc -l <<<"$verify" | tr -d ' ')" \
    "jmp    *IMPORT|1"

if [ -n "$implib" ]; then
    symbols=$("$nm" "$implib" | awk '$2 == "T" {print $3}' | sort | paste -sd' ')
    check "import library symbols" "$symbols" "_kyUploadData@12 _kyVerifySAMDC"
fi

finish
