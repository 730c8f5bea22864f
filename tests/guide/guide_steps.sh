# Sourced by the guide's C and Delphi tests, after tools/harness.sh: the
# steps they share.
#   build_lines SCRIPT KIT EXE PREFIX N
#       runs each PREFIX-* line of SCRIPT in the kit layout KIT, each making
#       KIT/EXE, kept as $work/run/build-lineN.exe; an MSVC (cl) line is
#       noted, any other line fails; there must be N MinGW lines.
#   expect_esp_check WHAT OUT PROGRAM ARGS...
#       PROGRAM, a build with the calling conventions swapped, run in
#       $work/run against dc-sim ($dc_port) and a kind 1 reader-sim on COM
#       $com, must be stopped by its ESP check (status 3 and the check's
#       line, in OUT) instead of running on with the stack off.
build_lines() {
  local script=$1 kit=$2 exe=$3 prefix=$4 want=$5 line n=0
  while IFS= read -r line; do
    case "$line" in
    "$prefix"-*)
      n=$((n + 1))
      if (cd "$kit" && rm -f "$exe" && eval "$line") && [ -f "$kit/$exe" ]; then
        mv "$kit/$exe" "$work/run/build-line$n.exe"; pass "$(basename "$script") line: ${line%%#*}"
      else
        fail "$(basename "$script") line: $line"
      fi ;;
    cl\ *) echo "NOTE not run here (no MSVC): $line" ;;
    *) fail "$(basename "$script") has a line this test does not know: $line" ;;
    esac
  done <"$script"
  [ $n -eq "$want" ] || fail "$(basename "$script"): $n MinGW lines, expected $want (C and C++)"
}

expect_esp_check() {
  local what=$1 out=$2 rc=0
  shift 2
  start_sim reader-sim kind1 --link "$WINEPREFIX/dosdevices/com$com"
  (cd "$work/run" && LUMBRA_SIM_PORT=$dc_port LUMBRA_SIM_QUIET=1 wine_run 60 "$out" "$@") || rc=$?
  stop_peer "$sim_pid"
  if [ "$rc" -eq 3 ] && grep -q '^ESP CHECK: ' "$out"; then
    pass "$what fails its ESP check"
  else
    fail "$what: status $rc, not the ESP check"; cat "$out"
  fi
}
