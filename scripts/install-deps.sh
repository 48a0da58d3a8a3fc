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
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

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
echo "install-deps: done"
rm -f "$log"
