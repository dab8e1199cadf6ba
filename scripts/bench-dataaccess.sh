#!/bin/sh
# Benchmark of the Firebird access layer against raw ISC API loops (needs the test
# server, which this starts). Builds bench_dataaccess in release mode.
#   scripts/bench-dataaccess.sh [rows] [rounds]      BUILD_DIR (default build-release)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
"$root/scripts/firebird-test-server.sh" start >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_dataaccess -j"$(nproc)" >/dev/null
exec "$build/bin/bench_dataaccess" "${1:-100000}" "${2:-3}"
