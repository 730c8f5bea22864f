# Sourced by the guide's C and Delphi tests, after tools/harness.sh: the
# steps they share.
#   build_matrix MACHINE SOURCE [LIB...]
#       $work/src/SOURCE compiled with MinGW's gcc and with clang for
#       MACHINE (i686, x86_64) as C89, C99, C11, C17, C++98, C++11, C++14
#       and C++17, under -Wall -Wextra -pedantic -Werror against $include,
#       each linked with the LIBs into $work/run/NAME-COMPILER-STD.exe
#       (NAME: SOURCE less .c)
#   run_programs WHAT EXPECTED
#       every program in $work/run (kybridge32.exe, which the 64-bit DLLs
#       start, aside) run in turn there with the upload of $work/data.txt
#       against dc-sim ($dc_port) and a kind 1 reader-sim on COM $com: each
#       must print the file EXPECTED, the reply's trace lines aside. Sets
#       $programs to how many ran; none is a FAIL.
#   build_lines SCRIPT KIT EXE PREFIX N
#       runs each PREFIX-* line of SCRIPT in the kit layout KIT, each making
#       KIT/EXE, kept as $work/run/build-lineN.exe; an MSVC (cl) line is
#       noted, any other line fails; there must be N MinGW lines.
#   expect_esp_check WHAT OUT PROGRAM ARGS...
#       PROGRAM, a build with the calling conventions swapped, run in
#       $work/run against dc-sim ($dc_port) and a kind 1 reader-sim on COM
#       $com, must be stopped by its ESP check (status 3 and the check's
#       line, in OUT) instead of running on with the stack off.
build_matrix() {
  local machine=$1 src=$2 cc std lang exe obj compile
  shift 2
  for cc in gcc clang; do
    for std in c89 c99 c11 c17 c++98 c++11 c++14 c++17; do
      lang=c
      [[ $std == c++* ]] && lang=c++
      exe="$work/run/${src%.c}-$cc-$std.exe"; obj="${exe%.exe}.o"
      case $cc in
      gcc) compile=("$machine-w64-mingw32-gcc") ;;
      clang) compile=(clang "--target=$machine-w64-windows-gnu") ;;
      esac
      # clang compiles; MinGW's driver links, as it knows where its libraries are.
      if "${compile[@]}" -x $lang -std=$std -Wall -Wextra -pedantic -Werror -I"$include" \
           -c "$work/src/$src" -o "$obj" &&
         "$machine-w64-mingw32-g++" -static "$obj" "$@" -o "$exe"; then
        pass "$src: $cc -std=$std"
      else
        fail "$src: $cc -std=$std"
      fi
    done
  done
}

run_programs() {
  local what=$1 expected exe name got
  expected=$(cat "$2")
  for exe in "$work"/run/*.exe; do
    name=$(basename "$exe")
    [ "$name" = kybridge32.exe ] && continue
    start_sim reader-sim kind1 --link "$WINEPREFIX/dosdevices/com$com"
    (cd "$work/run" && LUMBRA_SIM_PORT=$dc_port LUMBRA_SIM_QUIET=1 \
       wine_run 60 "$work/$name.out" "$name" "Z:$work/data.txt" "$(stat -c %s "$work/data.txt")" 3 "$com") || true
    got=$(grep -av '^pTagVal\[' "$work/$name.out") || true
    stop_peer "$sim_pid"
    check "$name $what" "$got" "$expected"
    row
  done
  programs=$harness_rows
  rows_ran "the programs $what"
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
