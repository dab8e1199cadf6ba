#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (folder build-fuzz), then runs each target in turn for SECONDS
# (default 30) on its seeds and regression inputs. Fails when any target finds a crash, a
# hang, a leak or runs out of memory; the input is left in build-fuzz/artifacts/TARGET/.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   FUZZ_JOBS   build jobs (default 2)
#   FUZZ_ARGS   more libFuzzer options for every target
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${1:-30}
[ $# -gt 0 ] && shift
case $seconds in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2; exit 2 ;; esac

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    targets+=("$name")
  done
fi

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTKIT_FUZZ=ON -DINSTKIT_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
if ! cmake --build "$build" -j"${FUZZ_JOBS:-2}" --target "${targets[@]/#/fuzz_}" >"$build/build.log" 2>&1; then
  grep -E 'error|Error' "$build/build.log" | head -n 40 >&2
  echo "the fuzz build failed: log $build/build.log" >&2
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The targets write their inputs to files (and the file code syncs every replacement):
# in memory when the machine offers it. The prefix keeps the runs off the user's machine.
scratch=$(mktemp -d -p "$([ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")" instkit-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/tmp" "$scratch/prefix"
export TMPDIR=$scratch/tmp INSTKIT_PREFIX=$scratch/prefix

failed=()
for name in "${targets[@]}"; do
  corpus=$build/corpus/$name
  artifacts=$build/artifacts/$name
  mkdir -p "$corpus" "$artifacts"
  # New finds go to the first folder (the build's); seeds and regressions are only read.
  dirs=("$corpus")
  for kind in corpus regressions; do
    [ -d "$root/tests/fuzz/$kind/$name" ] && dirs+=("$root/tests/fuzz/$kind/$name")
  done
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192
           -print_final_stats=1 -artifact_prefix="$artifacts/")
  [ -f "$root/tests/fuzz/dict/$name.dict" ] && options+=(-dict="$root/tests/fuzz/dict/$name.dict")
  echo "== $name: ${seconds}s"
  # shellcheck disable=SC2086
  if ! "$build/bin/fuzz_$name" "${options[@]}" ${FUZZ_ARGS:-} "${dirs[@]}" >"$build/$name.log" 2>&1; then
    failed+=("$name")
    tail -n 60 "$build/$name.log" >&2
    echo "== $name FAILED: log $build/$name.log, input in $artifacts/" >&2
  else
    grep -E '^stat::number_of_executed_units|^Done ' "$build/$name.log" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing found nothing in: ${targets[*]}"
