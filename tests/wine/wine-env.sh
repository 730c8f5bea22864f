#!/usr/bin/env bash
# wine-env.sh setup | stop | run CMD...
# The test run's Wine prefix, $WINEPREFIX from the test's environment
# (cmake/KyTesting.cmake); its settings are those of tools/peers.sh.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must be set}"
# shellcheck source=../../tools/peers.sh
. "$(dirname "$0")/../../tools/peers.sh"
case "${1:-}" in
  setup)
    wine_prefix "$WINEPREFIX"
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
