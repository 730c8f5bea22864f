#!/usr/bin/env bash
# Morbel.dll under Wine, driven by morbel_host.exe.
#   wine_probe.sh [--bridge] ...
#       --bridge: Morbel64.dll instead, driven by the 64-bit
#       bridge_host64.exe of $KY_WIN64_BIN, in an install laid out in a
#       scratch folder (the 64-bit DLLs with kybridge32.exe, the 32-bit DLLs
#       beside them); probes only, in the 64-bit prefix only.
#   wine_probe.sh abi
#       fnMorbel by name and ordinal 1, stdcall, refused port numbers.
#   wine_probe.sh probe MODE EXPECTED PROBE_B
#       COM<N>, the test's COM number, is reader-sim in MODE (kind1, kind2,
#       short, late, stale, silent) through $WINEPREFIX/dosdevices/com<N>, or,
#       for MODE "none", has no entry at all. The probe must return EXPECTED
#       (e.g. 0x02), and the device must have seen probe B at 38400 baud
#       exactly when PROBE_B is "yes".
#   wine_probe.sh probe MODE EXPECTED PROBE_B K
#       The same, probing COM<N> 1 + K times in one process
#       (morbel_handles_host.exe): every result EXPECTED, no handle left.
# Environment from ky_add_wine_test: WINEPREFIX, KY_WIN32_BIN, KY_NATIVE_BIN,
# KY_COM_PORTS (the one COM number, N). Each test uses its own, so tests can
# share the prefix in parallel.
set -euo pipefail
: "${WINEPREFIX:?}" "${KY_WIN32_BIN:?}" "${KY_NATIVE_BIN:?}"
host="$KY_WIN32_BIN/morbel_host.exe"
bridge=
if [ "${1:-}" = --bridge ]; then
  bridge=yes
  shift
fi
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"
peers_work

if [ "${1:-}" = abi ] && [ -z "$bridge" ]; then
  wine_show 120 "$host" abi
  exit
fi

[ "${1:-}" = probe ] && { [ $# -eq 4 ] || [ $# -eq 5 ]; } ||
  { echo "usage: $0 abi | probe MODE EXPECTED PROBE_B [K]" >&2; exit 2; }
port=$(com_port) mode=$2 expected=$3 probe_b=$4
probe=(probe "$port")
[ $# -eq 5 ] && [ -z "$bridge" ] && { host="$KY_WIN32_BIN/morbel_handles_host.exe"; probe=("$port" "$5"); }
link="$WINEPREFIX/dosdevices/com$port"
if [ -n "$bridge" ]; then
  mkdir "$work/kit"
  cp "${KY_WIN64_BIN:?}"/{Morbel64.dll,bridge_host64.exe} "$KY_WIN32_BIN"/{Morbel.dll,kybridge32.exe} "$work/kit"/
  host=$work/kit/bridge_host64.exe
fi
sim_pid=

if [ "$mode" = none ]; then
  if [ -e "$link" ] || [ -L "$link" ]; then
    echo "FAIL $link exists; this test needs a COM port with nothing behind it" >&2
    exit 1
  fi
else
  start_sim reader-sim "$mode" --link "$link"
  log=$work/reader-sim.log
fi

rc=0
wine_run 120 "$work/probe.out" "$host" "${probe[@]}" || rc=$?
out=$(cat "$work/probe.out")
echo "$out"
[ $rc -eq 0 ] || { echo "FAIL $(basename "$host") failed (exit status $rc)"; exit 1; }
check "COM$port ($mode)" "$(sed -n 's/^result //p' <<<"$out")" "$expected"

if [ -n "$sim_pid" ]; then
  stop_peer "$sim_pid"
  echo "--- reader-sim"; cat "$log"
  if grep -q '^frame baud=38400 .*crtscts=on: 10 02 96 00 00 00 00 00 00 00 96 10 03$' "$log"; then seen=yes; else seen=no; fi
  check "probe B at 38400 seen" "$seen" "$probe_b"
  expect "probe A arrived at 9600 8-1 with CTS/RTS" \
    '^frame baud=9600 data=8 .*stop=1 crtscts=on: 00 00 00 00 00 00 00 00$' "$(cat "$log")"
fi
finish
