#!/usr/bin/env bash
# The guide's "Trying an integration" sequence (doc/INTEGRATION.md, section
# 7), run as written from a copy of the kit: the commands are read from the
# guide's own sh block, so the test follows the guide. Only what belongs to
# this machine is put in: the port dc-sim really took for the guide's
# example port, a data file of the guide's size and record count for
# /tmp/data.txt, and a fresh ~/.wine under a scratch HOME.
#   guide_sequence.sh KIT_DIR WORK_DIR
# Then: the upload returned 0, the example's probe of COM5 and morbel-scan's
# probe of COM5 after it both found the kind 1 reader, and dc-sim verified
# the signature and received the file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)  # the script's folder; it changes into the kit
kit=$(cd "${1:?KIT_DIR}" && pwd)
work=${2:?WORK_DIR}
rm -rf "$work" && mkdir -p "$work/home" && work=$(cd "$work" && pwd)
unset DISPLAY
export HOME=$work/home
# shellcheck source=../../tools/harness.sh
. "$here/../../tools/harness.sh"

block=$(awk '/^## 7\./ {s = 1} s && /^```sh/ {b = 1; next} b && /^```/ {exit} b' "$kit/doc/INTEGRATION.md")
[ -n "$block" ] || { echo "FAIL no sh block in section 7 of the guide"; exit 1; }
guide_port=$(grep -o 'listening on 127\.0\.0\.1:[0-9]*' <<<"$block" | head -1 | sed 's/.*://')
[ -n "$guide_port" ] || { echo "FAIL the guide's block shows no dc-sim port"; exit 1; }
commands=$(sed -e 's/^[[:space:]]*#.*$//' -e 's/[[:space:]]\{2,\}#.*$//' <<<"$block" | grep -v '^[[:space:]]*$')
echo "--- the guide's commands"
echo "$commands"

pids=()
stop_steps() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}
at_exit stop_steps
at_exit wine_session_end
at_exit 'rm -rf "$work/home"'

cp -a "$kit" "$work/kit"
cd "$work/kit"
# A host developer's machine has a Wine prefix already, and its session runs.
wine_prefix "$HOME/.wine"
wine_session

# 66 bytes in 3 records, as the guide's command line says.
printf '%s\n' A0001,20261218,000120,ONE A0002,20261218,000340,TWO A0003,THREE,9 >"$work/data.txt"
[ "$(stat -c %s "$work/data.txt")" = 66 ] || { echo "FAIL the data file is not 66 bytes"; exit 1; }

printf -v home_word '%q/' "$HOME"
port=
n=0
out=
while IFS= read -r line; do
  n=$((n + 1))
  # The shell would give ~/ as one word: so does the escaped HOME, blanks
  # and all. The guide's data file path stands in single quotes.
  line=${line//"~/"/$home_word}
  line=${line//\/tmp\/data.txt/$work\/data.txt}
  [ -n "$port" ] && line=${line//$guide_port/$port}
  echo "+ $line"
  case $line in
    linux/dc-sim* | linux/reader-sim*)
      log=$work/step$n.log
      # exec, so the pid is the peer's own and the clean-up ends it.
      eval "exec $line" >"$log" 2>&1 &
      pids+=($!)
      for _ in $(seq 100); do grep -qE 'listening on|^pty ' "$log" && break; sleep 0.05; done
      grep -qE 'listening on|^pty ' "$log" || { echo "FAIL step $n did not start"; cat "$log"; exit 1; }
      case $line in linux/dc-sim*)
        port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
        dclog=$log ;;
      esac
      ;;
    *)
      # Into a file, never a pipe, and with a time limit that says which
      # step it stopped.
      rc=0
      timeout -k 10 120 bash -c "$line" </dev/null >"$work/step$n.raw" 2>&1 || rc=$?
      step=$(tr -d '\r' <"$work/step$n.raw")
      echo "$step"
      [ $rc -ne 124 ] || { echo "FAIL step $n did not end within 120 s"; exit 1; }
      [ $rc -eq 0 ] || { echo "FAIL step $n failed (exit status $rc)"; exit 1; }
      out+=$step$'\n'
      ;;
  esac
done <<<"$commands"

expect "the upload returned 0" '^example: kyUploadData\(.*\) = 0: ' "$out"
expect "the example found the kind 1 reader on COM5" '^example: fnMorbel\(COM5\) = 0x01: ' "$out"
expect "morbel-scan found it again" '^COM5 +kind 1 reader +\(0x01\)' "$out"
expect_dc_received 66 "$dclog"
finish
