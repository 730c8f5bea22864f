#!/usr/bin/env bash
# make bench: every benchmark of the project, each writing its figures.
#   tools/bench.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for part in "$here"/bench-*.sh; do
  [ -x "$part" ] && "$part" "$@"
done
