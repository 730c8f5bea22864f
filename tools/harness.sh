# The scripts' harness: their checks, the simulated peers, the Wine settings,
# prefix and session, and the zh_TW locale. Sourced by every script of the
# project that checks a result, starts a peer or runs Wine; none of them
# writes these for itself. Sourcing it sets an EXIT trap (see at_exit).
#
# Checks. Each prints one PASS or FAIL line; a FAIL sets $status to 1 and
# returns 0, so that a script under set -e goes on to its other checks.
#   pass WHAT / fail WHAT
#   check WHAT GOT WANT [LOG]      GOT is WANT; a miss shows both (a diff when
#                                  either has several lines), then LOG
#   expect WHAT ERE TEXT           a line of TEXT matches the regular expression
#   expect_dc_received SIZE LOG    dc-sim's LOG (a file) shows a signed upload
#                                  of SIZE bytes in 3 records, received whole
#   dc_uploads N [LOG]             dc-sim verified N signed headers
#                                  (LOG defaults to $work/dc-sim.log)
#   wait_for ERE FILE              waits (10 s at most) for a line of FILE
#                                  matching ERE; stops the script if none comes
#   skip WHY                       this run cannot check something here
#   row                            one row of the table a loop is on ran (at
#                                  the row's end, after its checks)
#   rows_ran WHAT [N]              after the loop: a FAIL when no row ran (a
#                                  table that came out empty checks nothing),
#                                  or when N is given and another number did;
#                                  the next loop counts from 0
#   finish                         exits: 1 after a FAIL, else 77 (ctest's
#                                  SKIP_RETURN_CODE) after a skip, else 0
#
# Peers. A peer is ready when the file it was asked to write appears, never
# when its log says so (as for the C++ tests, tests/support/peers.h).
#   start_dc_sim NAME [dc-sim options]   dc-sim on a free port of 127.0.0.1;
#                                        sets $dc_port and $dc_pid
#   start_sim NAME MODE [options]        reader-sim on a pty; sets $pty and
#                                        $sim_pid. A --link it was given is
#                                        removed when the peer is stopped.
#   start_upload_peers MODE [options]    both: dc-sim as dc-sim, then
#                                        reader-sim MODE as reader-sim
#   stop_peer PID / stop_peers           ends one peer / every peer
#   write_data_file PATH                 the 66-byte file of 3 records that
#                                        the guide's examples upload
#   at_exit COMMAND...                   runs COMMAND on exit, after the peers
#                                        are stopped
# None of these in $(...): the pids must stay in this shell's list.
# $peers_bin is the native build's bin/ (dc-sim, reader-sim), by default
# $KY_NATIVE_BIN. Each peer's log is $work/NAME.log; $work is the caller's
# folder if it set one before sourcing this file, else a scratch folder made
# on first use (peers_work) and removed on exit.
#
# Wine.
#   wine_prefix PREFIX [WRAPPER...]   exports WINEPREFIX=PREFIX and creates the
#                                     prefix if it is not there (wineboot run
#                                     through WRAPPER, e.g. a locale)
#   wine_session [WRAPPER...]         starts the prefix's server, services
#                                     and desktop for good, their output
#                                     into $WINEPREFIX/session.log; see below
#   wine_session_end                  stops them
#   com_port [N]                      the N-th (1st) COM number of the test,
#                                     from KY_COM_PORTS, which
#                                     ky_add_wine_test sets from its PORTS;
#                                     stops the script when there is none
#   wine_run SECONDS OUT PROGRAM ARGS...
#                                     PROGRAM under Wine, its output (both
#                                     streams, without CRs) in the file OUT;
#                                     ended after SECONDS with a FAIL line
#                                     that shows where it stopped. Returns
#                                     PROGRAM's status (124 when ended).
#   wine_show SECONDS PROGRAM ARGS... the same into a scratch file, then
#                                     printed
# The first Wine program of a session starts the server and the services
# (services.exe, winedevice.exe, plugplay.exe, ...), which take its standard
# error with them and keep it open while the session lasts: a pipe or a
# ctest output there never sees its end while any other program uses the
# prefix. So a script starts the session itself before its first program,
# and Wine's output goes to files, never into a pipe.
#
# Locale.
#   zh_tw_locale    makes LANG=zh_TW.UTF-8 usable for Wine's processes (code
#                   page 950, Unix names in UTF-8): the system's, else one
#                   built in $work/locale (LOCPATH). Stops the script, saying
#                   why, when it cannot be made.

