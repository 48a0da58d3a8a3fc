#!/usr/bin/env bash
# Installs what Capsule needs on Debian 12: to build and play, or (--tests) also
# to test, fuzz, benchmark and package.
# Idempotent: when everything is already there it asks no package server at
# all. It prints a few lines of progress; the package manager's own output goes
# to a log whose path is printed if anything fails.
set -euo pipefail

# scripts/install-deps.sh          what building and playing need
# scripts/install-deps.sh --tests  that and what the tests, benchmarks, fuzzing
#                                  and the package check need besides
packages=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libdeflate-dev libjpeg62-turbo-dev libturbojpeg0-dev
  qt6-base-dev qt6-wayland libsdl2-dev libsndfile1-dev
  nlohmann-json3-dev
  libavcodec-dev libavformat-dev libavfilter-dev libswscale-dev libswresample-dev libavutil-dev
  libtesseract-dev tesseract-ocr-eng
  fonts-noto-cjk
)
tests=0
case "${1:-}" in
  --tests) tests=1 ;;
  "") ;;
  *) echo "install-deps: unknown option '$1' (only --tests is known)" >&2; exit 64 ;;
esac
if [ $tests = 1 ]; then
  packages+=(
    libgtest-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev
    xvfb xauth xdotool x11-apps x11-utils imagemagick openbox
    ffmpeg
    tesseract-ocr-chi-sim
    weston libweston-10-dev
    desktop-file-utils appstream lintian dpkg-dev file
    chromium nodejs
    stress-ng
  )
fi

# The browser test's driver (playwright-core, no browser of its own: it drives
# Debian's Chromium), as the lock file pins it.
browser_test_modules() {
  [ $tests = 1 ] || return 0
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
[ $tests = 0 ] || command -v npm >/dev/null || missing+=(npm)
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
