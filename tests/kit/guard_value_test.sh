#!/usr/bin/env bash
# The stack guard's value, not its name, under Wine. Each DLL of one machine
# is loaded in $PROCESSES processes of its own by guard_host, which prints
# the value at the guard's address (__stack_chk_guard, its RVA read from the
# DLL's PDB). Every value must be seeded: never the unseeded constant that
# runtime/win32/stack_guard.c starts from, a high half that is not empty,
# and a different value in every process. Then a copy of each DLL whose
# ky_seed_stack_guard starts with a ret must fail the same check, which
# shows that the check sees the seed's work.
#   guard_value_test.sh 32|64
#     32: Tarvex.dll, Morbel.dll from KY_WIN32_BIN, with guard_host.exe
#     64: Tarvex64.dll, Morbel64.dll from KY_WIN64_BIN, with guard_host64.exe
# Environment from ky_add_wine_test: WINEPREFIX, KY_WIN32_BIN, KY_WIN64_BIN.
set -uo pipefail
: "${WINEPREFIX:?}" "${KY_WIN32_BIN:?}" "${KY_WIN64_BIN:?}"
unset DISPLAY
export LC_ALL=C
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"
peers_work
PROCESSES=5
# The guard before the seed runs, zero-extended in a 64-bit DLL.
UNSEEDED=bb40e64e
case ${1:-} in
32) bin=$KY_WIN32_BIN host=guard_host.exe dlls=(Tarvex.dll Morbel.dll) guard=___stack_chk_guard ;;
64) bin=$KY_WIN64_BIN host=guard_host64.exe dlls=(Tarvex64.dll Morbel64.dll) guard=__stack_chk_guard ;;
*) echo "usage: $0 32|64" >&2; exit 2 ;;
esac

# rva PDB NAME -> the RVA (0x...) of the public symbol or procedure NAME
rva() {
  /usr/bin/python3 - "$1" "$2" "${1%.pdb}.dll" <<'EOF'
import re, subprocess, sys
import pefile
pdb, name, dll = sys.argv[1:]
listing = subprocess.run(["llvm-pdbutil-16", "dump", "--publics", "--symbols", pdb],
                         capture_output=True, text=True, check=True).stdout
found = re.findall(r"`%s`\n[^\n]*?addr = (\d+):(\d+)" % re.escape(name), listing)
if len(set(found)) != 1:
    sys.exit("%s: %d places for %s" % (pdb, len(set(found)), name))
section, offset = (int(n) for n in found[0])
print(hex(pefile.PE(dll, fast_load=True).sections[section - 1].VirtualAddress + offset))
EOF
}

# seeded DIR DLL RVA -> "ok" or what is wrong, from $PROCESSES loads of DLL
seeded() {
  local dir=$1 dll=$2 at=$3 values=() i value
  for ((i = 0; i < PROCESSES; ++i)); do
    (cd "$dir" && wine_run 60 "$work/out" "$host" "$dll" "$at") || true
    value=$(sed -n 's/^guard 0x0*\([0-9a-f]\{1,\}\)$/\1/p' "$work/out")
    [ -n "$value" ] || { echo "no guard read: $(paste -sd' ' "$work/out")"; return; }
    values+=("$value")
  done
  local distinct listed
  # From a here-string, never a pipe: grep -q leaves at the first match,
  # and the rest of printf's lines (one write each) would end it with
  # SIGPIPE, which pipefail makes the pipeline's status.
  listed=$(printf '%s\n' "${values[@]}")
  distinct=$(sort -u <<<"$listed" | wc -l)
  if grep -qx "$UNSEEDED" <<<"$listed"; then
    echo "unseeded ($UNSEEDED) in $(grep -cx "$UNSEEDED" <<<"$listed") of $PROCESSES processes"
  elif grep -qE '^[0-9a-f]{0,4}$' <<<"$listed"; then
    echo "a guard with an empty high half: ${values[*]}"
  elif [ "$distinct" -ne "$PROCESSES" ]; then
    echo "$distinct values in $PROCESSES processes: ${values[*]}"
  else
    echo ok
  fi
}

for dll in "${dlls[@]}"; do
  pdb=$bin/${dll%.dll}.pdb
  [ -f "$bin/$dll" ] && [ -f "$pdb" ] || { fail "$dll or its PDB is missing from $bin"; continue; }
  at=$(rva "$pdb" "$guard") || { fail "$dll: no address for $guard"; continue; }
  seed=$(rva "$pdb" ky_seed_stack_guard) || { fail "$dll: no address for ky_seed_stack_guard"; continue; }
  check "$dll: the guard at $at seeded, different in each of $PROCESSES processes" \
    "$(seeded "$bin" "$dll" "$at")" ok

  # The copy whose seed returns at once, beside the DLLs it imports.
  copy=$work/unseeded-${dll%.dll}
  mkdir -p "$copy"
  cp "$bin"/*.dll "$bin/$host" "$copy/"
  /usr/bin/python3 - "$copy/$dll" "$seed" <<'EOF'
import sys
import pefile
path, rva = sys.argv[1], int(sys.argv[2], 16)
data = bytearray(open(path, "rb").read())
data[pefile.PE(data=bytes(data), fast_load=True).get_offset_from_rva(rva)] = 0xC3  # ret
open(path, "wb").write(data)
EOF
  expect "$dll with ky_seed_stack_guard starting with ret: the check fails, every guard unseeded" \
    "^unseeded \($UNSEEDED\) in $PROCESSES of $PROCESSES processes$" "$(seeded "$copy" "$dll" "$at")"
done
finish
