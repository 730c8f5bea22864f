# Sourced by the scripts that put simulated readers on ptys (demo, bench,
# the scan test). Needs $sim, the reader-sim binary. Gives a scratch folder
# $work, removed on exit together with every reader-sim still running, and:
#   start_sim NAME MODE [reader-sim options]   sets $pty once the device is up
#                                               (not in $(...): the pid must
#                                               stay in this shell's list)
#   stop_sims                                   ends every reader-sim started
# Each device's log, frames and line settings included, is $work/NAME.log.
work=$(mktemp -d)
pids=()
stop_sims() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}
trap 'stop_sims; rm -rf "$work"' EXIT
start_sim() {
  local name=$1; shift
  "$sim" "$@" >"$work/$name.log" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^pty ' "$work/$name.log" && break; sleep 0.05; done
  pty=$(sed -n 's/^pty //p' "$work/$name.log")
}
