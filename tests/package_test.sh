#!/usr/bin/env bash
# tests/package_test.sh BUILD_DIR VERSION: builds the Debian package, checks it
# with lintian, unpacks it into a scratch root and runs what it installed.
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
source=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$("$source/scripts/package.sh" "$build" "$scratch/deb")
[ "$(basename "$deb")" = "capsule_${version}_$(dpkg --print-architecture).deb" ] || fail "package named $deb"

dpkg-deb -c "$deb" >"$scratch/contents"
for path in usr/bin/capsule usr/bin/capsule-player usr/bin/capsule-thumbnailer usr/libexec/capsule/capsule-media \
            usr/share/applications/capsule.desktop \
            usr/share/thumbnailers/capsule.thumbnailer usr/share/mime/packages/capsule.xml \
            usr/share/icons/hicolor/scalable/apps/capsule.svg usr/share/man/man1/capsule.1.gz \
            usr/share/man/man1/capsule-player.1.gz usr/share/doc/capsule/copyright; do
  grep -q " \./$path\$" "$scratch/contents" || fail "the package lacks /$path"
done
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "dependencies were not computed"

lintian --fail-on error "$deb" >"$scratch/lintian" 2>&1 ||
  { cat "$scratch/lintian"; fail "lintian found errors"; }
grep -v "root privileges" "$scratch/lintian" || true

root="$scratch/root"
dpkg -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/capsule.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >/dev/null || fail "metainfo"

[ "$("$root/usr/bin/capsule" --version)" = "capsule $version" ] || fail "capsule --version"
# A self-playing demo made with the installed player.
cmake --build "$build" --target capsule-demo >/dev/null
"$build/demo/capsule-demo" "$scratch/demo" --program "$root/usr/bin/capsule-player" >/dev/null
"$root/usr/bin/capsule" info "$scratch/demo" >"$scratch/info" || fail "capsule info"
grep -q "multi-section recording, 3 sections" "$scratch/info" || { cat "$scratch/info"; fail "capsule info said"; }
"$root/usr/bin/capsule-thumbnailer" "$scratch/demo" "$scratch/t.png" 128 || fail "capsule-thumbnailer"
ldd "$root/usr/bin/capsule-thumbnailer" | grep -q libQt && fail "the thumbnailer loads Qt"
ldd "$root/usr/bin/capsule" | grep -Eq "libQt|libav|libSDL" && fail "the tool loads Qt, FFmpeg or SDL"
# export is capsule-media's: the installed tool finds it in its libexec place.
mkdir "$scratch/pictures"
"$root/usr/bin/capsule" export "$scratch/demo" --section 0 --range 0,1 -o "$scratch/pictures/%06d.png" >/dev/null 2>&1 ||
  fail "capsule export through the installed capsule-media"
[ -s "$scratch/pictures/000000.png" ] || fail "capsule export wrote no picture"
# The installed player starts, finds nothing behind itself and says so.
status=0
QT_QPA_PLATFORM=offscreen "$root/usr/bin/capsule-player" >"$scratch/played" 2>&1 || status=$?
[ "$status" = 66 ] && grep -q "holds no recording" "$scratch/played" ||
  { cat "$scratch/played"; fail "the installed player ended with $status"; }
echo "package $deb installs and runs"
