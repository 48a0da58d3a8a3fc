#!/usr/bin/env bash
# scripts/stress.sh [BUILD_DIR] [RUNS] [ctest arguments...]
# Runs the tests of BUILD_DIR (default build-asan) RUNS times in a row (default
# 3) with `stress-ng --cpu 2` loading the machine beside them: a test that
# passes only on an idle machine fails here. Stops at the first failing run.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-asan}
runs=${2:-3}
shift 2 || shift $# || true
scripts/install-deps.sh --tests
[ -f "$dir/CTestTestfile.cmake" ] || { echo "stress: $dir is not a build with tests (scripts/test.sh makes build-asan)" >&2; exit 66; }

export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp TSAN_OPTIONS=halt_on_error=1:suppressions=$PWD/tests/tsan.supp

stress-ng --cpu 2 --quiet &
load=$!
trap 'kill $load 2>/dev/null; wait $load 2>/dev/null || true' EXIT
for ((run = 1; run <= runs; run++)); do
  start=$SECONDS
  if (cd "$dir" && ctest --output-on-failure -j"$(nproc)" "$@" >"ctest-stress-$run.log" 2>&1); then
    echo "stress: run $run of $runs passed in $((SECONDS - start)) s ($(grep -E 'tests passed' "$dir/ctest-stress-$run.log"))"
  else
    grep -E 'tests passed|\(Failed\)|\(Timeout\)|\(SEGFAULT\)|Subprocess aborted' "$dir/ctest-stress-$run.log" >&2 || true
    echo "stress: run $run of $runs failed; the log is $dir/ctest-stress-$run.log" >&2
    exit 1
  fi
done
