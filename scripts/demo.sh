#!/usr/bin/env bash
# Installs what is needed, builds, makes the demo recording and plays it: in a
# window when there is a display, otherwise headless to the end with progress.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Only what the demo needs: the tests and benchmarks are the test command's.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAPSULE_TESTS=OFF -DCAPSULE_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target capsule-demo capsule-player

mkdir -p out
# A recording is the player's own program with the recording appended.
build/demo/capsule-demo out/demo --program build/app/capsule-player
echo "Playing out/demo (Escape closes the window) ..."
out/demo
