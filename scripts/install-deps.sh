#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Usage: scripts/install-deps.sh [--bench] [--windows]
#   --windows  also the cross compilers for Windows (i686 and x86_64, posix threads), 64-bit
#              Wine for the tests, and dpkg-dev to unpack the Debian source packages that are
#              built for Windows; 32-bit Wine only where this machine runs i386 programs
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev googletest libbenchmark-dev
  libpugixml-dev libbz2-dev libssl-dev qt6-base-dev
  libfbclient2 firebird-dev
  firebird3.0-server firebird3.0-utils firebird3.0-examples firebird3.0-common-doc
  p7zip-full
  # the graphical demo installer and its test: Qt's X11 platform, a virtual display, fonts
  qt6-qpa-plugins xvfb fonts-dejavu-core
  # scripts/fuzz.sh: clang with the libFuzzer runtime, llvm-symbolizer for readable reports
  clang libclang-rt-dev llvm
)
windows=0
for arg in "$@"; do
  case "$arg" in
    --bench) packages+=(fp-compiler) ;;
    --windows) windows=1 ;;
    *) echo "usage: scripts/install-deps.sh [--bench] [--windows]" >&2; exit 2 ;;
  esac
done

# As root apt-get runs directly; otherwise through sudo, keeping the environment.
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo -E)

if [ $windows -eq 1 ]; then
  packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev)
  if "$(dirname "$0")/windows-deps/runs-i386.sh"; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      "${sudo[@]}" dpkg --add-architecture i386
    fi
    packages+=(wine32:i386)
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
