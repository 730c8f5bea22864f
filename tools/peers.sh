# Sourced by every script that starts the simulated peers: the demos, the
# benchmarks, the kit's tests, the valgrind run, the scan and Wine probe
# tests. One way to start each, for scripts as for the C++ tests
# (tests/support/peers.h): a peer is ready when the file it was asked to
# write appears, never when its log says so.
#
#   start_dc_sim NAME [dc-sim options]   dc-sim on a free port of 127.0.0.1;
#                                        sets $dc_port and $dc_pid
#   start_sim NAME MODE [options]        reader-sim on a pty; sets $pty and
#                                        $sim_pid
#   start_upload_peers MODE [options]    both, for one upload and probe:
#                                        dc-sim as dc-sim, then reader-sim
#                                        MODE as reader-sim
#   stop_peer PID                        ends one peer and waits for it
#   stop_peers                           ends every peer still running
#   wine_prefix PREFIX [WRAPPER...]      exports WINEPREFIX=PREFIX and creates
#                                        the prefix if it is not there (wineboot
#                                        run through WRAPPER, e.g. a locale)
#   at_exit COMMAND...                   runs COMMAND on exit, after the peers
#                                        are stopped
# None of these in $(...): the pids must stay in this shell's list.
#
# $peers_bin is the native build's bin/ (dc-sim, reader-sim). Each peer's
# log is $work/NAME.log; $work is the caller's folder if it set one before
# sourcing this file, else a scratch folder made on first use and removed
# on exit.

# The Wine settings of every prefix of this project. cmake/KyTesting.cmake
# reads these lines for the Wine tests' environment: keep each one
# "export NAME=value", without quotes. A prefix is 32-bit unless the caller
# asked for the 64-bit one (WINEARCH=win64, where the 32-bit programs run
# under WoW64): Wine refuses a prefix of the other kind.
export WINEARCH=${WINEARCH:-win32}
export WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=

peer_pids=()
peers_exit_commands=()
peers_own_work=

peers_work() {
  if [ -z "${work:-}" ]; then
    work=$(mktemp -d)
    peers_own_work=$work
  fi
}

stop_peer() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  local left=() p
  for p in "${peer_pids[@]}"; do [ "$p" = "$1" ] || left+=("$p"); done
  peer_pids=("${left[@]}")
}

stop_peers() {
  local p
  for p in "${peer_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${peer_pids[@]}"; do wait "$p" 2>/dev/null || true; done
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
  local name=$1
  shift
  peers_start "$name" --pty-file "${peers_bin:?peers_bin names the native bin/}/reader-sim" "$@" || return 1
  sim_pid=$peer_pid pty=$peer_ready
}

start_upload_peers() {
  start_dc_sim dc-sim || return 1
  start_sim reader-sim "$@" || return 1
}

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
