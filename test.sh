#!/usr/bin/env bash
# Installs what the tests need, builds the command for Linux and for Windows,
# and runs every test: unit, command line, X server (also under valgrind and
# the sanitizers), the Wayland compositors of Debian 12 and of Debian 13 and testing roots
# made once per machine, the fuzzers for a bounded time, and Windows under
# Wine; builds with warnings as errors on g++ and clang and lints the sources.
# KALIVERO_NO_INSTALL=1 skips the package installs (scripts/packages.sh).
set -euo pipefail
cd "$(dirname "$0")"
. ./scripts/packages.sh
. ./scripts/test_roots.sh

# 32-bit Wine runs the 32-bit exe, with the 32-bit X libraries its display
# driver loads: without RandR's it refuses every mode but the current one.
add_architectures i386
install_packages cmake make g++ clang libclang-rt-14-dev pkg-config python3 libgtest-dev \
    libxcb1-dev libxcb-randr0-dev libxau-dev libwayland-dev libwayland-bin wayland-protocols \
    librust-wayland-protocols-dev plasma-wayland-protocols sway xwayland wayland-utils \
    kwin-wayland phoc dbus wlr-randr xserver-xorg-core xserver-xorg-video-dummy xvfb \
    x11-xserver-utils x11-utils valgrind strace binutils dpkg-dev file groff-base git \
    g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 wine64 \
    g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 wine32:i386 libxrandr2:i386 \
    libxrender1:i386 libxinerama1:i386 libxi6:i386 libxcursor1:i386 libxcomposite1:i386 \
    libxxf86vm1:i386 libxfixes3:i386 \
    libsystemd-dev mutter libgl1-mesa-dri dbus systemd libglib2.0-bin
# The lint step, the Debian package's check and the reproducibility test.
install_packages clang-format clang-tidy cppcheck lintian git

# The ARM builds: Debian's cross toolchains, the target's libraries through
# multiarch, and user-mode emulation to run what they build.
add_architectures arm64 armhf
cross_packages=(qemu-user-static)
for arch in arm64 armhf; do
    cross_packages+=("crossbuild-essential-$arch")
    for package in libc6 libstdc++6 libgtest-dev libxcb1-dev libxcb-randr0-dev libxau-dev \
        libwayland-dev libsystemd-dev; do
        cross_packages+=("$package:$arch")
    done
done
install_packages "${cross_packages[@]}"

# Today's compositors and the newest, for the Wayland, KDE and GNOME tests'
# second and third tiers: the roots are made (from the network, mostly) while
# the builds run.
export KALIVERO_DEBIAN13_ROOT KALIVERO_TESTING_ROOT
KALIVERO_DEBIAN13_ROOT=$(test_root_path debian13)
KALIVERO_TESTING_ROOT=$(test_root_path testing)
root_log=$(mktemp)
trap 'rm -f "$root_log"' EXIT
{ make_test_root debian13 && make_test_root testing; } >"$root_log" 2>&1 &
root_maker=$!

# Warnings as errors: g++'s in the native build (the ci preset's options, so
# that tree is not compiled twice), clang's in the ci-clang build; then the
# lint, with the compile commands of the builds.
presets=(native sanitize fuzz windows windows-x86 linux-arm64 linux-armhf)
for preset in "${presets[@]}"; do
    options=(-DBUILD_TESTING=ON)
    [ "$preset" = native ] && options+=(-DKALIVERO_WERROR=ON -DKALIVERO_CONVERSION_WARNINGS=ON)
    cmake --preset "$preset" "${options[@]}"
    cmake --build --preset "$preset" --parallel "$(nproc)"
done
cmake --preset ci-clang
cmake --build --preset ci-clang --parallel "$(nproc)"
scripts/lint.sh build/native build/fuzz build/windows
root_made=0
wait "$root_maker" || root_made=$?
cat "$root_log" >&2
[ "$root_made" -eq 0 ]
# The tests mostly wait on deadlines: a larger machine runs more side by side.
jobs=$(nproc)
[ "$jobs" -gt 12 ] && jobs=12
[ "$jobs" -lt 6 ] && jobs=6
for preset in "${presets[@]}"; do
    ctest --preset "$preset" --parallel "$jobs"
done
