#!/usr/bin/env bash
# The MinGW-w64 headers and C runtime that every Windows module and program
# of the tree is built against and links, built here from the source Debian
# ships (trixie's mingw-w64, 12 or later) with clang-16 and
# --enable-cfguard: its start-up code is compiled with -mguard=cf, so lld
# sees every function whose address the start-up code takes (the TLS
# callbacks, the init and term tables) and lists it among the image's call
# targets, and it brings its own load configuration and guard pointers.
# Debian's own build is GCC's, which refers to its static functions through
# the section symbol, and lld cannot tell their addresses are taken.
#
#   tools/mingw-crt.sh build           build both sysroots, unless cached
#   tools/mingw-crt.sh sysroot ARCH    print the sysroot of ARCH (i686, x86_64)
#   tools/mingw-crt.sh cache           print the cache folder
#
# The build is cached outside the tree, in KY_CRT_CACHE (default
# ~/.cache/ky-mingw-crt), keyed by this recipe (the script's own bytes and
# the compiler's version) and the source version, so a changed recipe or a
# new source version builds afresh and every worktree of one recipe shares
# one build. `build` needs the source list entry that tools/setup.sh adds
# (deb-src for trixie) and dpkg-dev; it takes about a minute.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
cache=${KY_CRT_CACHE:-${XDG_CACHE_HOME:-${HOME:?}/.cache}/ky-mingw-crt}
die() { echo "mingw-crt: $*" >&2; exit 1; }

# The recipe: this file and the tools that compile and archive.
recipe=$({ cat "$here/mingw-crt.sh"; clang-16 --version | head -n 1; llvm-ar-16 --version | grep -m1 version; } |
  sha256sum | cut -c1-16)
# Which build of this recipe is current: "<recipe>-<source version>".
current=$cache/$recipe.current
# The CRT's default run-time library: msvcrt.dll, which every Windows since
# XP has (UCRT is not in XP).
crt_options=(--with-default-msvcrt=msvcrt)
# At most 8 compilers at once: the machine may be shared.
jobs=$(($(nproc) < 8 ? $(nproc) : 8))
work=

sysroot() {  # ARCH
  case $1 in i686 | x86_64) ;; *) die "no sysroot for the machine '$1' (i686 or x86_64)" ;; esac
  [ -f "$current" ] || die "not built for this recipe: run tools/setup.sh (make deps)"
  local root
  root=$cache/$(cat "$current")/$1
  [ -f "$root/lib/libmingw32.a" ] || die "$root is incomplete: run tools/setup.sh (make deps)"
  printf '%s\n' "$root"
}

