#!/usr/bin/env bash
# make dist: the kit for host developers, checked, summed and archived.
#
#   tools/make-dist.sh WIN32_BUILD_DIR OUT_DIR [NATIVE_BUILD_DIR]
#
# Writes OUT_DIR (dist/win32, the kit), OUT_DIR-symbols (the debug files of
# its Windows binaries, not part of the kit) and, beside them,
# tarvex-morbel-kit-<version>-win32.zip (the kit as one folder).
#
# Steps: lay out (tools/kit-layout.sh: copy, strip), sign when a certificate
# is named (tools/kit-sign.sh), verify (tools/kit-verify.sh: the PE audit
# and the import libraries), SHA256SUMS, the archive. Every date in the kit
# is the last commit's (SOURCE_DATE_EPOCH), so one commit gives one kit.
set -euo pipefail
# The tools' output is parsed and sorted here: untranslated and in byte
# order, whatever the caller's locale.
export LC_ALL=C

[ $# -ge 2 ] || { echo "usage: $0 WIN32_BUILD_DIR OUT_DIR [NATIVE_BUILD_DIR]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
out=$2
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$here/.." log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
version=$("$here/ky-version")

"$here/kit-layout.sh" "$@"

# The hashes of our PEs before signing: a signature carries its own signing
# time, so only these are the same from build to build.
unsigned=$(cd "$out" && "$here/kit-ours.sh" . | xargs -d '\n' sha256sum)
# A signature is verified against KY_SIGN_CAFILE, by default the signing
# certificate itself (right for a self-signed one; name the root of a
# CA-issued one), and its time stamp, when one was asked for, against
# KY_SIGN_TSA_CAFILE (default: the system's certificate bundle).
signed=()
if "$here/kit-sign.sh" "$out"; then
  ca=${KY_SIGN_CAFILE:-}
  if [ -z "$ca" ]; then
    ca=$(mktemp)
    trap 'rm -f "$ca"' EXIT
    if [ -n "${KY_SIGN_PFX:-}" ]; then
      openssl pkcs12 -in "$KY_SIGN_PFX" -nokeys -clcerts -out "$ca" \
        ${KY_SIGN_PASS_FILE:+-passin "file:$KY_SIGN_PASS_FILE"}
    else
      cp "$KY_SIGN_CERTS" "$ca"
    fi
  fi
  signed=(--signed --ca "$ca")
  [ -z "${KY_SIGN_TIMESTAMP_URL:-}" ] ||
    signed+=(--timestamped --tsa-ca "${KY_SIGN_TSA_CAFILE:-/etc/ssl/certs/ca-certificates.crt}")
else
  [ $? -eq 3 ] || exit 1
fi

"$here/kit-verify.sh" "$out" "${signed[@]}"

{
  echo "# SHA-256 of every file of the kit $version: sha256sum --strict -c SHA256SUMS"
  echo "# The kit's own DLLs and programs before signing: every build of this commit gives these bytes"
  sed 's/^/# /; s/$/ (unsigned)/' <<<"$unsigned"
  (cd "$out" && find . -type f ! -name SHA256SUMS | LC_ALL=C sort | sed 's|^\./||' | xargs -d '\n' sha256sum)
} >"$out/SHA256SUMS"

zip=$(dirname "$out")/tarvex-morbel-kit-$version-win32.zip
/usr/bin/python3 "$here/kit-zip.py" "$out" "tarvex-morbel-kit-$version-win32" "$zip"

echo "dist: $out ($(du -sk "$out" | cut -f1) KiB):"
(cd "$out" && find . -type f | LC_ALL=C sort | sed 's/^\.\//  /')
echo "dist: $zip"
ls -l "$out/Tarvex.dll" "$out/Morbel.dll" | awk '{print "dist: " $NF ": " $5 " bytes"}'
