#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once in an optimised
# build and once under AddressSanitizer and UndefinedBehaviorSanitizer; the
# tests of the threads without windows once more under ThreadSanitizer; then
# every fuzz target replays its kept inputs and fuzzes for a short while
# (CAPSULE_SKIP_SANITIZERS=1 leaves all but the first run out;
# CAPSULE_FUZZ_SECONDS sets the while, 20 s per target).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
scripts/build.sh build
(cd build && ctest --output-on-failure -j"$(nproc)")

if [ "${CAPSULE_SKIP_SANITIZERS:-0}" != 1 ]; then
  scripts/build.sh build-asan -DCAPSULE_SANITIZE=ON -DCAPSULE_BENCH=OFF
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
  (cd build-asan && ctest --output-on-failure -j"$(nproc)")

  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAPSULE_TSAN=ON -DCAPSULE_BENCH=OFF >/dev/null
  cmake --build build-tsan --target capsule_tests -j"$(nproc)"
  export TSAN_OPTIONS=halt_on_error=1:suppressions=$PWD/tests/tsan.supp
  (cd build-tsan && ctest --output-on-failure -j"$(nproc)")

  scripts/fuzz.sh ci "${CAPSULE_FUZZ_SECONDS:-20}"
fi
