#!/usr/bin/env bash
# morbel-scan against four ports at once: a kind 1 reader, a kind 2 reader, a
# silent device and a port with nothing behind it. Every port gets its line,
# and the lines come as the probes finish: the empty port, refused at once,
# is reported before the silent one, whose probe runs to both time-outs.
#   scan_e2e.sh NATIVE_BIN
set -euo pipefail
bin=$1
peers_bin=$bin
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"

start() { # PORT MODE
  start_sim "sim$1" "$2" || exit 1
  export "MORBEL_COM$1=$pty"
}
start 1 kind1
start 2 kind2
start 3 silent
export MORBEL_COM4=/nonexistent/morbel-scan-port

out=$("$bin/morbel-scan" 3 4 2 1)
echo "$out"
expect "COM1: a kind 1 reader" '^COM1 +kind 1 reader +\(0x01\)' "$out"
expect "COM2: a kind 2 reader" '^COM2 +kind 2 reader +\(0x02\)' "$out"
expect "COM3: no reader" '^COM3 +no reader +\(0x00\)' "$out"
expect "COM4: no such port" '^COM4 +no such port +\(0xFF\)' "$out"
expect "the closing line" '^4 ports in [0-9]+ ms$' "$out"
order=$(grep -o '^COM[0-9]*' <<<"$out" | tr '\n' ' ')
case $order in
  *COM4*COM3*) pass "lines in the order the probes finished: $order" ;;
  *) fail "lines not in the order the probes finished: $order" ;;
esac
finish
