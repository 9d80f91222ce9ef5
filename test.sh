#!/usr/bin/env bash
# Installs what the tests need, builds the command for Linux and for Windows,
# and runs every test: unit, command line, X server (also under valgrind and
# the sanitizers), the fuzzers for a bounded time, and Windows under Wine.
set -euo pipefail
cd "$(dirname "$0")"
. ./scripts/packages.sh

# 32-bit Wine runs the 32-bit exe, with the 32-bit X libraries its display
# driver loads: without RandR's it refuses every mode but the current one.
add_architecture i386
install_packages cmake make g++ clang libclang-rt-14-dev pkg-config python3 libgtest-dev \
    libxcb1-dev libxcb-randr0-dev xserver-xorg-core xserver-xorg-video-dummy xvfb \
    x11-xserver-utils x11-utils valgrind binutils dpkg-dev file groff-base git \
    g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 wine64 \
    g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 wine32:i386 libxrandr2:i386 \
    libxrender1:i386 libxinerama1:i386 libxi6:i386 libxcursor1:i386 libxcomposite1:i386 \
    libxxf86vm1:i386 libxfixes3:i386

presets=(native sanitize fuzz windows windows-x86)
for preset in "${presets[@]}"; do
    cmake --preset "$preset" -DBUILD_TESTING=ON
    cmake --build --preset "$preset" --parallel
done
for preset in "${presets[@]}"; do
    ctest --preset "$preset"
done
