#!/usr/bin/env bash
# wine-env.sh setup | stop | run CMD...
# One of the test run's Wine prefixes, $WINEPREFIX from the test's environment
# (cmake/KyTesting.cmake); its settings are those of tools/peers.sh.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must be set}"
# shellcheck source=../../tools/peers.sh
. "$(dirname "$0")/../../tools/peers.sh"
case "${1:-}" in
  setup)
    wine_prefix "$WINEPREFIX"
    # A 64-bit prefix made without Wine's 64-bit loader would be a 32-bit
    # one under another name.
    if [ "$WINEARCH" = win64 ] && [ ! -d "$WINEPREFIX/drive_c/windows/syswow64" ]; then
      echo "FAIL $WINEPREFIX has no C:\\windows\\syswow64: is wine64 installed?" >&2
      exit 1
    fi
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  run)
    shift
    exec "$@"
    ;;
  *)
    echo "usage: $0 setup|stop|run CMD..." >&2; exit 2 ;;
esac
