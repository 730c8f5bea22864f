#!/usr/bin/env bash
# The 64-bit hosts' blocks of the guide's section 11, taken from the guide
# itself, built as a host developer would and run in the 64-bit Wine prefix.
#   c64_test.sh GUIDE SOURCE_DIR WORK_DIR
# Environment from ky_add_wine_test: WINEPREFIX (the 64-bit one),
# KY_WIN32_BIN, KY_WIN64_BIN, KY_NATIVE_BIN.
#
# host64.c is compiled with MinGW's x86-64 gcc and with clang, as C89..C17
# and C++98..C++17, under -Wall -Wextra -pedantic -Werror; the MinGW lines of
# build64.sh run as they stand in a copy of the kit's layout (include/, x64/).
# Every program then runs in an install (the 64-bit DLLs, kybridge32.exe,
# the 32-bit DLLs and the stand-ins in one folder) against dc-sim and a kind
# 1 reader-sim on its COM port and must print exactly host64.out (the trace lines
# aside). Tarvex64.cs is compiled with Mono's mcs as C# 2 and run on 64-bit
# Mono, which takes its 64-bit branch, against the native libraries mapped to
# the 64-bit names.
set -euo pipefail
: "${WINEPREFIX:?}" "${KY_WIN32_BIN:?}" "${KY_WIN64_BIN:?}" "${KY_NATIVE_BIN:?}"
here=$(cd "$(dirname "$0")" && pwd)
guide=${1:?GUIDE}; top=$(cd "${2:?SOURCE_DIR}" && pwd); include=$top/include
work=$(mkdir -p "${3:?WORK_DIR}" && cd "$3" && pwd)
lib64=$(cd "$KY_WIN64_BIN/../lib" && pwd)
unset DISPLAY
# shellcheck source=../../tools/harness.sh
. "$here/../../tools/harness.sh"
# shellcheck source=guide_steps.sh
. "$here/guide_steps.sh"
com=$(com_port)  # this test's own COM number in the 64-bit prefix

rm -rf "$work/src" "$work/kit" "$work/run"
"$here/extract.py" "$guide" 11 "$work/src" --expect host64.c build64.sh host64.out Tarvex64.cs
mkdir -p "$work/kit/x64" "$work/run"
cp -r "$include" "$work/kit/include"
cp "$lib64/libTarvex64.dll.a" "$lib64/libMorbel64.dll.a" "$work/kit/x64/"
cp "$work/src/host64.c" "$work/kit/"
cp "$KY_WIN32_BIN"/{Tarvex,Morbel,Lumbra,Reader,SHA}.dll "$KY_WIN32_BIN/kybridge32.exe" \
   "$KY_WIN64_BIN"/{Tarvex64,Morbel64}.dll "$work/run/"

# --- build64.sh as it stands, line by line, in the kit's layout -------------
build_lines "$work/src/build64.sh" "$work/kit" host64.exe x86_64-w64-mingw32 2

# --- the compiler matrix -----------------------------------------------------
build_matrix x86_64 host64.c "$lib64/libTarvex64.dll.a" "$lib64/libMorbel64.dll.a"

# --- every program in the 64-bit prefix ---------------------------------------
wine_session
start_dc_sim dc-sim
write_data_file "$work/data.txt"
grep -q "COM$com" "$work/src/host64.out" || fail "host64.out does not show COM$com, the port this test uses"
run_programs "in the 64-bit prefix prints host64.out" "$work/src/host64.out"
dc_uploads "$programs"  # one per program

# --- Tarvex64.cs on 64-bit Mono ------------------------------------------------
cat >"$work/run/GuideCs64.cs" <<'CS'
static class GuideCs64
{
    static int Main(string[] args)
    {
        System.Console.WriteLine("Is64BitProcess = " + System.Environment.Is64BitProcess);
        System.Console.WriteLine("CardReader.Upload = " + CardReader.Upload(args[0], "66", "3"));
        System.Console.WriteLine("CardReader.Probe = 0x" + CardReader.Probe(byte.Parse(args[1])).ToString("X2"));
        return 0;
    }
}
CS
if mcs -langversion:ISO-2 -out:"$work/run/guide_cs64.exe" "$work/src/Tarvex64.cs" "$work/run/GuideCs64.cs" \
     >"$work/mcs.log" 2>&1; then
  pass "Tarvex64.cs compiles as C# 2"
  # Only the 64-bit names are mapped: the 32-bit branch would fail to load.
  cat >"$work/run/guide_cs64.exe.config" <<CONFIG
<configuration>
  <dllmap dll="Tarvex64.dll" target="$KY_NATIVE_BIN/libTarvex.so"/>
  <dllmap dll="Morbel64.dll" target="$KY_NATIVE_BIN/libMorbel.so"/>
</configuration>
CONFIG
  start_sim reader-sim kind1
  env LUMBRA_SIM_PORT=$dc_port LUMBRA_SIM_QUIET=1 "MORBEL_COM$com=$pty" \
    timeout 60 mono "$work/run/guide_cs64.exe" "$work/data.txt" $com >"$work/mono.out" 2>&1 || true
  stop_peer "$sim_pid"
  got=$(grep -av -e '^pTagVal\[' -e '^\[' "$work/mono.out") || true
  check "Tarvex64.cs takes the 64-bit branch on 64-bit Mono" "$got" "Is64BitProcess = True
CardReader.Upload = 0
CardReader.Probe = 0x01" "$work/mono.out"
  dc_uploads "$((programs + 1))"
else
  cat "$work/mcs.log"; fail "Tarvex64.cs does not compile as C# 2"
fi
finish
