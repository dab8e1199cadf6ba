#!/usr/bin/env bash
# Installs what is missing, cross-builds the third-party libraries and builds for Windows:
# build-win32/ (i686, the deliverable) and build-win64/ (x86_64, what the tests run under
# 64-bit Wine).
# Usage: scripts/build-windows.sh [win32] [win64]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(win32 win64)
for build in "${builds[@]}"; do
  case "$build" in
    win32|win64) ;;
    *) echo "usage: scripts/build-windows.sh [win32] [win64]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh --windows

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths relative to the checkout, so that another clone of it finds the same objects.
  export CCACHE_BASEDIR=$PWD
fi
deps=$(scripts/windows-deps/build.sh --root)
for build in "${builds[@]}"; do
  arch=i686
  [ "$build" = win64 ] && arch=x86_64
  scripts/windows-deps/build.sh "$arch"
  cmake -S . -B "build-$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-$arch.cmake" \
    -DCMAKE_PREFIX_PATH="$deps/$arch" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTKIT_WERROR=ON \
    "${launcher[@]}" >/dev/null
  cmake --build "build-$build" -j"$(nproc)"
done
