#!/usr/bin/env bash
# Signs every PE of our own in a laid-out kit (Authenticode, SHA-256) when
# the environment names a certificate, and says plainly when it does not:
# the DLLs, the 64-bit hosts' Tarvex64.dll, Morbel64.dll and kybridge32.exe,
# the tools, the example, and whatever other .dll or .exe the kit holds,
# except the stand-ins in standins/, which are not ours to vouch for.
#
#   tools/kit-sign.sh KIT_DIR
#
# tools/kit-ours.sh prints the list, for this script and the checks.
#
# A certificate and key in a PKCS#12 file:
#   KY_SIGN_PFX=cert.pfx KY_SIGN_PASS_FILE=password.txt
# or a key on a PKCS#11 token (a smart card, an HSM):
#   KY_SIGN_PKCS11_MODULE=/usr/lib/.../opensc-pkcs11.so
#   KY_SIGN_CERTS=chain.pem  KY_SIGN_KEY='pkcs11:object=...;type=private'
#   (KY_SIGN_PASS_FILE holds the token's PIN, if it needs one)
# KY_SIGN_TIMESTAMP_URL, if set, is an RFC 3161 time-stamp server; without
# one the signature is only valid while the certificate is.
# Exit status: 0 signed, 3 not signed (nothing named), 1 signing failed.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 KIT_DIR" >&2; exit 2; }
out=$1
sign=(-h sha256 -n "Tarvex and Morbel smart-card reader libraries")
if [ -n "${KY_SIGN_PFX:-}" ]; then
  sign+=(-pkcs12 "$KY_SIGN_PFX")
elif [ -n "${KY_SIGN_PKCS11_MODULE:-}" ]; then
  : "${KY_SIGN_CERTS:?KY_SIGN_CERTS names the certificate chain for the token key}"
  : "${KY_SIGN_KEY:?KY_SIGN_KEY names the key on the token (a pkcs11: URI)}"
  sign+=(-pkcs11module "$KY_SIGN_PKCS11_MODULE" -certs "$KY_SIGN_CERTS" -key "$KY_SIGN_KEY")
else
  echo "dist: NOT SIGNED: no certificate named (KY_SIGN_PFX or KY_SIGN_PKCS11_MODULE);" \
       "the kit's own DLLs and programs are unsigned"
  exit 3
fi
[ -z "${KY_SIGN_PASS_FILE:-}" ] || sign+=(-readpass "$KY_SIGN_PASS_FILE")
[ -z "${KY_SIGN_TIMESTAMP_URL:-}" ] || sign+=(-ts "$KY_SIGN_TIMESTAMP_URL")

while read -r pe; do
  rm -f "$out/$pe.signed"
  osslsigncode sign "${sign[@]}" -in "$out/$pe" -out "$out/$pe.signed" >/dev/null ||
    { rm -f "$out/$pe.signed"; echo "dist: signing $pe failed" >&2; exit 1; }
  chmod --reference="$out/$pe" "$out/$pe.signed"
  mv "$out/$pe.signed" "$out/$pe"
  echo "dist: signed $pe (Authenticode, SHA-256${KY_SIGN_TIMESTAMP_URL:+, time-stamped})"
done < <("$(dirname "$0")/kit-ours.sh" "$out")
