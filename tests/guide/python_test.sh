#!/usr/bin/env bash
# The guide's Python block, taken from the guide, run natively (guide_py.py)
# against libTarvex.so, libMorbel.so, dc-sim and a kind 1 reader-sim, with
# Python 3.8's rules for finding a DLL on Windows modelled; copies of the
# block that those rules would not serve must fail.
#   python_test.sh GUIDE NATIVE_BIN WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
guide=${1:?GUIDE}; export KY_NATIVE_BIN; KY_NATIVE_BIN=$(cd "${2:?NATIVE_BIN}" && pwd)
work=$(mkdir -p "${3:?WORK_DIR}" && cd "$3" && pwd)
# shellcheck source=../../tools/harness.sh
. "$here/../../tools/harness.sh"

rm -rf "$work/src"
"$here/extract.py" "$guide" 6 "$work/src"
start_dc_sim dc-sim
start_sim reader-sim kind1
write_data_file "$work/data.txt"
mkdir -p "$work/資料"; write_data_file "$work/資料/0001.dat"
com=3
out=$(env LUMBRA_SIM_PORT=$dc_port LUMBRA_SIM_QUIET=1 "MORBEL_COM$com=$pty" PYTHONIOENCODING=utf-8 \
        timeout 60 "$here/guide_py.py" "$work/src/tarvex_ctypes.py" "$KY_NATIVE_BIN" "$work/data.txt" \
        "$work/資料/0001.dat" $com 2>"$work/python.stderr" | grep -av -e '^pTagVal\[' -e '^\[') || true
want="upload = 0
upload(Chinese path) = 0
probe(COM$com) = 0x01
probe(0) = 0xFF
verify = 0x5A5A0003, response = 54-49-44-3B-58-4D-40-3F"
check "every function of tarvex_ctypes.py against the native libraries" "$out" "$want" \
  "$work/python.stderr"
dc_uploads 2

# Copies that load as Python 3.8 would not find: without the card system's
# folder, and by a bare name. Each must fail with FileNotFoundError.
grep -v 'os.add_dll_directory' "$work/src/tarvex_ctypes.py" >"$work/without-folder.py"
sed -E 's/os\.path\.join\(KIT, ("[A-Za-z]+\.dll")\)/\1/' "$work/src/tarvex_ctypes.py" >"$work/bare-name.py"
for copy in without-folder bare-name; do
  if cmp -s "$work/$copy.py" "$work/src/tarvex_ctypes.py"; then
    fail "$copy: the copy is the block itself"; continue
  fi
  if got=$("$here/guide_py.py" --not-found "$work/$copy.py" "$KY_NATIVE_BIN" 2>&1); then
    pass "$copy: $got"
  else
    fail "$copy: $got"
  fi
done
finish
