#!/usr/bin/env bash
# Times capsule publish: the demo alone (its words read afresh), a folder of
# 20 recordings with -j 1 and with -j 2, and a second run over the unchanged
# folder. Usage: bench/publish.sh [BUILD_DIR] (default build).
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-build}")
capsule=$build/app/capsule
work=$(mktemp -d "${TMPDIR:-/tmp}/capsule-bench-publish.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
cd "$work"

. "$here/timing.sh"

mkdir demo recs
"$build/demo/capsule-demo" demo/demo >/dev/null
"$capsule" split demo/demo -o parts >/dev/null
# 20 recordings of their own (each a section of the demo under a name of its
# own, so that each is known by other contents and has its words read).
for i in $(seq 1 20); do
  part=$(printf 'parts/section-%02d.capsule' $(((i - 1) % 3)))
  "$capsule" join "$part" -o "recs/r$i.capsule" --names "take $i" >/dev/null
done

XDG_CACHE_HOME=$work/cache-demo seconds "demo (words read afresh)" "$capsule" publish demo -o site-demo
XDG_CACHE_HOME=$work/cache-demo seconds "demo again into a new site" "$capsule" publish demo -o site-demo2
XDG_CACHE_HOME=$work/cache-1 seconds "20 recordings, -j 1" "$capsule" publish recs -o site-1 -j 1
XDG_CACHE_HOME=$work/cache-2 seconds "20 recordings, -j 2" "$capsule" publish recs -o site-2 -j 2
XDG_CACHE_HOME=$work/cache-2 seconds "20 recordings, unchanged" "$capsule" publish recs -o site-2 -j 2

# The index at ten thousand recordings (copies of the ones above).
"$here/publish_scale.sh" "$build"
