# Sourced by the guide's and the doctor's tests, on top of tools/peers.sh:
# the peers as these tests use them, and their checks. Needs
# $KY_NATIVE_BIN and $work.
#   start_dc               dc-sim on a free port; sets $dc_port
#   start_reader [LINK]    a kind 1 reader-sim; LINK is where it links its pty
#                          (a Wine COM entry); sets $reader_pty. A pty keeps
#                          the line settings of the last probe, which a Linux
#                          pty may then refuse to change, so each program
#                          gets a fresh one.
#   stop_reader
#   quiet_wineserver       starts the prefix's wineserver, if none runs yet,
#                          with its output discarded: it may print a dump of
#                          its state when a pty it holds is hung up, and it
#                          would print it into whatever file the first Wine
#                          program had as its output
#   build_lines SCRIPT KIT EXE PREFIX N
#                          runs each PREFIX-* line of the guide's build
#                          SCRIPT as it stands in the kit layout KIT, each
#                          making KIT/EXE, kept as $work/run/build-lineN.exe;
#                          an MSVC line is noted, any other fails; there
#                          must be N MinGW lines
#   zh_tw_locale           makes LANG=zh_TW.UTF-8 usable (LOCPATH, built in
#                          $work when the system has no such locale), which
#                          gives Wine code page 950 and Unix names in UTF-8
peers_bin=${KY_NATIVE_BIN:?}
# shellcheck source=../../tools/peers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/peers.sh"

reader_pid= reader_link=
start_dc() { start_dc_sim dc-sim; }
start_reader() {
  reader_link=${1:-}
  start_sim reader-sim kind1 ${reader_link:+--link "$reader_link"}
  reader_pid=$sim_pid reader_pty=$pty
}
stop_reader() {
  if [ -n "$reader_pid" ]; then stop_peer "$reader_pid"; fi
  reader_pid=
  if [ -n "$reader_link" ] && [ -L "$reader_link" ]; then rm -f "$reader_link"; fi
  return 0
}
at_exit stop_reader
wait_for() {  # pattern file
  for _ in $(seq 200); do grep -q "$1" "$2" && return 0; sleep 0.05; done
  echo "FAIL no line '$1' in $2"; cat "$2"; exit 1
}
quiet_wineserver() {
  wineserver -p5 </dev/null >/dev/null 2>&1 || true
}
zh_tw_locale() {
  if ! locale -a 2>/dev/null | grep -qix 'zh_TW.utf-\?8'; then
    if [ ! -f "$work/locale/zh_TW.UTF-8/LC_CTYPE" ]; then
      mkdir -p "$work/locale"
      localedef -i zh_TW -f UTF-8 "$work/locale/zh_TW.UTF-8" >/dev/null 2>&1 ||
        { echo "FAIL localedef -i zh_TW -f UTF-8 (package locales)"; exit 1; }
    fi
    export LOCPATH="$work/locale"
  fi
}
# A data file of 3 records, 66 bytes, as the guide's examples upload.
write_data_file() {
  printf 'A0001,20261218,000120\nA0002,20261218,000340\nA0003,20261218,001000\n' >"$1"
}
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
status=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; status=1; }
same_output() {  # what want got [log shown on a mismatch]
  if [ "$2" == "$3" ]; then
    pass "$1"
  else
    fail "$1"; diff <(echo "$2") <(echo "$3") | sed 's/^/    /' || true
    if [ -n "${4:-}" ]; then sed 's/^/    log: /' "$4"; fi
  fi
}
dc_uploads() {  # want: how many signed headers dc-sim must have verified
  local got
  got=$(grep -c 'signature OK' "$work/dc-sim.log" || true)
  [ "$got" -eq "$1" ] && pass "dc-sim verified $got signed headers" ||
    fail "dc-sim verified $got signed headers, want $1"
}
