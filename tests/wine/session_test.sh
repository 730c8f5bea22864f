#!/usr/bin/env bash
# The prefix's session as the fixture started it (wine-env.sh setup): its
# server and services run, and they write into $WINEPREFIX/session.log, not
# into the output of whichever test happened to start them. Were it so, a
# test's output would stay open until every other test of the prefix had
# ended, and that test would hang (ctest reads its output to the end). And
# no Windows program of the prefix writes into a pipe. The desktop
# (explorer.exe) is held to the second rule only: a test's program may start
# it again, and it then keeps that program's output, which is a file (a file
# holds no reader up; a pipe does).
# Environment from ky_add_wine_test: WINEPREFIX.
set -euo pipefail
: "${WINEPREFIX:?}"
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"

# "PID NAME" of every Windows process and wineserver of this prefix.
processes() {
  local p name environment
  for p in /proc/[0-9]*; do
    # Not through a pipe: grep -q leaving early would end tr with SIGPIPE,
    # which pipefail takes for no match.
    environment=$({ tr '\0' '\n' <"$p/environ"; } 2>/dev/null) || continue
    grep -qxF "WINEPREFIX=$WINEPREFIX" <<<"$environment" || continue
    name=$({ tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null) || continue
    case $name in
      [A-Za-z]:\\*) name=${name%% *}; echo "${p#/proc/} ${name##*\\}" ;;
      */wineserver*) echo "${p#/proc/} wineserver" ;;
    esac
  done
}
list=$(processes)
echo "$list"
for want in wineserver services.exe; do
  expect "$want runs" "^[0-9]+ $want$" "$list"
done
while read -r pid name; do
  [ -n "$pid" ] || continue
  for fd in 1 2; do
    target=$(readlink "/proc/$pid/fd/$fd" 2>/dev/null) || continue
    case $name in
      wineserver | services.exe | winedevice.exe | plugplay.exe | svchost.exe | rpcss.exe)
        case $target in
          /dev/null | "$WINEPREFIX/session.log" | "$WINEPREFIX/session.log.1") ;;
          *) fail "$name ($pid) writes its descriptor $fd into $target, not the session's log" ;;
        esac ;;
      *) [[ $target != pipe:* ]] || fail "$name ($pid) writes its descriptor $fd into a pipe" ;;
    esac
  done
done <<<"$list"
[ "$status" -ne 0 ] || pass "no process of the session holds a test's output"
finish
