#!/usr/bin/env bash
# The shell's rows_ran (tools/harness.sh) and Python's table_rows.rows fail
# a table that came out empty or a loop left early, and pass one run whole.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../tools/harness.sh
. "$here/../../tools/harness.sh"

# Each case in a shell of its own, since a FAIL there sets its status.
outcome() {
  bash -c ". '$here/../../tools/harness.sh'; $1; finish" 2>&1 | sed -n 's/^\(PASS\|FAIL\) .*/\1/p' | tail -n 1
}
check "rows_ran after no row" "$(outcome 'for r in; do row; done; rows_ran none')" FAIL
check "rows_ran after 2 of 3 rows" "$(outcome 'for r in a b c; do [ $r = c ] && break; row; done; rows_ran some 3')" FAIL
check "rows_ran after every row" "$(outcome 'for r in a b c; do row; done; rows_ran all 3')" PASS

py() {
  /usr/bin/python3 -c "import sys; sys.path.insert(0, '$here'); import table_rows
$1
print('FAIL' if table_rows.failed() else 'PASS')" | tail -n 1
}
check "table_rows.rows over no row" "$(py 'for r in table_rows.rows("none", []): pass')" FAIL
check "table_rows.rows left at row 2 of 3" "$(py 'for r in table_rows.rows("some", "abc"):
    if r == "b": break')" FAIL
check "table_rows.rows over every row" "$(py 'for r in table_rows.rows("all", "abc"): pass')" PASS
finish
