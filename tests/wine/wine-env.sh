#!/usr/bin/env bash
# wine-env.sh setup | stop | run CMD...
# The test run's Wine prefix: WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES come
# from the test's environment (cmake/KyTesting.cmake).
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=;winemenubuilder.exe=}"
export WINEARCH="${WINEARCH:-win32}"
case "${1:-}" in
  setup)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w || true
    fi
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wine prefix was not created at $WINEPREFIX" >&2; exit 1; }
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
