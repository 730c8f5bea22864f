#!/usr/bin/env bash
# Reader detection on simulated serial lines: a kind 1 reader, a kind 2
# reader, a silent device and a port with nothing behind it, probed at once
# by morbel-scan, natively through libMorbel.so and, when Wine and the cross
# build are there, through Morbel.dll under Wine.
#   tools/demo-detect.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
native=${1:?usage: demo-detect.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR}
win32=${2:-}
peers_bin=$native/bin
scan=$native/bin/morbel-scan
for f in "$peers_bin/reader-sim" "$scan"; do
  [ -x "$f" ] || { echo "demo-detect: $f is missing; build the native tree first" >&2; exit 1; }
done

# shellcheck source=harness.sh
. "$(dirname "$0")/harness.sh"

# What each device saw, one line per frame, indented.
show_frames() {
  for name in "$@"; do
    sed -n "s/^frame /  $name saw /p" "$work/$name.log"
  done
}
# A demo that shows a wrong answer is a failed demo: check COMn's code.
failed=0
expect_code() {  # OUTPUT PORT CODE
  local got
  got=$(awk -v p="COM$2" '$1==p {print $(NF-2)}' <<<"$1" | tr -d '()')
  [ "$got" = "$3" ] && return 0
  echo "demo-detect: FAIL COM$2 gave '$got', expected $3" >&2
  failed=1
}
words() {
  cat <<'TEXT'
   kind 1 reader  - answered probe A (8 zero bytes, 9600 8E1) with 9 bytes
   kind 2 reader  - answered probe B (10 02 96 .. 96 10 03, 38400 8N1) with 10 02 .. 10 03
   no reader      - the port was set up, both probes went out, nothing fitting came back
   no such port   - the port could not be opened
TEXT
}

echo "== Reader detection through the native libMorbel.so"
export MORBEL_COM1 MORBEL_COM2 MORBEL_COM3 MORBEL_COM4
start_sim native-com1 kind1; MORBEL_COM1=$pty
start_sim native-com2 kind2; MORBEL_COM2=$pty
start_sim native-com3 silent; MORBEL_COM3=$pty
MORBEL_COM4=/nonexistent/com4
echo "   COM1: simulated kind 1 reader ($MORBEL_COM1), COM2: kind 2 reader ($MORBEL_COM2),"
echo "   COM3: a device that never answers ($MORBEL_COM3), COM4: nothing"
out=$("$scan" 1 2 3 4)
sed 's/^/  /' <<<"$out"
expect_code "$out" 1 0x01; expect_code "$out" 2 0x02; expect_code "$out" 3 0x00; expect_code "$out" 4 0xFF
stop_peers
echo "-- on the lines:"
show_frames native-com1 native-com2 native-com3
words

if [ -n "$win32" ] && [ -f "$win32/bin/morbel-scan.exe" ] && [ -f "$win32/bin/Morbel.dll" ] && command -v wine >/dev/null; then
  wine_prefix "${WINEPREFIX:-$native/wineprefix-demo}"
  wine_session
  at_exit wine_session_end
  # COM5..COM8 of the demos' own prefix (never the tests'): links to the
  # simulators' ptys, and none for COM8.
  dev=$WINEPREFIX/dosdevices
  rm -f "$dev/com8"
  echo
  echo "== Reader detection through Morbel.dll under Wine"
  start_sim wine-com5 kind1 --link "$dev/com5"
  start_sim wine-com6 kind2 --link "$dev/com6"
  start_sim wine-com7 silent --link "$dev/com7"
  echo "   COM5: kind 1 reader, COM6: kind 2 reader, COM7: silent device ($dev/comN -> pty), COM8: nothing"
  wine_run 120 "$work/wine-scan.out" "$win32/bin/morbel-scan.exe" 5 6 7 8 || true
  out=$(cat "$work/wine-scan.out")
  sed 's/^/  /' <<<"$out"
  expect_code "$out" 5 0x01; expect_code "$out" 6 0x02; expect_code "$out" 7 0x00; expect_code "$out" 8 0xFF
  stop_peers
  echo "-- on the lines:"
  show_frames wine-com5 wine-com6 wine-com7
else
  echo
  echo "== (no Wine or no cross build: the Windows detection is skipped)"
fi
exit $failed
