#!/usr/bin/env bash
# The guide's C# block, taken from the guide, compiled with Mono's mcs as
# C# 2 and run on Linux Mono against the native libTarvex.so and
# libMorbel.so (a dllmap gives them the DLL names), dc-sim and a kind 1
# reader-sim (the native box is a line on standard output, left out with
# the trace lines): string and byte[] paths, a Chinese path, ref byte, the byte and
# int results, the 8 response bytes.
#   csharp_test.sh GUIDE NATIVE_BIN WORK_DIR
# Mono cannot show the x86 calling convention (x86-64 Linux has one), nor
# the ordinal: the dllmap maps "#2" to the name, as dlsym knows no ordinals.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
guide=${1:?GUIDE}; export KY_NATIVE_BIN; KY_NATIVE_BIN=$(cd "${2:?NATIVE_BIN}" && pwd)
work=$(mkdir -p "${3:?WORK_DIR}" && cd "$3" && pwd)
for tool in mcs mono; do
  command -v $tool >/dev/null || { echo "FAIL $tool is not installed (tools/setup.sh installs it)"; exit 1; }
done
# shellcheck source=../../tools/harness.sh
. "$here/../../tools/harness.sh"

rm -rf "$work/src" "$work/run"; mkdir -p "$work/run"
"$here/extract.py" "$guide" 6 "$work/src"
if mcs -langversion:ISO-2 -target:library -out:"$work/run/Tarvex.dll.check" "$work/src/Tarvex.cs" \
     >"$work/mcs-library.log" 2>&1; then
  pass "Tarvex.cs compiles on its own as a C# 2 library"
else
  cat "$work/mcs-library.log"; fail "Tarvex.cs does not compile as a C# 2 library"
fi
mcs -langversion:ISO-2 -out:"$work/run/guide_cs.exe" "$work/src/Tarvex.cs" "$here/GuideCs.cs" \
  >"$work/mcs.log" 2>&1 || { cat "$work/mcs.log"; fail "Tarvex.cs with GuideCs.cs does not compile"; exit 1; }
cat >"$work/run/guide_cs.exe.config" <<CONFIG
<configuration>
  <dllmap dll="Tarvex.dll" target="$KY_NATIVE_BIN/libTarvex.so">
    <dllentry dll="$KY_NATIVE_BIN/libTarvex.so" name="#2" target="kyUploadData"/>
  </dllmap>
  <dllmap dll="Morbel.dll" target="$KY_NATIVE_BIN/libMorbel.so"/>
</configuration>
CONFIG

start_dc_sim dc-sim
start_sim reader-sim kind1
write_data_file "$work/data.txt"
mkdir -p "$work/資料"; write_data_file "$work/資料/0001.dat"
com=3
out=$(env LUMBRA_SIM_PORT=$dc_port LUMBRA_SIM_QUIET=1 "MORBEL_COM$com=$pty" \
        timeout 60 mono "$work/run/guide_cs.exe" "$work/data.txt" "$work/資料/0001.dat" $com \
        2>"$work/mono.stderr" | grep -av -e '^pTagVal\[' -e '^\[') || true
want="kyUploadData(string) = 0
kyUploadDataByOrdinal = 0
kyUploadDataBytes(byte[]) = 0
kyUploadData(Chinese path) = 0
kyVerifySAMDC = 0x5A5A0003, response = 54-49-44-3B-58-4D-40-3F
fnMorbel(ref COM$com) = 0x01
fnMorbel(ref 0) = 0xFF
Example.UploadAndProbe = 0, kind 0x01"
check "every declaration of Tarvex.cs on Mono" "$out" "$want" "$work/mono.stderr"
dc_uploads 5
finish
