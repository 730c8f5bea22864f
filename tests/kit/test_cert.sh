#!/usr/bin/env bash
# A throw-away code-signing certificate for the kit's tests, in DIR:
# cert.pem (self-signed, the trust anchor for verifying), cert.pfx with its
# key, and pass.txt, the PFX password. Nothing here is ever trusted outside
# the test that made it.
#   test_cert.sh DIR
set -euo pipefail
dir=${1:?DIR}
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
head -c 24 /dev/urandom | base64 >pass.txt
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 7 \
  -subj "/CN=Tarvex and Morbel throw-away test signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -out cert.pfx -passout file:pass.txt
rm key.pem
echo "test_cert: $dir/cert.pfx"