# The Wine settings of every prefix of this project. cmake/KyTesting.cmake
# reads these lines for the Wine tests' environment: keep each one
# "export NAME=value", without quotes. A prefix is 32-bit unless the caller
# asked for the 64-bit one (WINEARCH=win64, where the 32-bit programs run
# under WoW64): Wine refuses a prefix of the other kind.
export WINEARCH=${WINEARCH:-win32}
export WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=

# --- checks ------------------------------------------------------------------
status=0
harness_skipped=

pass() { echo "PASS $*"; }
fail() {
  echo "FAIL $*"
  status=1
}

check() {
  if [ "$2" == "$3" ]; then
    pass "$1"
    return 0
  fi
  fail "$1"
  if [[ "$2$3" == *$'\n'* ]]; then
    diff <(echo "$3") <(echo "$2") | sed -n 's/^< /    want: /p; s/^> /    got:  /p'
  else
    echo "    got:  $2"
    echo "    want: $3"
  fi
  if [ -n "${4:-}" ]; then sed 's/^/    log: /' "$4"; fi
  return 0
}

expect() {
  if grep -qE -- "$2" <<<"$3"; then
    pass "$1"
  else
    fail "$1 (no line matching: $2)"
    [[ "$3" == *$'\n'* ]] || echo "    got:  $3"
  fi
}

harness_rows=0
row() { harness_rows=$((harness_rows + 1)); }
rows_ran() {
  local ran=$harness_rows
  harness_rows=0
  if [ "$ran" -eq 0 ]; then
    fail "$1: the table has no rows, so nothing was checked"
  elif [ -n "${2:-}" ] && [ "$ran" -ne "$2" ]; then
    fail "$1: $ran of the table's $2 rows ran"
  else
    pass "$1: $ran rows"
  fi
}

expect_dc_received() {
  local log
  log=$(cat "$2")
  expect "dc-sim verified the signature" "header: .* rs=3 sz=$1 signature OK" "$log"
  expect "dc-sim received the whole file" "file: $1 bytes" "$log"
}

dc_uploads() {
  local got
  got=$(grep -c 'signature OK' "${2:-$work/dc-sim.log}" || true)
  check "dc-sim verified $1 signed headers" "$got" "$1"
}

wait_for() {
  local _
  for _ in $(seq 200); do
    grep -qE -- "$1" "$2" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "no line matching '$1' in $2"
  cat "$2"
  exit 1
}

skip() {
  echo "SKIP $*"
  harness_skipped=1
}

finish() {
  [ "$status" -eq 0 ] || exit 1
  [ -z "$harness_skipped" ] || exit 77
  exit 0
}

# --- peers -------------------------------------------------------------------
peers_bin=${peers_bin:-${KY_NATIVE_BIN:-}}
peer_pids=()
declare -gA peer_links=()
peers_exit_commands=()
peers_own_work=

peers_work() {
  if [ -z "${work:-}" ]; then
    work=$(mktemp -d)
    peers_own_work=$work
  fi
}

# peers_unlink PID: removes the pty link the peer was started with.
peers_unlink() {
  local link=${peer_links[$1]:-}
  if [ -n "$link" ] && [ -L "$link" ]; then rm -f "$link"; fi
  unset "peer_links[$1]"
}

stop_peer() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  peers_unlink "$1"
  local left=() p
  for p in "${peer_pids[@]}"; do [ "$p" = "$1" ] || left+=("$p"); done
  peer_pids=("${left[@]}")
}

stop_peers() {
  local p
  for p in "${peer_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${peer_pids[@]}"; do
    wait "$p" 2>/dev/null || true
    peers_unlink "$p"
  done
  peer_pids=()
}

at_exit() { peers_exit_commands+=("$*"); }

peers_on_exit() {
  local c
  stop_peers
  for c in "${peers_exit_commands[@]}"; do eval "$c" || true; done
  [ -z "$peers_own_work" ] || rm -rf "$peers_own_work"
}
trap peers_on_exit EXIT

# peers_ready FILE PID NAME: waits (10 s at most) for FILE, which the peer
# writes once it is ready; fails with its log if it ends or never gets there.
peers_ready() {
  local _
  for _ in $(seq 200); do
    [ -s "$1" ] && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$1" ] && return 0
  echo "FAIL $3 did not start; its log:" >&2
  cat "$work/$3.log" >&2
  return 1
}

