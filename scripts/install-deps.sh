#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Usage: scripts/install-deps.sh [--bench]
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
if [ "${1:-}" = "--bench" ]; then
  packages+=(fp-compiler)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  # As root apt-get runs directly; otherwise through sudo, keeping the environment.
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo -E)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
