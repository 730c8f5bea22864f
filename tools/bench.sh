#!/usr/bin/env bash
# make bench: every benchmark of the project, each writing its figures.
#   tools/bench.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR WIN64_BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Detection, the Wine start-up and the bridge first: the upload's report
# takes in their figures.
"$here/bench-detect.sh" "$1" "$2"
"$here/bench-wine.sh" "$1" "$2"
"$here/bench-bridge.sh" "$1" "$2" "${3:?usage: bench.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR WIN64_BUILD_DIR}"
"$here/bench-upload.sh" "$1" "$2"
