#!/usr/bin/env bash
# cardreader-doctor.exe under Wine, as a clinic's IT person would run it in a
# host's folder: first a healthy install with a kind 1 reader on COM5
# (--probe), then the same folder without Reader.dll.
#   tools/demo-doctor.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
native=${1:?usage: demo-doctor.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR}
win32=${2:?usage: demo-doctor.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR}
peers_bin=$native/bin
for f in "$peers_bin/reader-sim" "$win32/bin/cardreader-doctor.exe" "$win32/bin/Tarvex.dll"; do
  [ -f "$f" ] || { echo "demo-doctor: $f is missing; build first" >&2; exit 1; }
done
command -v wine >/dev/null || { echo "demo-doctor: wine is not installed" >&2; exit 1; }

# shellcheck source=harness.sh
. "$(dirname "$0")/harness.sh"
peers_work
wine_prefix "${WINEPREFIX:-$native/wineprefix-demo}"
wine_session
at_exit wine_session_end
# Code page 950 for Wine's processes.
zh_tw_locale

host=$work/host
mkdir -p "$host"
cp "$win32"/bin/{Tarvex,Morbel,Lumbra,Reader,SHA}.dll "$win32/bin/cardreader-doctor.exe" "$host/"
start_sim doctor-com5 kind1 --link "$WINEPREFIX/dosdevices/com5"
doctor() {
  rc=0
  (cd "$host" && LANG=zh_TW.UTF-8 LC_ALL=zh_TW.UTF-8 wine_run 120 "$work/doctor.out" cardreader-doctor.exe --test-kit "$@") ||
    rc=$?
  sed 's/^/  /' "$work/doctor.out"
  echo "  (exit status $rc)"
}
echo "== cardreader-doctor.exe --probe --ports 5, in a host's folder with the kit's DLLs and the stand-ins"
doctor --probe --ports 5
echo
echo "== the same folder without Reader.dll"
rm "$host/Reader.dll"
doctor --ports 5
stop_peers
