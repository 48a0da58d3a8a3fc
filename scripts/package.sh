#!/usr/bin/env bash
# scripts/package.sh [BUILD_DIR] [OUT_DIR]: builds the two programs and the
# Debian package capsule_VERSION_ARCH.deb in OUT_DIR (default BUILD_DIR), then
# prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
out=${2:-$dir}
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" --target capsule capsule-media capsule-player capsule-thumbnailer capsule-docs >/dev/null
mkdir -p "$out"
out=$(cd "$out" && pwd)
log="$out/cpack.log"
if ! (cd "$dir" && cpack -G DEB -B "$out" >"$log" 2>&1); then
  echo "package.sh: cpack failed; its output is in $log" >&2
  exit 1
fi
ls "$out"/capsule_*.deb
