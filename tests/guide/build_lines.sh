# Sourced by the guide's C tests, after tools/harness.sh: the MinGW lines of
# a build script of the guide, run as they stand.
#   build_lines SCRIPT KIT EXE PREFIX N
#       runs each PREFIX-* line of SCRIPT in the kit layout KIT, each making
#       KIT/EXE, kept as $work/run/build-lineN.exe; an MSVC (cl) line is
#       noted, any other line fails; there must be N MinGW lines.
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
