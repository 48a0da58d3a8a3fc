#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test once, under
# AddressSanitizer and UndefinedBehaviorSanitizer (the Debian package and the
# published site in a browser included, made of those programs); then the
# tests of the threads without windows once more under ThreadSanitizer, and
# every fuzz target replays its kept inputs and fuzzes for a short while. Each
# stage's time is printed at its end. An optimised build would find nothing
# more, so there is none here: scripts/demo.sh and the benchmarks make one.
#
# CAPSULE_SKIP_SANITIZERS=1 runs every test once in the optimised build instead
# (the quick loop while working, benchmarks built too); CAPSULE_FUZZ_SECONDS
# sets the fuzzing while (20 s per target).
set -euo pipefail
cd "$(dirname "$0")/.."

stage_start=$SECONDS
stage() {
  echo "test: $1 took $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}

scripts/install-deps.sh --tests
stage "installing"

export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
jobs=$(nproc)

if [ "${CAPSULE_SKIP_SANITIZERS:-0}" = 1 ]; then
  scripts/build.sh build -DCAPSULE_TESTS=ON -DCAPSULE_BENCH=ON
  (cd build && ctest --output-on-failure -j"$jobs")
  stage "the optimised build and its tests"
  exit 0
fi

scripts/build.sh build-asan -DCAPSULE_SANITIZE=ON -DCAPSULE_TESTS=ON -DCAPSULE_BENCH=OFF
stage "the sanitizer build"
(
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
  cd build-asan && ctest --output-on-failure -j"$jobs"
)
stage "every test under the sanitizers"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAPSULE_TSAN=ON -DCAPSULE_BENCH=OFF >/dev/null
cmake --build build-tsan --target capsule_tests -j"$jobs"
(
  export TSAN_OPTIONS=halt_on_error=1:suppressions=$PWD/tests/tsan.supp
  cd build-tsan && ctest --output-on-failure -j"$jobs"
)
stage "the threads under ThreadSanitizer"

scripts/fuzz.sh ci "${CAPSULE_FUZZ_SECONDS:-20}"
stage "fuzzing"
