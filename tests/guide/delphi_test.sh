#!/usr/bin/env bash
# The guide's Delphi block, taken from the guide, compiled by Free Pascal in
# Delphi mode for i386-win32 and run under Wine against the stand-ins,
# dc-sim and a kind 1 reader-sim: by name, by index 2, through
# fnMorbel(var Port: Byte), kyVerifySAMDC (cdecl), and a path in Chinese
# characters under code page 950. Then a build that checks ESP around each
# statement that calls the DLLs must print the same, and one from a copy of
# the block with stdcall and cdecl swapped must fail that check.
#   delphi_test.sh GUIDE FPC_DIR WORK_DIR
# FPC_DIR is what fpc_cross.sh built. Environment from ky_add_wine_test.
set -euo pipefail
: "${WINEPREFIX:?}" "${KY_WIN32_BIN:?}" "${KY_NATIVE_BIN:?}"
here=$(cd "$(dirname "$0")" && pwd)
guide=${1:?GUIDE}; fpc=$(cd "${2:?FPC_DIR}" && pwd)
work=$(mkdir -p "${3:?WORK_DIR}" && cd "$3" && pwd)
unset DISPLAY
# shellcheck source=../../tools/harness.sh
. "$here/../../tools/harness.sh"
# shellcheck source=guide_steps.sh
. "$here/guide_steps.sh"
com=$(com_port)  # this test's own COM number in its prefix

rm -rf "$work/src" "$work/run" "$work/units"; mkdir -p "$work/run" "$work/units"
"$here/extract.py" "$guide" 6 "$work/src"
cp "$here/guide_delphi.pas" "$work/src/"
if "$fpc/ppcross386" -Twin32 -Pi386 -Mdelphi -vew -Fu"$fpc/rtl" -Fi"$work/src" -FU"$work/units" \
     -FE"$work/run" "$work/src/guide_delphi.pas" >"$work/fpc.log" 2>&1; then
  pass "tarvex_delphi.inc compiles in Delphi mode (Free Pascal $("$fpc/ppcross386" -iV), i386-win32)"
else
  cat "$work/fpc.log"; fail "tarvex_delphi.inc does not compile"; exit 1
fi
cp "$KY_WIN32_BIN"/{Tarvex,Morbel,Lumbra,Reader,SHA}.dll "$work/run/"
# The same program built to check ESP around each statement that calls the
# DLLs, from the block as it stands and from a copy with stdcall and cdecl
# swapped, which must fail that check.
for kind in checked swapped; do
  rm -rf "$work/$kind"; mkdir -p "$work/$kind/src" "$work/$kind/units"
  cp "$work/src/tarvex_delphi.inc" "$work/src/guide_delphi.pas" "$work/$kind/src/"
  if [ $kind = swapped ]; then "$here/swap_conventions.py" "$work/$kind/src/tarvex_delphi.inc" >/dev/null; fi
  "$here/esp_check.py" --pascal "$work/$kind/src/tarvex_delphi.inc" "$work/$kind/src/guide_delphi.pas" >/dev/null
  if "$fpc/ppcross386" -Twin32 -Pi386 -Mdelphi -vew -Fu"$fpc/rtl" -Fi"$work/$kind/src" -FU"$work/$kind/units" \
       -o"$work/run/guide_delphi_$kind.exe" "$work/$kind/src/guide_delphi.pas" >"$work/fpc-$kind.log" 2>&1; then
    pass "tarvex_delphi.inc compiles with ESP checks ($kind)"
  else
    cat "$work/fpc-$kind.log"; fail "tarvex_delphi.inc does not compile with ESP checks ($kind)"; exit 1
  fi
done


wine_session
zh_tw_locale
start_dc_sim dc-sim
run_case() {  # what path locale [program]
  local what=$1 path=$2 locale=$3 exe=${4:-guide_delphi.exe} out
  write_data_file "$path"
  start_sim reader-sim kind1 --link "$WINEPREFIX/dosdevices/com$com"
  (cd "$work/run" && LANG=$locale LC_ALL=$locale LUMBRA_SIM_PORT=$dc_port LUMBRA_SIM_QUIET=1 \
     wine_run 60 "$work/$what.out" "$exe" "Z:$path" "$com") || true
  stop_peer "$sim_pid"
  out=$(grep -av '^pTagVal\[' "$work/$what.out") || true
  want="kyUploadData = 0
kyUploadDataByOrdinal = 0
UploadAndProbe = 0, fnMorbel(COM$com) = 0x01
kyVerifySAMDC = 0x5A5A0003, response[0] = 0x54"
  check "$what: by name, by index 2, UploadAndProbe, kyVerifySAMDC" "$out" "$want"
}
run_case "ASCII path, code page 1252" "$work/data.txt" C.UTF-8
mkdir -p "$work/資料"
run_case "Chinese path, code page 950" "$work/資料/0001.dat" zh_TW.UTF-8
run_case "ESP checked" "$work/data.txt" C.UTF-8 guide_delphi_checked.exe
dc_uploads 9
# Swapped: the first upload runs, and the check stops the program after it.
write_data_file "$work/data.txt"
expect_esp_check "tarvex_delphi.inc with stdcall and cdecl swapped" "$work/swapped.out" \
  guide_delphi_swapped.exe "Z:$work/data.txt" "$com"
finish
