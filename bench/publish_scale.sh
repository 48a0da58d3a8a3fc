#!/usr/bin/env bash
# The published index at ten thousand recordings: a few real recordings
# published once, their folders copied N times with titles and words of their
# own, then `capsule publish --index-only` timed, and again with nothing
# changed; then the site opened in Chromium (bench/publish_scale.mjs measure).
# Usage: bench/publish_scale.sh [BUILD_DIR] [N] (default build, 10000).
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-build}")
n=${2:-10000}
capsule=$build/app/capsule
work=$(mktemp -d "${TMPDIR:-/tmp}/capsule-bench-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_CACHE_HOME=$work/cache
cd "$work"

. "$here/timing.sh"

mkdir recs
"$build/demo/capsule-demo" recs/demo >/dev/null
"$capsule" split recs/demo -o parts >/dev/null
cp parts/section-01.capsule recs/second.capsule
cp parts/section-02.capsule recs/third.capsule
"$capsule" publish recs -o seed -j 2 >/dev/null
node "$here/publish_scale.mjs" make seed site "$n"
seconds "--index-only, $n recordings" "$capsule" publish --index-only -o site
seconds "--index-only again, nothing changed" "$capsule" publish --index-only -o site
printf '%-44s %s\n' "site's index (search/, cards/, index.html)" \
  "$(du -sh site/search site/cards site/index.html | awk '{printf "%s %s  ", $2, $1}')"
node "$here/publish_scale.mjs" measure "$work/site"
