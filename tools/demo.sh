#!/usr/bin/env bash
# make demo: an upload from end to end, then the reader detection, then
# the doctor on a healthy and on a broken install.
#   tools/demo.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/demo-upload.sh" "$@"
"$here/demo-detect.sh" "$@"
"$here/demo-doctor.sh" "$@"
