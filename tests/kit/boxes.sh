#!/usr/bin/env bash
# The three message boxes of kyUploadData in Wine's real MessageBoxA, on a
# private X server, in Traditional Chinese (code page 950).
#
#   boxes.sh test                 boxes_host.exe reads each box back and
#                                 presses OK; the test fails on any mismatch
#   boxes.sh screenshots OUT_DIR  the same boxes, each held on the screen for
#                                 a PNG: OUT_DIR/box-connect.png,
#                                 box-memory.png, box-summary.png
#
# Environment: KY_WIN32_BIN (the cross build's bin/), KY_NATIVE_BIN (dc-sim),
# KY_BOXES_DIR (a folder of this run's own: the Wine prefix, the locale and
# the logs live there). The Wine prefix is not the tests' shared one: it is
# created under LANG=zh_TW.UTF-8, so that Wine picks code page 950 and fonts
# for it, and its X11 driver draws the caption itself (Decorated=N), as there
# is no window manager. Its wineserver and the X server are stopped at the
# end. Nothing listens or connects beyond 127.0.0.1.
set -euo pipefail
: "${KY_WIN32_BIN:?}" "${KY_NATIVE_BIN:?}" "${KY_BOXES_DIR:?}"
mode=${1:-}
case "$mode" in
  test) ;;
  screenshots) out=$(mkdir -p "${2:?OUT_DIR}" && cd "$2" && pwd) ;;
  *) echo "usage: $0 test | screenshots OUT_DIR" >&2; exit 2 ;;
esac
for tool in Xvfb wine wineserver; do
  command -v "$tool" >/dev/null || { echo "FAIL $tool is not installed (tools/setup.sh installs it)"; exit 1; }
done
[ "$mode" = test ] || command -v import >/dev/null || { echo "FAIL import (imagemagick) is not installed"; exit 1; }

mkdir -p "$KY_BOXES_DIR"
dir=$(cd "$KY_BOXES_DIR" && pwd)
work=$dir
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"
export WINEPREFIX="$dir/wineprefix"
at_exit wine_session_end

xvfb_pid=
at_exit '[ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }'

# Without the locale Wine falls back to code page 1252.
zh_tw_locale
# Only Wine's processes run in zh_TW; this shell keeps its own locale.
unset LANGUAGE
zh() { env LANG=zh_TW.UTF-8 LC_ALL=zh_TW.UTF-8 "$@"; }

# The X server, on a display number it picks itself.
rm -f "$dir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || { echo "FAIL Xvfb did not start"; cat "$dir/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")"

# The prefix, made once; the stamp says it was made under zh_TW.
if [ ! -f "$WINEPREFIX/.kit-zh_TW" ]; then
  rm -rf "$WINEPREFIX"
  wine_prefix "$WINEPREFIX" zh
  zh wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
  wineserver -w
  # Workaround: this Wine does not find the fonts of its own data folder, and
  # without Marlett the caption's close button is drawn as the letter "r".
  for font in /usr/share/wine/fonts/marlett.ttf /usr/lib/wine/fonts/marlett.ttf; do
    [ -f "$font" ] && cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/" && break
  done
  touch "$WINEPREFIX/.kit-zh_TW"
fi
wine_session zh

# The data centre: one that listens, and a port where nothing does (one that
# a dc-sim had and gave back).
start_dc_sim dc-dead
dead_port=$dc_port
stop_peer "$dc_pid"
start_dc_sim dc-sim
port=$dc_port

# Three records of a day's data; its size and count go into the header.
data="$dir/data.txt"
write_data_file "$data"
size=$(stat -c %s "$data")
export READER_SIM_CLOCK=20261218093000 LUMBRA_SIM_QUIET=1
uploaded="2026-12-18 09:30:00"
wdata="Z:$data"

run_case() {  # name port args...
  local name=$1 link_port=$2 hold=()
  shift 2
  echo "--- box: $name"
  if [ "$mode" = screenshots ]; then
    rm -f "$dir/go"
    hold=(--hold "Z:$dir/go")
  fi
  # A box that nobody closes would hang the run: the time limit lets the
  # clean-up below still stop Xvfb and the wineserver.
  LUMBRA_SIM_PORT=$link_port timeout 120 env LANG=zh_TW.UTF-8 LC_ALL=zh_TW.UTF-8 \
    wine "$KY_WIN32_BIN/boxes_host.exe" "${hold[@]}" "$name" "$@" \
    >"$dir/$name.out" 2>&1 &
  local host=$!
  if [ "$mode" = screenshots ]; then
    local geometry=
    for _ in $(seq 300); do
      geometry=$(tr -d '\r' <"$dir/$name.out" | sed -n "s/^shown $name \(.*\)$/\1/p")
      [ -n "$geometry" ] && break
      kill -0 "$host" 2>/dev/null || break
      sleep 0.1
    done
    if [ -n "$geometry" ]; then
      read -r x y w h <<<"$geometry"
      sleep 1  # let the box finish drawing
      import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/box-$name.png"
      echo "wrote $out/box-$name.png (${w}x${h})"
    else
      fail "$name: the box never showed"
    fi
    touch "$dir/go"
  fi
  local rc=0
  wait "$host" || rc=$?
  tr -d '\r' <"$dir/$name.out"
  [ $rc -ne 124 ] || fail "$name: boxes_host.exe did not end within 120 s"
  check "$name: boxes_host.exe exit status" "$rc" 0
}

run_case connect "$dead_port" "$wdata" "$size" 3
run_case memory "$port" "$wdata" 2147483000 3
run_case summary "$port" "$wdata" "$size" 3 "$uploaded" 3 "$size"

echo "--- dc-sim"
cat "$dir/dc-sim.log"
if grep -q "file: $size bytes" "$dir/dc-sim.log"; then
  pass "dc-sim received the $size-byte file"
else
  fail "dc-sim did not receive the $size-byte file"
fi
finish
