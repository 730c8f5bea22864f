#!/usr/bin/env bash
# tools/kit-verify.sh against weakened copies of the signed kit, for the
# checks it makes beside the DLL audit: each copy must fail exactly its own
# line and the kit as it is must pass.
#   verify_test.sh KIT_DIR CERT_DIR NATIVE_BIN
set -euo pipefail
kit=$(cd "${1:?KIT_DIR}" && pwd) cert=$(cd "${2:?CERT_DIR}" && pwd) native_bin=${3:?NATIVE_BIN}
verify=$(dirname "$0")/../../tools/kit-verify.sh
# shellcheck source=../../tools/harness.sh
. "$(dirname "$0")/../../tools/harness.sh"
peers_work
epoch=$(/usr/bin/python3 -c 'import pefile, sys
print(pefile.PE(sys.argv[1], fast_load=True).FILE_HEADER.TimeDateStamp)' "$kit/Tarvex.dll")

sign() {  # FILE: signed in place with the kit's certificate
  osslsigncode sign -h sha256 -pkcs12 "$cert/cert.pfx" -readpass "$cert/pass.txt" \
    -in "$1" -out "$1.signed" >/dev/null && mv "$1.signed" "$1"
}
unsign() {  # FILE: its signature removed
  osslsigncode remove-signature -in "$1" -out "$1.unsigned" >/dev/null && mv "$1.unsigned" "$1"
}
# name | weakening (run in the copy) | the one FAIL line it must give ("" for none)
cases=(
  "the kit as it is||"
  "a stand-in signed|sign standins/Reader.dll|standins/Reader.dll: a stand-in, unsigned"
  "a tool unsigned|unsign tools/morbel-scan.exe|the PE audit of the programs"
  "the example tampered with after signing|printf X >>example/example_host.exe|the PE audit of the programs"
  "dc-sim with its symbols|cp '$native_bin/dc-sim' linux/dc-sim|linux/dc-sim: stripped"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name weaken want <<<"$case"
  rm -rf "$work/kit" "$work/kit-symbols"
  cp -a "$kit" "$work/kit" && cp -a "$kit-symbols" "$work/kit-symbols"
  (cd "$work/kit" && eval "$weaken")
  SOURCE_DATE_EPOCH=$epoch "$verify" "$work/kit" --signed --ca "$cert/cert.pem" >"$work/out" 2>&1 && code=0 || code=$?
  want_code=0
  [ -z "$want" ] || want_code=1
  check "$name${want:+: fails '$want'}" "exit $code, $(sed -n 's/^FAIL //p' "$work/out" | paste -sd'|')" \
    "exit $want_code, $want" "$work/out"
  row
done
rows_ran "the weakened kits" ${#cases[@]}
finish
