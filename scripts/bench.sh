#!/usr/bin/env bash
# Runs every benchmark, each against its baseline side by side in one run, and prints the
# ratios. Usage: scripts/bench.sh   (Release build in build-bench; starts the test server)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(pwd)/build-bench

scripts/install-deps.sh --bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_xml bench_dataaccess bench_script_engine bench_batchmove bench_copydata -j2 >/dev/null

echo "== update scripts: load, sort and write back vs pugixml parsing alone"
"$build/bin/bench_xml"

echo
echo "== script engine vs fpc -O2"
scripts/bench-script-engine.sh "$build"

echo
echo "== Firebird access layer vs raw client-library loops"
scripts/firebird-test-server.sh start >/dev/null
BUILD_DIR="$build" scripts/bench-dataaccess.sh

echo
echo "== Moving a table into another database vs the server's INSERT ... SELECT"
BUILD_DIR="$build" scripts/bench-batchmove.sh

echo
echo "== The data transfer export (setup_db_copy_data) vs the server's INSERT ... SELECT"
"$build/bin/bench_copydata" 1000000 3
