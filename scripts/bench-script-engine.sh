#!/bin/bash
# Script engine benchmark: the programs of bench/script_engine run in the engine and,
# compiled by fpc -O2, natively, side by side in one run; prints the ratios and the goal
# of each (within 30x of native, string building within 5x).
# Usage: scripts/bench-script-engine.sh [BUILD_DIR]   (default: build-bench, Release)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
src="$root/bench/script_engine"
# The engine binary takes the best of 5 runs in its process; a native program runs for a
# few milliseconds beside a start-up of about two, so it takes the best of more runs.
runs=20

command -v fpc >/dev/null || { echo "fpc (Free Pascal) is needed for the native side" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_script_engine -j"$(nproc)" >/dev/null

native="$build/bench/script_engine/fpc"
mkdir -p "$native"
progs=(intloop strings fib add1m strbuild deeprec)
for p in "${progs[@]}" empty; do
  fpc -O2 -FE"$native" -FU"$native" -Fu"$root/tests/fixtures/script_engine" "$src/$p.pas" >"$native/$p.log" 2>&1 ||
    { cat "$native/$p.log" >&2; exit 1; }
done

# Best of $runs runs in milliseconds: processor time (task-clock) when perf can count it,
# as the engine side does, else wall-clock time.
if perf stat -x, -e task-clock true >/dev/null 2>&1; then use_perf=1; else use_perf=0; fi
best_ms() {
  local best="" t0 t1 ms
  for _ in $(seq "$runs"); do
    if [ "$use_perf" = 1 ]; then
      ms=$(perf stat -x, -e task-clock "$1" 2>&1 >/dev/null | awk -F, '/task-clock/ { printf "%d", $1 * 1000 }')
    else
      t0=$(date +%s%N); "$1" >/dev/null; t1=$(date +%s%N)
      ms=$(( (t1 - t0) / 1000 ))
    fi
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.3f", us / 1000 }'
}

startup=$(best_ms "$native/empty")
engine_out=$("$build/bin/bench_script_engine" $(for p in "${progs[@]}"; do echo "$src/$p.pas"; done))

goal() { case "$1" in strbuild) echo 5 ;; *) echo 30 ;; esac; }
printf "%-8s %12s %12s %8s %6s   %s\n" program "engine ms" "fpc -O2 ms" ratio goal "result (engine / native)"
for p in "${progs[@]}"; do
  eng=$(echo "$engine_out" | awk -v p="$p" '$1 == p { print $2 }')
  eres=$(echo "$engine_out" | awk -v p="$p" '$1 == p { $1 = ""; $2 = ""; sub(/^ +/, ""); print }')
  nat=$(best_ms "$native/$p")
  nres=$("$native/$p")
  # the native time without the process start-up measured on an empty program
  awk -v p="$p" -v e="$eng" -v n="$nat" -v s="$startup" -v er="$eres" -v nr="$nres" -v g="$(goal "$p")" 'BEGIN {
    net = n - s; if (net < 0.001) net = 0.001
    printf "%-8s %12.2f %12.2f %7.1fx %5dx   %s / %s\n", p, e, net, e / net, g, er, nr }'
done
echo "(native start-up of $startup ms subtracted; best of 5 engine runs and $runs native ones; $([ "$use_perf" = 1 ] && echo "processor time" || echo "engine processor time, native wall-clock time"))"
