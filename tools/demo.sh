#!/usr/bin/env bash
# make demo: an upload from end to end, then the reader detection.
#   tools/demo.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for part in demo-upload.sh demo-detect.sh; do
  if [ -x "$here/$part" ]; then
    "$here/$part" "$@"
  fi
done
