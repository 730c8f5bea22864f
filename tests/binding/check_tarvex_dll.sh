#!/usr/bin/env bash
# The surface of Tarvex.dll as hosts and the Windows loader see it:
#   - kyVerifySAMDC at ordinal 1 and kyUploadData at ordinal 2, undecorated,
#     and nothing else exported;
#   - imports: Lumbra.dll and SHA.dll by name, Reader.dll by ordinal only,
#     USER32 MessageBoxA, and otherwise KERNEL32 and msvcrt alone (no MinGW
#     runtime DLL);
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
failed=0

check() {  # what, got, want
    if [ "$2" == "$3" ]; then
        echo "PASS $1"
    else
        echo "FAIL $1"
        echo "  got:  $2"
        echo "  want: $3"
        failed=1
    fi
}

headers=$("$objdump" -p "$dll") || { echo "FAIL $objdump -p $dll"; exit 1; }
code=$("$objdump" -d "$dll") || { echo "FAIL $objdump -d $dll"; exit 1; }

base=$(awk '/^Ordinal Base/ {print $3; exit}' <<<"$headers")
exports=$(awk -v base="$base" '
    /^\[Ordinal\/Name Pointer\] Table/ {t = 1; next}
    t && /^\t\[/ {gsub(/[][]/, " "); print $1 + base, $2; next}
    t {t = 0}' <<<"$headers" | sort -n | paste -sd' ')
check "exports by plain name at fixed ordinals" "$exports" "1 kyVerifySAMDC 2 kyUploadData"

dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort | paste -sd' ')
check "imported DLLs" "$dlls" "kernel32.dll lumbra.dll msvcrt.dll reader.dll sha.dll user32.dll"

# One line per imported function: "<dll> <name>", or "<dll> #<ordinal>" for
# an import by ordinal.
imports=$(awk '
    /DLL Name:/ {dll = tolower($3); in_dll = 1; next}
    in_dll && /vma:/ {next}
    in_dll && NF == 0 {in_dll = 0; next}
    in_dll && NF >= 3 {print dll, ($3 == "<none>" ? "#" $2 : $3)}' <<<"$headers")
members() { grep "^$1 " <<<"$imports" | cut -d' ' -f2 | sort -V | paste -sd' '; }
check "Lumbra.dll by name" "$(members lumbra.dll)" "kyConnectDC kyDisconnectDC kyVerifySAMDC st1"
check "Reader.dll by ordinal only" "$(members reader.dll)" "#1 #2 #12 #18"
check "SHA.dll by name" "$(members sha.dll)" "SHA"
check "USER32.dll" "$(members user32.dll)" "MessageBoxA"

# The code at an export, with any .cold part the compiler split off.
image_base=$(awk '/^ImageBase/ {print $2; exit}' <<<"$headers")
export_code() {  # ordinal
    local rva address symbol
    rva=$(awk -v ord="$1" '
        /^Export Address Table -- Ordinal Base/ {t = 1; next}
        t && /\+base\[/ {gsub(/[][]/, " "); if ($3 == ord) {print $4; exit}}' <<<"$headers")
    address=$(printf '%x' $((0x$image_base + 0x$rva)))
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

exit $failed
