#!/usr/bin/env bash
# make bench: every benchmark of the project, each writing its figures.
#   tools/bench.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Detection and the Wine start-up first: the upload's report takes in their
# figures.
"$here/bench-detect.sh" "$@"
"$here/bench-wine.sh" "$@"
"$here/bench-upload.sh" "$@"
