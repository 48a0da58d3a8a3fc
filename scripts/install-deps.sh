#!/usr/bin/env bash
# Installs what Capsule needs to build, test, package and play on Debian 12.
# Idempotent: when everything is already there it asks no package server at
# all. It prints a few lines of progress; the package manager's own output goes
# to a log whose path is printed if anything fails.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libdeflate-dev libjpeg62-turbo-dev libturbojpeg0-dev
  qt6-base-dev libsdl2-dev libsndfile1-dev
  libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  nlohmann-json3-dev
  libavcodec-dev libavformat-dev libavfilter-dev libswscale-dev libswresample-dev libavutil-dev
  fonts-noto-cjk xvfb xauth xdotool x11-apps x11-utils imagemagick openbox
  ffmpeg
  libtesseract-dev tesseract-ocr-eng tesseract-ocr-chi-sim
  qt6-wayland weston libweston-10-dev
  desktop-file-utils appstream lintian dpkg-dev file
  chromium nodejs
)

# The browser test's driver (playwright-core, no browser of its own: it drives
# Debian's Chromium), as the lock file pins it.
browser_test_modules() {
  local dir=tests/browser
  [ -f "$dir/package-lock.json" ] || return 0
  if [ ! -f "$dir/node_modules/.package-lock.json" ] ||
     [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "install-deps: the browser test's modules (npm ci) ..."
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) ||
      { echo "install-deps: npm ci in $dir failed" >&2; exit 1; }
  fi
}
cd "$(dirname "$0")/.."

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Debian's nodejs comes without npm; some other builds of nodejs bring their own.
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -eq 0 ]; then
  browser_test_modules
  exit 0
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
log=$(mktemp "${TMPDIR:-/tmp}/capsule-install-deps.XXXXXX.log")
failed() {
  echo "install-deps: $1 failed; the package manager's output is in $log" >&2
  exit 1
}
echo "install-deps: ${#missing[@]} packages to install: ${missing[*]}"
echo "install-deps: updating the package lists ..."
$sudo apt-get update >>"$log" 2>&1 || failed "updating the package lists"
echo "install-deps: installing (this can take a few minutes) ..."
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" >>"$log" 2>&1 ||
  failed "installing"
rm -f "$log"
browser_test_modules
echo "install-deps: done"