# The newest mingw-w64 source version the source lists offer, 12 or later
# (the first with --enable-cfguard's load configuration for i686).
source_version() {
  local best="" v
  for v in $(apt-cache showsrc mingw-w64 2>/dev/null | sed -n 's/^Version: //p'); do
    if dpkg --compare-versions "$v" ge 12 && { [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; }; then
      best=$v
    fi
  done
  printf '%s\n' "$best"
}

built() {  # NAME: that build is complete
  [ -f "$cache/$1/i686/lib/libmingw32.a" ] && [ -f "$cache/$1/x86_64/lib/libmingw32.a" ]
}

build_arch() {  # ARCH SOURCE WORK -> WORK/ARCH, the sysroot
  local arch=$1 src=$2 work=$3
  local triple=$arch-w64-mingw32 root=$work/$arch
  local cc="clang-16 --target=$triple --sysroot=$root"
  # No path of this machine in the debug information: the sources as
  # mingw-w64/..., the build folders as build/..., and no compiler command
  # line in the CodeView (it names the work folder, whose name is random).
  # So the runtime is the same bytes wherever and whenever it is built, and
  # so are the PDBs of what links it and, through their hash, the modules.
  local flags="-O2 -g -gdwarf-4 -gcodeview -gno-codeview-command-line -fdebug-compilation-dir=."
  flags+=" -ffile-prefix-map=$src=mingw-w64"
  flags+=" -ffile-prefix-map=$work=build"
  mkdir -p "$work/headers-$arch" "$work/crt-$arch"
  (cd "$work/headers-$arch" &&
    "$src/mingw-w64-headers/configure" --host="$triple" --prefix="$root" "${crt_options[@]}" &&
    make install) >"$work/headers-$arch.log" 2>&1 || { tail -n 30 "$work/headers-$arch.log"; die "the headers for $arch"; }
  local bits=(--disable-lib32 --enable-lib64)
  [ "$arch" != i686 ] || bits=(--enable-lib32 --disable-lib64)
  (cd "$work/crt-$arch" &&
    "$src/mingw-w64-crt/configure" --host="$triple" --prefix="$root" --with-sysroot="$root" \
      "${bits[@]}" --enable-cfguard "${crt_options[@]}" \
      CC="$cc" CFLAGS="$flags" AR=llvm-ar-16 RANLIB=llvm-ranlib-16 DLLTOOL=llvm-dlltool-16 &&
    make -j"$jobs" && make install) >"$work/crt-$arch.log" 2>&1 ||
    { tail -n 30 "$work/crt-$arch.log"; die "the C runtime for $arch"; }
  rm -rf "$work/headers-$arch" "$work/crt-$arch"
}

build() {
  local version name
  version=$(source_version)
  if [ -z "$version" ]; then
    # No source list to ask: the build of this recipe that is there serves.
    [ -f "$current" ] && built "$(cat "$current")" && return 0
    die "no mingw-w64 12 or later among the source packages: run tools/setup.sh as root (it adds a deb-src entry for trixie)"
  fi
  name=$recipe-$version
  [ -f "$current" ] && [ "$(cat "$current")" == "$name" ] && built "$name" && return 0
  for tool in apt-get dpkg-source clang-16 llvm-ar-16 llvm-ranlib-16 llvm-dlltool-16 make; do
    command -v "$tool" >/dev/null || die "$tool is missing: run tools/setup.sh"
  done
  # The runtime's configure refuses a source folder with a blank in it.
  case $cache in *[[:space:]]*) die "the cache folder '$cache' has a blank in it, which the runtime's configure cannot take: set KY_CRT_CACHE to another folder" ;; esac
  mkdir -p "$cache"
  # One build at a time on this machine: worktrees share the cache.
  exec 9>"$cache/lock"
  flock 9
  [ -f "$current" ] && [ "$(cat "$current")" == "$name" ] && built "$name" && return 0
  echo "mingw-crt: building mingw-w64 $version with clang-16 and Control Flow Guard into $cache/$name"
  work=$(mktemp -d "$cache/work.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # apt verifies the files against the signed source index.
  (cd "$work" && apt-get source -q --download-only "mingw-w64=$version" >fetch.log 2>&1) ||
    { cat "$work/fetch.log"; die "apt-get source mingw-w64=$version failed"; }
  (cd "$work" && dpkg-source --no-check -x mingw-w64_*.dsc src >unpack.log 2>&1) ||
    { cat "$work/unpack.log"; die "dpkg-source -x failed"; }
  build_arch i686 "$work/src" "$work"
  build_arch x86_64 "$work/src" "$work"
  rm -rf "${cache:?}/$name"
  mkdir "$cache/$name"
  mv "$work/i686" "$work/x86_64" "$cache/$name/"
  echo "$version" >"$cache/$name/source-version"
  echo "$name" >"$current.new" && mv "$current.new" "$current"
  # Builds of other recipes that no worktree has built for a week go.
  find "$cache" -mindepth 1 -maxdepth 1 -name '*.current' -mtime +7 -print | while read -r old; do
    [ "$old" == "$current" ] || rm -rf "${cache:?}/$(cat "$old")" "$old"
  done
  echo "mingw-crt: done"
}

case ${1:-} in
build) build ;;
sysroot) sysroot "${2:?usage: mingw-crt.sh sysroot i686|x86_64}" ;;
cache) printf '%s\n' "$cache" ;;
*) echo "usage: $0 build | sysroot i686|x86_64 | cache" >&2; exit 2 ;;
esac
