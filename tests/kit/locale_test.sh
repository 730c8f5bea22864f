#!/usr/bin/env bash
# make dist in the locales of clinics' and developers' machines: Turkish
# (dotless i in case mapping), Chinese and Japanese (translated tool
# messages, other date and column layouts), French (decimal comma). The
# locales are compiled into a folder of this test's own (LOCPATH), so the
# machine's settings stay as they are; each must really be in force, with the
# tools' messages translated, or the test fails. Each kit must pass its own
# checks and hold the same bytes as the kit made in the C locale, except
# the signatures, which carry their signing time.
#   locale_test.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR C_KIT_DIR WORK_DIR
# Environment: the signing settings of make dist (KY_SIGN_PFX, ...).
set -euo pipefail
win=${1:?WIN32_BUILD_DIR} native=${2:?NATIVE_BUILD_DIR} c_kit=${3:?C_KIT_DIR} work=${4:?WORK_DIR}
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../tools/harness.sh
. "$top/tools/harness.sh"
rm -rf "$work" && mkdir -p "$work/locales"
export LOCPATH=$work/locales

# The kit's sums without the signed files' own lines: the unsigned hashes
# (comment lines) and every other file.
sums() { grep -Ev '^[0-9a-f]{64}  .*\.(dll|exe)$' "$1/SHA256SUMS"; }

for name in tr_TR zh_CN ja_JP fr_FR; do
  locale=$name.UTF-8
  localedef -i "$name" -f UTF-8 "$LOCPATH/$locale"
  # In force: the tools' messages come out translated.
  message=$(LC_ALL=$locale i686-w64-mingw32-objdump -f /nonexistent 2>&1 || true)
  english=$(LC_ALL=C i686-w64-mingw32-objdump -f /nonexistent 2>&1 || true)
  if [ "$message" == "$english" ]; then
    fail "$locale is not in force (objdump says: $message)"; continue
  fi
  if LC_ALL= LANG=$locale LANGUAGE= "$top/tools/make-dist.sh" "$win" "$work/$name/dist" "$native" \
       >"$work/$name.log" 2>&1; then
    pass "make dist under $locale"
  else
    fail "make dist under $locale:"; tail -n 20 "$work/$name.log" | sed 's/^/  /'; continue
  fi
  if diff <(sums "$c_kit") <(sums "$work/$name/dist") >"$work/$name.diff"; then
    pass "the kit made under $locale is the C locale's, byte for byte"
  else
    fail "the kit made under $locale differs:"; sed 's/^/  /' "$work/$name.diff" | head
  fi
done
finish
