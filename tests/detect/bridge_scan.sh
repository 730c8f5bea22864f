#!/usr/bin/env bash
# COM1..COM16 probed at once from a 64-bit host (bridge_host64.exe scan),
# one thread and so one kybridge32.exe per port, in the 64-bit prefix. Each
# port has its own device (a kind 1 or kind 2 reader, a short answer, a
# silent device) or nothing at all, and each must give its own code.
# Environment from ky_add_wine_test: WINEPREFIX, KY_WIN32_BIN, KY_WIN64_BIN,
# KY_NATIVE_BIN. Takes all sixteen COM numbers of the prefix.
set -euo pipefail
: "${WINEPREFIX:?}" "${KY_WIN32_BIN:?}" "${KY_WIN64_BIN:?}" "${KY_NATIVE_BIN:?}"
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"
peers_work

# Wine's own mount manager links com1 to the machine's /dev/ttyS0 whenever
# the prefix's server starts, so COM1 is probed with the others but what it
# gives is not checked; the rest of the test's COM numbers (KY_COM_PORTS)
# are COM2..COM16, each with its device.
ports=()
for n in ${KY_COM_PORTS:?}; do [ "$n" = 1 ] || ports+=("$n"); done
at_exit 'for n in "${ports[@]}"; do rm -f "$WINEPREFIX/dosdevices/com$n"; done'
modes=(kind1 kind2 silent short none)
declare -A code=([kind1]=0x01 [kind2]=0x02 [silent]=0x00 [short]=0x00 [none]=0xFF)
expected=(-)
for n in "${ports[@]}"; do
  mode=${modes[$(((n - 2) % ${#modes[@]}))]}
  link=$WINEPREFIX/dosdevices/com$n
  if [ "$mode" = none ]; then
    if [ -e "$link" ] || [ -L "$link" ]; then
      echo "FAIL $link exists; COM$n must have nothing behind it" >&2
      exit 1
    fi
  else
    start_sim "com$n" "$mode" --link "$link"
  fi
  expected+=("${code[$mode]}")
  echo "COM$n: $mode, expected ${code[$mode]}"
done

mkdir "$work/kit"
cp "$KY_WIN64_BIN"/{Morbel64.dll,bridge_host64.exe} "$KY_WIN32_BIN"/{Morbel.dll,kybridge32.exe} "$work/kit"/
rc=0
wine_run 120 "$work/scan.out" "$work/kit/bridge_host64.exe" scan "${expected[@]}" || rc=$?
cat "$work/scan.out"
check "bridge_host64.exe scan exit status" "$rc" 0
finish
