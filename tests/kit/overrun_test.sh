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
failed=0
run() {  # exe bytes -> "status|output"
  local out status
  out=$(cd "$KY_WIN32_BIN" && timeout 120 wine "$1" "$2" 2>/dev/null)
  status=$?
  echo "$status|$(tr -d '\r' <<<"$out" | grep -E '^(HIJACKED|returned normally|STOPPED)' | head -n1)"
}
expect() {  # what got want
  if [[ $2 == $3 ]]; then echo "PASS $1 ($2)"; else echo "FAIL $1: got '$2', want '$3'"; failed=1; fi
}
expect "guarded, no overrun: returns" "$(run overrun_host.exe 0)" "0|returned normally"
expect "unguarded, overrun: returns into the overwritten address" \
  "$(run overrun_host_unguarded.exe 64)" "3|HIJACKED*"
# c000001d: STATUS_ILLEGAL_INSTRUCTION, the guard's trap.
expect "guarded, overrun: stopped by the guard" "$(run overrun_host.exe 64)" "29|STOPPED: exception c000001d"
exit $failed
