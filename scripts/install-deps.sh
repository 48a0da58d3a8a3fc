#!/usr/bin/env bash
# Installs what Capsule needs to build, test and play on Debian 12. Idempotent:
# when everything is already there it asks no package server at all.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libjpeg62-turbo-dev libturbojpeg0-dev
  qt6-base-dev libsdl2-dev libsndfile1-dev
  libgtest-dev libbenchmark-dev
  nlohmann-json3-dev
  fonts-noto-cjk xvfb xauth
  desktop-file-utils appstream lintian dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
