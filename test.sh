#!/usr/bin/env bash
# Installs what the tests need, builds the command and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
. ./scripts/packages.sh

install_packages cmake g++ pkg-config python3 libgtest-dev libxcb1-dev libxcb-randr0-dev \
    xserver-xorg-core xserver-xorg-video-dummy xvfb x11-xserver-utils x11-utils

cmake --preset native
cmake --build --preset native --parallel
ctest --preset native
