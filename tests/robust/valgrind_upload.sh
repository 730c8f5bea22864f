#!/usr/bin/env bash
# upload_host (libTarvex.so and the stand-ins) under valgrind's memcheck,
# against dc-sim, on the success path and the failures of the upload table
# that reach this run (upload_failure_rows valgrind). Fails on any
# memcheck error (a definite or indirect leak, a read of unset memory, bytes
# handed to send() that were never written) and on any descriptor that the
# process opened and still holds at exit (a data file, the link's socket).
#   valgrind_upload.sh VALGRIND UPLOAD_HOST NATIVE_BIN UPLOAD_FAILURE_ROWS
set -euo pipefail
valgrind=${1:?usage: valgrind_upload.sh VALGRIND UPLOAD_HOST NATIVE_BIN UPLOAD_FAILURE_ROWS}
host=${2:?}
peers_bin=${3:?}
rows=${4:?}
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"
peers_work

head -c 70000 /dev/urandom >"$work/data.bin"
printf '\x1a\r\n' >>"$work/data.bin"

# run NAME EXPECTED_RESULT FILE SIZE [VAR=VALUE ...] [-- DC_SIM_OPTIONS...]
run() {
  local name=$1 expected=$2 file=$3 size=$4
  shift 4
  local env=() dcopts=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do env+=("$1"); shift; done
  [ "${1:-}" = "--" ] && { shift; dcopts=("$@"); }

  start_dc_sim dc --once "${dcopts[@]}" || { fail "$name: dc-sim did not start"; return; }

  local rc=0
  env LUMBRA_SIM_PORT="$dc_port" LUMBRA_SIM_QUIET=1 READER_SIM_CLOCK=20240229235958 "${env[@]}" \
    "$valgrind" -q --leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=99 \
    --track-fds=yes --log-file="$work/vg.log" "$host" "$file" "$size" 1 >"$work/out.txt" 2>&1 || rc=$?
  stop_peer "$dc_pid"

  # Descriptors open at exit that were not inherited: valgrind lists each as
  # "Open ..." followed by where it was opened, or by "<inherited from parent>".
  local opened
  opened=$(awk '/Open (file descriptor|AF_)/ {pending=$0; next}
                pending != "" { if ($0 !~ /inherited from parent/) print pending; pending="" }' "$work/vg.log")
  local result
  result=$(sed -n 's/^result=//p' "$work/out.txt")
  if [ "$rc" -ne 0 ] || [ "$result" != "$expected" ] || [ -n "$opened" ]; then
    fail "$name: exit $rc, result=${result:-none} (want $expected)"
    [ -n "$opened" ] && echo "  left open at exit: $opened"
    sed 's/^/  valgrind: /' "$work/vg.log"
    sed 's/^/  host: /' "$work/out.txt"
  else
    pass "$name: result=$result, no memcheck error, no descriptor left open"
  fi
}

run "success" 0 "$work/data.bin" 70003

# One failure a line: name|code|file|size|dc|env|dc options. Read on fd 3,
# so that nothing run in the loop can eat the rows.
table=$("$rows" valgrind)
while IFS='|' read -r -u 3 name code file size dc env dcopts; do
  case $file in
    bytes:*) path=$work/row.bin; head -c "${file#bytes:}" /dev/urandom >"$path" ;;
    missing) path=$work/missing.bin ;;
    *) fail "$name: no data file of the kind '$file' here"; continue ;;
  esac
  if [ "$dc" != dc ]; then
    fail "$name: this run always starts dc-sim"; continue
  fi
  # shellcheck disable=SC2086 # env and dcopts are space-separated lists
  run "$name" "$code" "$path" "$size" $env -- $dcopts
  row
done 3<<<"$table"
rows_ran "the failure table under valgrind" "$(grep -c . <<<"$table")"

finish
