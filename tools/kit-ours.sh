#!/usr/bin/env bash
# The PE files of a laid-out kit that are our own, one path a line relative
# to KIT_DIR, in byte order: every .dll and .exe except those in standins/,
# the stand-ins of the card system's libraries, which ship unsigned.
#   tools/kit-ours.sh KIT_DIR [--standins]   (--standins: those instead)
set -euo pipefail
export LC_ALL=C
kit=${1:?usage: kit-ours.sh KIT_DIR [--standins]}
[ -d "$kit/standins" ] || { echo "kit-ours: $kit has no standins/ folder" >&2; exit 1; }
if [ "${2:-}" == --standins ]; then
  (cd "$kit" && find standins -type f \( -name '*.dll' -o -name '*.exe' \)) | sort
else
  (cd "$kit" && find . -path ./standins -prune -o -type f \( -name '*.dll' -o -name '*.exe' \) -print) |
    sed 's|^\./||' | sort
fi
