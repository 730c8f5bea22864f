#!/usr/bin/env bash
# wine-env.sh setup | stop
# One of the test run's Wine prefixes, $WINEPREFIX from the test's
# environment (cmake/KyTesting.cmake), with the settings of
# tools/harness.sh. setup creates it and starts its session (the server and
# the services) with their output in $WINEPREFIX/session.log, so that no
# test's program starts them and hands them its own output; stop ends the
# session.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must be set}"
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"
case "${1:-}" in
  setup)
    wine_prefix "$WINEPREFIX"
    # A 64-bit prefix made without Wine's 64-bit loader would be a 32-bit
    # one under another name.
    if [ "$WINEARCH" = win64 ] && [ ! -d "$WINEPREFIX/drive_c/windows/syswow64" ]; then
      echo "FAIL $WINEPREFIX has no C:\\windows\\syswow64: is wine64 installed?" >&2
      exit 1
    fi
    wine_session
    ;;
  stop)
    wine_session_end
    ;;
  *)
    echo "usage: $0 setup|stop" >&2; exit 2 ;;
esac
