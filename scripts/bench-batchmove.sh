#!/bin/sh
# Benchmark of the batch move (a table moved into another database on the same server)
# against the server's own INSERT ... SELECT of the same rows (needs the test server,
# which this starts). Builds bench_batchmove in release mode.
#   scripts/bench-batchmove.sh [rows] [rounds] [single-record rows]   BUILD_DIR (default build-release)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
"$root/scripts/firebird-test-server.sh" start >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_batchmove -j2 >/dev/null
exec "$build/bin/bench_batchmove" "${1:-1000000}" "${2:-3}" "${3:-100000}"
