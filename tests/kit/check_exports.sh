#!/usr/bin/env bash
# The built DLLs' export tables against tests/kit/exports.table.
#   check_exports.sh WIN32_BIN_DIR TABLE
# For each DLL of the table: every name at its ordinal, by plain name (no
# leading underscore, no @n), and nothing exported beyond the table. A name
# that moved shows as got/want. The export table is read by the PE audit.
set -u
bin=$1 table=$2
audit=$(dirname "$0")/../../tools/pe-audit.py
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"

exports_of() {  # dll -> "ordinal name" lines
  /usr/bin/python3 "$audit" --list "$1" | awk '$1 == "export" {print $2, $3}' | sort -n
}

for dll in $(awk '!/^#/ && NF == 3 {print $1}' "$table" | sort -u); do
  want=$(awk -v d="$dll" '$1 == d {print $2, $3}' "$table" | sort -n)
  if [ ! -f "$bin/$dll" ]; then
    fail "$dll: not built in $bin"; continue
  fi
  check "$dll exports, as $(basename "$table") lists them" "$(exports_of "$bin/$dll")" "$want"
done
finish
