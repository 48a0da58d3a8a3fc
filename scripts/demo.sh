#!/usr/bin/env bash
# Installs what is needed, builds, makes the demo recording and shows it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build

mkdir -p out
build/demo/capsule-demo out/demo.rec
build/app/capsule info out/demo.rec
mkdir -p out/demo-frames
for s in 0 1 2; do
  for f in 0 50 99; do
    build/app/capsule frame out/demo.rec --section $s --frame $f -o out/demo-frames/s${s}-f${f}.png
  done
done
build/app/capsule audio out/demo.rec --section 0 -o out/demo-section0.wav
echo "Frames of the demo are in out/demo-frames/, the sound of section 0 in out/demo-section0.wav."
