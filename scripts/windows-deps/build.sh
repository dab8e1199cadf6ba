#!/usr/bin/env bash
# Cross-builds the libraries the Windows build needs and Debian ships no Windows build of:
# bzip2, pugixml and 7-Zip's 7z.dll from Debian's source packages, GoogleTest from
# /usr/src/googletest. 7z.dll is only for the tests (the library loads the one of the
# 7-Zip installation) and the longest to build: for i686 it is built only where this
# machine runs i386 programs, and so the i686 tests. One install prefix per architecture,
# for CMAKE_PREFIX_PATH:
#   $INSTKIT_WIN_DEPS/i686, $INSTKIT_WIN_DEPS/x86_64   (default ~/.cache/instkit/win-deps)
# Sources and finished libraries are kept there between runs; a library is built again only
# when its source, this script or the compiler changed. Delete the folder to start afresh.
# Usage: scripts/windows-deps/build.sh [i686] [x86_64]   (default: both)
#        scripts/windows-deps/build.sh --root            (prints the folder of the prefixes)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=${INSTKIT_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/instkit/win-deps}
jobs=$(nproc)
source_packages=(bzip2 pugixml 7zip)

if [ "${1:-}" = "--root" ]; then
  echo "$root"
  exit 0
fi

archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(i686 x86_64)
for arch in "${archs[@]}"; do
  case "$arch" in
    i686|x86_64) ;;
    *) echo "usage: scripts/windows-deps/build.sh [i686] [x86_64]" >&2; exit 2 ;;
  esac
done

mkdir -p "$root/src"

# The newest .dsc of a source package already downloaded, or nothing.
cached_dsc() {
  local matches=("$root/src/${1}_"*.dsc)
  [ -e "${matches[0]}" ] && printf '%s\n' "${matches[@]}" | sort -V | tail -n 1
}

# A private apt configuration whose only entries are deb-src twins of this machine's Debian
# entries, so `apt-get source` works without touching the system's own lists.
write_apt_config() {
  local apt=$root/apt
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
  : >"$apt/sources.list.d/debian-src.sources"
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /\nURIs:[^\n]*debian/ || /^URIs:[^\n]*debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
      "$file" >>"$apt/sources.list.d/debian-src.sources"
  done
  : >"$apt/sources.list"
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$file" ] || continue
    sed -n 's/^deb\(\s.*debian.*\)$/deb-src\1/p' "$file" >>"$apt/sources.list"
  done
  cat >"$apt/apt.conf" <<EOF
Dir::Etc::sourcelist "$apt/sources.list";
Dir::Etc::sourceparts "$apt/sources.list.d";
Dir::State::lists "$apt/lists";
Dir::Cache "$apt/cache";
Dir::Cache::archives "$apt/cache/archives";
APT::Sandbox::User "$(id -un)";
EOF
}

fetch_sources() {
  local missing=() package
  for package in "${source_packages[@]}"; do
    [ -n "$(cached_dsc "$package")" ] || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Downloading Debian source packages: ${missing[*]}"
  write_apt_config
  export APT_CONFIG=$root/apt/apt.conf
  apt-get update -qq
  (cd "$root/src" && apt-get source --download-only -qq "${missing[@]}" >/dev/null)
  unset APT_CONFIG
}

# Unpacks a source package (Debian's patches applied) into the folder.
unpack() {
  local dsc=$1 dest=$2
  rm -rf "$dest"
  # apt checked the files against the archive's signed index when it fetched them.
  dpkg-source --no-check --no-copy -x "$dsc" "$dest" >/dev/null
}

build_bzip2() {
  local src=$work/bzip2
  unpack "$(cached_dsc bzip2)" "$src"
  make -C "$src" -j"$jobs" libbz2.a CC="$triplet-gcc-posix" AR="$triplet-ar" RANLIB="$triplet-ranlib" \
    CFLAGS="-Wall -O2 -D_FILE_OFFSET_BITS=64"
  install -D -m 644 "$src/bzlib.h" "$prefix/include/bzlib.h"
  install -D -m 644 "$src/libbz2.a" "$prefix/lib/libbz2.a"
}

build_pugixml() {
  local src=$work/pugixml
  unpack "$(cached_dsc pugixml)" "$src"
  cmake -S "$src" -B "$src/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF
  cmake --build "$src/build" -j"$jobs"
  cmake --install "$src/build"
}

build_googletest() {
  local build=$work/googletest
  rm -rf "$build"
  cmake -S /usr/src/googletest -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON
  cmake --build "$build" -j"$jobs"
  cmake --install "$build"
}

build_7zip() {
  local src=$work/7zip x64=
  [ "$arch" = x86_64 ] && x64=1
  unpack "$(cached_dsc 7zip)" "$src"
  # The makefiles' MinGW branch; MSYSTEM picks Unix rm and mkdir -p over cmd's. The RAR
  # codecs are not in Debian's source; the assembler parts need a tool Debian lacks.
  make -C "$src/CPP/7zip/Bundles/Format7zF" -f ../../cmpl_gcc.mak -j"$jobs" \
    IS_MINGW=1 MSYSTEM=1 DISABLE_RAR=1 USE_ASM= IS_X64="$x64" O=b/mingw \
    CC="$triplet-gcc-posix" CXX="$triplet-g++-posix" RC="$triplet-windres"
  install -D -m 755 "$src/CPP/7zip/Bundles/Format7zF/b/mingw/7z.dll" "$prefix/bin/7z.dll"
}

# What a finished library was built from; it is built again when this changes.
build_key() {
  local library=$1 input
  case "$library" in
    googletest) input=$(dpkg-query -W -f='${Version}' googletest) ;;
    *) input=$(basename "$(cached_dsc "$library")") ;;
  esac
  {
    echo "$input"
    "$triplet-g++-posix" --version | head -n 1
    declare -f unpack "build_$library"
    cat "$here/../../cmake/mingw-common.cmake" "$toolchain"
  } | sha256sum | cut -c1-16
}

fetch_sources
for arch in "${archs[@]}"; do
  triplet=$arch-w64-mingw32
  toolchain=$(cd "$here/../../cmake" && pwd)/toolchain-mingw-$arch.cmake
  prefix=$root/$arch
  work=$root/work/$arch
  mkdir -p "$prefix/.built" "$work"
  libraries=(bzip2 pugixml googletest)
  if [ "$arch" = x86_64 ] || "$here/runs-i386.sh"; then
    libraries+=(7zip)
  fi
  for library in "${libraries[@]}"; do
    key=$(build_key "$library")
    [ "$(cat "$prefix/.built/$library" 2>/dev/null)" != "$key" ] || continue
    log=$work/$library.log
    # Wall-clock and processor seconds (user, system) of the build. Not run as a condition:
    # there bash would ignore set -e inside the build function.
    TIMEFORMAT='%0R %0U %0S'
    set +e
    (set -e; time "build_$library" >"$log" 2>&1) 2>"$work/$library.time"
    status=$?
    set -e
    if [ $status -ne 0 ]; then
      tail -n 40 "$log" >&2
      echo "Building $library for $arch failed; the whole log: $log" >&2
      exit 1
    fi
    echo "$key" >"$prefix/.built/$library"
    read -r real user sys <"$work/$library.time"
    echo "Built $library for $arch in $real s ($((user + sys)) s of processor time)"
    rm -rf "${work:?}/$library" "$log" "$work/$library.time"
  done
done
