#!/usr/bin/env bash
# The probe test bed over many probes, natively (libMorbel.so) and under
# Wine (Morbel.dll), each probe one morbel-scan run.
#
#   probe_bed.sh order native|wine
#       A kind 1, a kind 2 and a silent reader-sim, probed one at a time in
#       a mixed order, three kind 1 probes first: every probe must give its
#       device's code, however many came before it on the same pty.
#   probe_bed.sh files native|wine
#       COM13 mapped to a FIFO, a regular file and /dev/null in turn: each
#       opens but takes no line settings, so the probe gives 0xFE, as it
#       does on Windows.
#   probe_bed.sh concurrent native|wine
#       Two probes of one port (a kind 2 reader) at once, from two threads of
#       one process and from two processes. Natively the port is exclusive:
#       one probe gets 0xFF, the other 0x02. Wine lets both open a serial
#       device, so the two probes share the line; what they get is printed,
#       and each must still end in time with a defined code.
# Environment: KY_NATIVE_BIN and KY_COM_PORTS (the COM numbers, three for
# order, one for files and concurrent), and for wine KY_WIN32_BIN and
# WINEPREFIX (as ky_add_wine_test gives them).
set -euo pipefail
what=${1:-} layer=${2:-}
case "$what/$layer" in order/native | order/wine | files/native | files/wine | concurrent/native | concurrent/wine) ;;
  *) echo "usage: $0 order|files|concurrent native|wine" >&2; exit 2 ;;
esac
: "${KY_NATIVE_BIN:?}"
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"
links=()
at_exit 'rm -f "${links[@]}"'
peers_work

# device PORT MODE: reader-sim MODE behind COM<PORT> of this layer.
device() {
  if [ "$layer" = wine ]; then
    local link=$WINEPREFIX/dosdevices/com$1
    links+=("$link")
    start_sim "com$1" "$2" --link "$link" || exit 1
  else
    start_sim "com$1" "$2" || exit 1
    export "MORBEL_COM$1=$pty"
  fi
}
scan() {
  if [ "$layer" = wine ]; then
    # Each scan its own output file: two may run at once.
    local out=$work/scan$BASHPID.out
    (cd "$KY_WIN32_BIN" && wine_run 60 "$out" morbel-scan.exe "$@") || true
    cat "$out"
  else
    timeout 60 "$KY_NATIVE_BIN/morbel-scan" "$@"
  fi
}
# The codes of a scan's output, in the order the lines came, space-separated.
codes() { sed -n 's/^COM[0-9]* .*(\(0x[0-9A-F]*\)).*/\1/p' | tr '\n' ' ' | sed 's/ $//'; }

if [ "$what" = order ]; then
  one=$(com_port 1) two=$(com_port 2) three=$(com_port 3)
  device "$one" kind1
  device "$two" kind2
  device "$three" silent
  declare -A want=([$one]=0x01 [$two]=0x02 [$three]=0x00)
  n=0
  for port in $one $one $one $two $one $three $two $two $three $one $two $one; do
    n=$((n + 1))
    check "probe $n: COM$port" "$(scan "$port" | codes)" "${want[$port]}"
  done
  [ $status -eq 0 ] || { echo "--- devices"; cat "$work"/com*.log; }
  finish
fi

if [ "$what" = files ]; then
  port=$(com_port)
  mkfifo "$work/fifo"
  : >"$work/file"
  for target in "$work/fifo" "$work/file" /dev/null; do
    if [ "$layer" = wine ]; then
      links+=("$WINEPREFIX/dosdevices/com$port")
      ln -sfn "$target" "$WINEPREFIX/dosdevices/com$port"
    else
      export "MORBEL_COM$port=$target"
    fi
    check "COM$port -> $target" "$(scan "$port" | codes)" 0xFE
  done
  finish
fi

port=$(com_port)
device "$port" kind2
threads=$(scan "$port" "$port" | codes)
scan "$port" >"$work/a" &
a=$!
scan "$port" >"$work/b" &
b=$!
wait $a || fail "the first of the two processes"
wait $b || fail "the second of the two processes"
processes="$(codes <"$work/a") $(codes <"$work/b")"
echo "$layer: two threads probing COM$port at once got: $threads"
echo "$layer: two processes probing COM$port at once got: $processes"
for pair in "$threads" "$processes"; do
  sorted=$(tr ' ' '\n' <<<"$pair" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$layer" = native ]; then
    # The port has one owner at a time, as a Windows COM port does.
    [ "$sorted" = "0x02 0xFF" ] || fail "expected one 0xFF and one 0x02"
  else
    # Wine ignores the share mode on serial devices: both probes open the
    # port. Each must still end with a result code.
    for code in $pair; do
      case $code in 0x00 | 0x01 | 0x02 | 0xFD | 0xFE | 0xFF) ;; *) fail "undefined code $code" ;; esac
    done
    [ "$(wc -w <<<"$pair")" -eq 2 ] || fail "not both probes ended"
  fi
done
[ $status -eq 0 ] && pass "$layer: two concurrent probes of one port, as described"
finish