# peers_start NAME READY_OPTION PROGRAM ARGS...: PROGRAM ARGS READY_OPTION
# FILE in the background, logging to $work/NAME.log; once it is ready, the
# first line of FILE is in $peer_ready and its pid in $peer_pid.
peers_start() {
  local name=$1 option=$2
  shift 2
  peers_work
  rm -f "$work/$name.ready"
  "$@" "$option" "$work/$name.ready" >"$work/$name.log" 2>&1 &
  peer_pid=$!
  peer_pids+=("$peer_pid")
  peers_ready "$work/$name.ready" "$peer_pid" "$name" || return 1
  peer_ready=$(head -n1 "$work/$name.ready")
}

start_dc_sim() {
  local name=$1
  shift
  peers_start "$name" --port-file "${peers_bin:?peers_bin names the native bin/}/dc-sim" --port 0 "$@" || return 1
  dc_pid=$peer_pid dc_port=$peer_ready
}

start_sim() {
  local name=$1 link= a prev=
  shift
  for a in "$@"; do
    [ "$prev" != --link ] || link=$a
    prev=$a
  done
  peers_start "$name" --pty-file "${peers_bin:?peers_bin names the native bin/}/reader-sim" "$@" || return 1
  sim_pid=$peer_pid pty=$peer_ready
  [ -z "$link" ] || peer_links[$sim_pid]=$link
}

start_upload_peers() {
  start_dc_sim dc-sim || return 1
  start_sim reader-sim "$@" || return 1
}

write_data_file() {
  printf 'A0001,20261218,000120\nA0002,20261218,000340\nA0003,20261218,001000\n' >"$1"
}

# --- Wine --------------------------------------------------------------------
wine_prefix() {
  export WINEPREFIX=$1
  shift
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$@" wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  [ -f "$WINEPREFIX/system.reg" ] || { echo "FAIL the Wine prefix was not created at $WINEPREFIX" >&2; return 1; }
}

# The program asks for the desktop window, so that the desktop process
# (explorer.exe) is the session's too, not the first test's that draws. A
# session that runs already is kept: the program then starts nothing, and
# the call costs a fraction of a second. Debian's wineserver writes all its
# objects into the log when it stops (some 20 MB a test run), so a log past
# 64 MiB is moved to session.log.1 first, which holds the runs before.
wine_session() {
  : "${WINEPREFIX:?WINEPREFIX names the prefix}"
  local log=$WINEPREFIX/session.log
  if [ -f "$log" ] && [ "$(stat -c %s "$log")" -gt $((64 << 20)) ]; then
    mv -f "$log" "$log.1"
  fi
  "$@" wineserver -p </dev/null >>"$log" 2>&1 || true
  "$@" wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >>"$log" 2>&1 ||
    { echo "FAIL the Wine session of $WINEPREFIX did not start; see $WINEPREFIX/session.log"; return 1; }
}

wine_session_end() {
  wineserver -k >/dev/null 2>&1 || true
}

com_port() {
  local ports n=${1:-1}
  read -r -a ports <<<"${KY_COM_PORTS:-}"
  if [ -z "${ports[n - 1]:-}" ]; then
    echo "FAIL no COM number $n in KY_COM_PORTS ('${KY_COM_PORTS:-}'): the test's PORTS in CMake" >&2
    exit 1
  fi
  echo "${ports[n - 1]}"
}

wine_run() {
  local limit=$1 out=$2 rc=0
  shift 2
  timeout -k 10 "$limit" wine "$@" </dev/null >"$out.raw" 2>&1 || rc=$?
  tr -d '\r' <"$out.raw" >"$out"
  rm -f "$out.raw"
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "FAIL $1 did not end within $limit s; its output up to there:"
    tail -n 20 "$out" | sed 's/^/    /'
    status=1
  fi
  return "$rc"
}

wine_show() {
  local limit=$1 rc=0
  shift
  peers_work
  wine_run "$limit" "$work/wine_show.out" "$@" || rc=$?
  cat "$work/wine_show.out"
  return "$rc"
}

# --- locale ------------------------------------------------------------------
zh_tw_locale() {
  if locale -a 2>/dev/null | grep -qix 'zh_TW.utf-\?8'; then return 0; fi
  peers_work
  if [ ! -f "$work/locale/zh_TW.UTF-8/LC_CTYPE" ]; then
    mkdir -p "$work/locale"
    localedef -i zh_TW -f UTF-8 "$work/locale/zh_TW.UTF-8" >"$work/localedef.log" 2>&1 || true
  fi
  if [ ! -f "$work/locale/zh_TW.UTF-8/LC_CTYPE" ]; then
    echo "FAIL no zh_TW.UTF-8 locale, and localedef -i zh_TW -f UTF-8 could not make one" \
      "(package locales, which tools/setup.sh installs):"
    sed 's/^/    /' "$work/localedef.log"
    exit 1
  fi
  export LOCPATH=$work/locale
}
