#!/usr/bin/env bash
# Installs what the build and the tests need, when something is missing.
# Run by every make target; as root it uses apt-get, otherwise it says what
# to install and stops. Then it builds the MinGW-w64 C runtime the Windows
# trees link (tools/mingw-crt.sh, cached), from the source Debian ships in
# trixie: for that it adds a source list of its own that holds only a
# deb-src entry for trixie, so no binary package comes from there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(
  cmake ninja-build make g++ clang lld libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev pkg-config openssl
  g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  clang-16 lld-16 llvm-16
  wine wine32:i386 wine64
  valgrind xvfb xauth imagemagick fonts-wqy-microhei locales
  mono-mcs mono-runtime libmono-i18n-cjk4.0-cil fp-compiler fpc-source-3.2.2
  git python3-pefile osslsigncode unzip dpkg-dev
  clang-format-16 clang-tidy-16 cppcheck
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]}" >&2
    echo "setup: install them (as root: sudo tools/setup.sh) and run make again" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  if [[ " ${missing[*]} " == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  log=$(mktemp)
  apt-get update -q >"$log" 2>&1 || { cat "$log"; exit 1; }
  apt-get install -y -q "${missing[@]}" >>"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }
  rm -f "$log"
  echo "setup: done"
fi

# The C runtime's source: mingw-w64 12 or later, which trixie has.
trixie_sources=/etc/apt/sources.list.d/ky-trixie-src.sources
crt_source_listed() {
  local v
  for v in $(apt-cache showsrc mingw-w64 2>/dev/null | sed -n 's/^Version: //p'); do
    dpkg --compare-versions "$v" ge 12 && return 0
  done
  return 1
}
if ! crt_source_listed; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "setup: adding $trixie_sources (deb-src only) for mingw-w64's source"
    printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: trixie" "Components: main" \
      "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" >"$trixie_sources"
    log=$(mktemp)
    apt-get update -q >"$log" 2>&1 || { cat "$log"; exit 1; }
    rm -f "$log"
  fi
fi
"$here/mingw-crt.sh" build
