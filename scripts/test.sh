#!/usr/bin/env bash
# Installs what is missing, builds, starts the Firebird test server and runs every test.
# Usage: scripts/test.sh [--sanitize]   (--sanitize: ASan+UBSan build, unit and Firebird tests)
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    *) echo "usage: scripts/test.sh [--sanitize]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

if [ $sanitize -eq 1 ]; then
  build=build-sanitize
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DINSTKIT_SANITIZE=ON -DINSTKIT_WERROR=ON >/dev/null
else
  build=build
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTKIT_WERROR=ON >/dev/null
fi
cmake --build "$build" -j2

# Tests use their own temporary prefixes; never the user's.
export INSTKIT_PREFIX="$(mktemp -d /tmp/instkit-test-prefix.XXXXXX)"
trap 'rm -rf "$INSTKIT_PREFIX"' EXIT

scripts/firebird-test-server.sh start
if [ $sanitize -eq 1 ]; then
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    ctest --test-dir "$build" -L unit --output-on-failure --timeout 600
  # The Firebird client library and Qt keep allocations and threads of their own to the
  # end of the process, which the leak checker reports (or trips over); the rest of ASan
  # stays on for those tests.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 \
    ctest --test-dir "$build" -LE unit --output-on-failure --timeout 900
else
  ctest --test-dir "$build" --output-on-failure --timeout 900
fi
