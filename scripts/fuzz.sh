#!/usr/bin/env bash
# The libFuzzer targets (fuzz/): build them with clang, make their seed
# corpora with our own payload writer, run them, and replay the inputs kept
# under tests/fuzz/.
#
#   scripts/fuzz.sh build                 configure build-fuzz, build, write the seeds
#   scripts/fuzz.sh run TARGET SECONDS    fuzz one target (corpus in build-fuzz/corpus/TARGET)
#   scripts/fuzz.sh ci SECONDS            every target: replay its kept inputs, then fuzz briefly
#
# A run stops at the first crash, leak, timeout (an input taking over 1 s) or
# allocation over 256 MB; the input is written to build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-fuzz
targets=(fuzz_section_table fuzz_frame_records fuzz_rle_bmp fuzz_ico fuzz_jpeg fuzz_sound fuzz_verify fuzz_printable)
flags=(-timeout=1 -malloc_limit_mb=256 -rss_limit_mb=2048 -max_len=262144)
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

build() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCAPSULE_FUZZ=ON -DCAPSULE_TESTS=OFF -DCAPSULE_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"$(nproc)"
  rm -rf "$dir/seeds"
  "$dir/fuzz/make-fuzz-seeds" "$dir/seeds"
}

run() {
  local target=$1 seconds=$2
  shift 2
  mkdir -p "$dir/corpus/$target" "$dir/artifacts"
  "$dir/fuzz/$target" "$dir/corpus/$target" "$dir/seeds/$target" "${flags[@]}" \
    -max_total_time="$seconds" -artifact_prefix="$dir/artifacts/$target-" -print_final_stats=1 "$@"
}

# Replays each kept input (every one must end cleanly), then fuzzes every
# target a while, as many side by side as there are cores.
ci() {
  local seconds=$1 target kept failed=0
  for target in "${targets[@]}"; do
    kept=(tests/fuzz/"$target"/*)
    if [ -e "${kept[0]}" ]; then
      echo "fuzz: $target replays ${#kept[@]} kept inputs"
      "$dir/fuzz/$target" "${flags[@]}" "${kept[@]}" >"$dir/replay-$target.log" 2>&1 ||
        { cat "$dir/replay-$target.log"; echo "fuzz: $target failed on a kept input" >&2; exit 1; }
    fi
  done
  local running=()
  for target in "${targets[@]}"; do
    if [ ${#running[@]} -ge "$(nproc)" ]; then
      wait -n || failed=1
      running=("${running[@]:1}")
    fi
    echo "fuzz: $target runs ${seconds} s"
    run "$target" "$seconds" >"$dir/run-$target.log" 2>&1 &
    running+=($!)
  done
  while [ ${#running[@]} -gt 0 ]; do
    wait -n || failed=1
    running=("${running[@]:1}")
  done
  for target in "${targets[@]}"; do
    if grep -qE '^==[0-9]+==ERROR|^SUMMARY|Test unit written|ALARM|deadly signal|out-of-memory' "$dir/run-$target.log"; then
      tail -60 "$dir/run-$target.log"
      echo "fuzz: $target found a fault (see $dir/artifacts/)" >&2
      failed=1
    fi
    grep -E '^#[0-9]+[[:space:]]+DONE' "$dir/run-$target.log" | tail -1 | sed "s/^/fuzz: $target /" || true
  done
  [ $failed = 0 ]
}

case "${1:-}" in
  build) build ;;
  run) [ $# -ge 3 ] || { echo "usage: scripts/fuzz.sh run TARGET SECONDS" >&2; exit 64; }; shift; run "$@" ;;
  ci) build; ci "${2:-20}" ;;
  *) echo "usage: scripts/fuzz.sh build | run TARGET SECONDS | ci [SECONDS]" >&2; exit 64 ;;
esac
