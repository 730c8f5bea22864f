#!/usr/bin/env bash
# The command lines of CONTRIBUTING.md's sh blocks, as they stand there:
# each ctest line, run with -N in this build tree, selects a test (a test
# renamed or a label dropped would leave the line running nothing); each
# file a clang-format line names is in the tree; each make target is the
# Makefile's. Any other command is a line this test does not know.
#   contributing_commands_test.sh CONTRIBUTING.md BUILD_DIR
set -euo pipefail
doc=${1:?CONTRIBUTING.md} build=${2:?BUILD_DIR}
top=$(cd "$(dirname "$doc")" && pwd)
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"

# The commands are those of build/native, with the cross trees: a tree
# configured without them (the sanitizers' tree) has none of the Wine tests.
wine_tests=$(cd "$build" && ctest -N -L wine | sed -n 's/^Total Tests: //p')
if [ "${wine_tests:-0}" -eq 0 ]; then
  skip "$build has no Wine tests (configured without the cross trees); the commands are build/native's"
  finish
fi

commands=$(awk '/^```sh$/ {inside = 1; next} /^```/ {inside = 0} inside && NF' "$doc")
while IFS= read -r line; do
  read -r -a words <<<"$line"
  case ${words[0]} in
  ctest)
    # The line's own arguments, quotes and all, then -N: list, run nothing.
    selected=$(cd "$build" && eval "$line -N" | sed -n 's/^Total Tests: //p')
    [ "${selected:-0}" -gt 0 ] && pass "$line: selects a test" || fail "$line: selects no test" ;;
  clang-format-16)
    [ -f "$top/${words[-1]}" ] && pass "$line: the file is there" || fail "$line: no ${words[-1]}" ;;
  make)
    grep -qE "^${words[1]}:" "$top/Makefile" && pass "$line: a target of the Makefile" ||
      fail "$line: the Makefile has no target ${words[1]}" ;;
  *) fail "CONTRIBUTING.md has a command this test does not know: $line" ;;
  esac
  row
done <<<"$commands"
rows_ran "the command lines of CONTRIBUTING.md" "$(grep -c . <<<"$commands")"
finish
