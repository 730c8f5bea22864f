#!/usr/bin/env bash
# The stack guard at work, under Wine. overrun_host.exe overwrites its own
# return address in a child process that has a vectored handler for every
# exception, as a host that catches everything would; it prints the child's
# exit code. Built like the DLLs, the child must end inside the guard with
# no handler seeing it and never return into the overwritten address; built
# without the guard, the same overrun does return there, which shows that
# the test overruns what it claims to. Then the checked calls past their
# destinations (checked_host.exe). Last, the DLLs' start-up under
# +loaddll: the guard's seed loads no library.
# Environment from ky_add_wine_test: WINEPREFIX, KY_WIN32_BIN.
set -uo pipefail
: "${WINEPREFIX:?}" "${KY_WIN32_BIN:?}"
unset DISPLAY
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"
peers_work
run() {  # exe bytes -> "output lines, joined by |" (the Wine log is in $work/out too)
  (cd "$KY_WIN32_BIN" && wine_run 120 "$work/out" "$1" "$2") || true
  grep -E '^(HIJACKED|CAUGHT|returned normally|child exit code)' "$work/out" | paste -sd'|'
}
check "guarded, no overrun: returns" "$(run overrun_host.exe 0)" "returned normally|child exit code 00000000"
check "unguarded, overrun: returns into the overwritten address" \
  "$(run overrun_host_unguarded.exe 64)" "HIJACKED: returned into the overwritten address|child exit code 00000003"
# Where kernel32 has RaiseFailFastException the guard ends the process
# through it. Windows then exits with the record's code, c0000409; Wine 8
# has only a stub of it, which exits with STATUS_FAIL_FAST_EXCEPTION
# (c0000602) and says so in its log.
got=$(WINEDEBUG=fixme+seh run overrun_host.exe 64)
expect "guarded, overrun: ended through RaiseFailFastException, no handler called" \
  '^child exit code c0000(409|602)$' "$got"
if [[ $got == *c0000602 ]]; then
  expect "Wine's RaiseFailFastException stub was called" 'RaiseFailFastException' "$(cat "$work/out")"
fi
# Windows XP has no RaiseFailFastException: TerminateProcess, the same code.
check "guarded, overrun, XP's path: TerminateProcess, no handler called" \
  "$(run overrun_host_xp.exe 64)" "child exit code c0000409"

# The checked calls that _FORTIFY_SOURCE makes (runtime/win32/checked/):
# within their destinations the plain calls' results, one byte past each
# ends its process (checked_host.exe prints a line per case).
rc=0
(cd "$KY_WIN32_BIN" && wine_run 120 "$work/checked" checked_host.exe) || rc=$?
expect "the checked calls: within, the plain results; past, each child ended inside the check" \
  '^checked_host: [1-9][0-9]* checks, 0 failed$' "$(cat "$work/checked")"
[ "$rc" -eq 0 ] || { fail "checked_host.exe exited with $rc:"; sed 's/^/    /' "$work/checked"; }

# Loading the DLLs loads nothing beyond what they and the host import (and
# what Wine's own DLLs bring into every process, advapi32.dll among them):
# in particular no crypto provider, which
# the toolchain's guard loaded to seed itself, under the loader lock.
dlls=(Tarvex.dll Lumbra.dll Reader.dll SHA.dll Morbel.dll)
(cd "$KY_WIN32_BIN" && WINEDEBUG=+loaddll wine_run 120 "$work/loaddll" soak_host.exe cycles 2 Tarvex.dll Morbel.dll) ||
  true
thread=$(grep -m1 'Loaded L"[^"]*soak_host\.exe"' "$work/loaddll" | cut -d: -f1)
loaded=$(grep "^$thread:" "$work/loaddll" | grep -o 'Loaded L"[^"]*"' | sed 's/.*\\//; s/"$//' |
  tr 'A-Z' 'a-z' | sort -u)
allowed=$({ printf '%s\n' "${dlls[@]}" soak_host.exe kernelbase.dll ucrtbase.dll sechost.dll zlib1.dll \
  win32u.dll imm32.dll gdi32.dll version.dll advapi32.dll
  for pe in soak_host.exe "${dlls[@]}"; do
    LC_ALL=C /usr/bin/python3 "$(dirname "$0")/../../tools/pe-audit.py" --list "$KY_WIN32_BIN/$pe" |
      awk '$1 == "import" {print $2}'
  done; } | tr 'A-Z' 'a-z' | sort -u)
grep -qx tarvex.dll <<<"$loaded" && grep -qx morbel.dll <<<"$loaded" ||
  fail "+loaddll shows no load of Tarvex.dll and Morbel.dll"
extra=$(comm -23 <(echo "$loaded") <(echo "$allowed") | paste -sd' ')
check "the DLLs' start-up loads nothing beyond the imports" "${extra:-nothing more}" "nothing more"
finish
