#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when one is missing.
set -euo pipefail
# libclang-rt-dev holds clang's fuzzing runtime, which clang only recommends.
packages=(build-essential cmake ninja-build ccache libgtest-dev libgmock-dev
          libbenchmark-dev liblzo2-dev zlib1g-dev libogg-dev libvorbis-dev
          libjpeg-dev libssl-dev clang libclang-rt-dev libpng-dev
          mold libfreetype-dev fonts-dejavu-core libsdl2-dev pkg-config
          libavformat-dev libavcodec-dev libswscale-dev libavutil-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
