#!/usr/bin/env bash
# The stack guard at work, under Wine: overrun_host.exe overwrites its own
# return address. Built like the DLLs it must be stopped inside the guard
# (its illegal-instruction trap, which the host reports) and never return
# into the overwritten address; built without the guard, the same overrun
# does return there, which shows that the test overruns what it claims to.
# Environment from ky_add_wine_test: WINEPREFIX, KY_WIN32_BIN.
set -uo pipefail
: "${WINEPREFIX:?}" "${KY_WIN32_BIN:?}"
unset DISPLAY
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"
peers_work
run() {  # exe bytes -> "status|output"
  local rc=0
  (cd "$KY_WIN32_BIN" && wine_run 120 "$work/run.out" "$1" "$2") || rc=$?
  echo "$rc|$(grep -E '^(HIJACKED|returned normally|STOPPED)' "$work/run.out" | head -n1)"
}
check "guarded, no overrun: returns" "$(run overrun_host.exe 0)" "0|returned normally"
check "unguarded, overrun: returns into the overwritten address" \
  "$(run overrun_host_unguarded.exe 64)" "3|HIJACKED: returned into the overwritten address"
# c000001d: STATUS_ILLEGAL_INSTRUCTION, the guard's trap.
check "guarded, overrun: stopped by the guard" "$(run overrun_host.exe 64)" "29|STOPPED: exception c000001d"
finish
