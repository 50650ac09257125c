#!/usr/bin/env bash
# Installs the Debian packages that Velmora needs to build, run and be tested.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git clang-format clang libclang-rt-14-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev curl nghttp2-server
  libzip-dev zlib1g-dev libxml2-dev libjpeg62-turbo-dev
  ffmpeg libvlc5 vlc-plugin-base vlc-plugin-video-output
  libgtest-dev xvfb xauth python3 openssl zip unzip time chromium
  dpkg-dev lintian desktop-file-utils appstream file man-db
  yt-dlp  # the live recording benchmark only (bench/playlist/live_lag_bench)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
