#!/usr/bin/env bash
# Installs what the build and the tests need, when something is missing.
# Run by every make target; as root it uses apt-get, otherwise it says what
# to install and stops.
set -euo pipefail

packages=(
  cmake ninja-build make g++ clang lld libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev pkg-config openssl
  g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  clang-16 lld-16 llvm-16
  wine wine32:i386 wine64
  valgrind xvfb xauth imagemagick fonts-wqy-microhei locales
  mono-mcs mono-runtime libmono-i18n-cjk4.0-cil fp-compiler fpc-source-3.2.2
  git python3-pefile osslsigncode unzip
  clang-format-16 clang-tidy-16 cppcheck
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: install them (as root: sudo tools/setup.sh) and run make again" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
if [[ " ${missing[*]} " == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
apt-get update -q >"$log" 2>&1 || { cat "$log"; exit 1; }
apt-get install -y -q "${missing[@]}" >>"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }
echo "setup: done"
