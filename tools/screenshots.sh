#!/usr/bin/env bash
# make screenshots: PNGs of the three message boxes of the upload, as Wine
# draws them in Traditional Chinese, cropped to each box.
#   tools/screenshots.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR [OUT_DIR]
# OUT_DIR defaults to docs/: box-connect.png, box-memory.png, box-summary.png.
# The session (Xvfb, the zh_TW Wine prefix, dc-sim) is tests/kit/boxes.sh's.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 NATIVE_BUILD_DIR WIN32_BUILD_DIR [OUT_DIR]" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
native=$(cd "$1" && pwd) win=$(cd "$2" && pwd)
out=${3:-$top/docs}
KY_WIN32_BIN="$win/bin" KY_NATIVE_BIN="$native/bin" KY_BOXES_DIR="$native/tests/kit/boxes" \
  "$top/tests/kit/boxes.sh" screenshots "$out" | grep -E '^(wrote|FAIL|---)'
