#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once in an optimised
# build and once under AddressSanitizer and UndefinedBehaviorSanitizer
# (CAPSULE_SKIP_SANITIZERS=1 leaves the second run out).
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
fi
