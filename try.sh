#!/usr/bin/env bash
# ./try.sh [width [height [bits_per_pixel [frequency]]]]
# Builds kalivero and runs it with these arguments. With no Wayland session and
# no X display at hand it starts a private X server (dummy video driver), shows
# the mode before and after, and stops that server again.
# KALIVERO_NO_INSTALL=1 skips the package installs (scripts/packages.sh).
set -euo pipefail
cd "$(dirname "$0")"
. ./scripts/packages.sh

install_packages cmake make g++ pkg-config libxcb1-dev libxcb-randr0-dev libxau-dev libsystemd-dev \
    libwayland-dev libwayland-bin wayland-protocols librust-wayland-protocols-dev \
    plasma-wayland-protocols \
    x11-xserver-utils
cmake --preset native -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset native --parallel "$(nproc)" >/dev/null

# In a Wayland session kalivero serves its compositor; on X, the X server.
if [ -n "${WAYLAND_DISPLAY:-}${WAYLAND_SOCKET:-}" ]; then
    exec ./build/native/kalivero "$@"
fi
if [ -n "${DISPLAY:-}" ] && xrandr --current >/dev/null 2>&1; then
    exec ./build/native/kalivero "$@"
fi

install_packages xserver-xorg-core xserver-xorg-video-dummy
scratch=$(mktemp -d)
Xorg -noreset -nolisten tcp -novtswitch -sharevts -config "$PWD/tests/support/xorg.conf" \
    -configdir "$scratch" -logfile "$scratch/Xorg.log" -displayfd 3 \
    3>"$scratch/display" >"$scratch/server.out" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    kill -0 "$server" 2>/dev/null || { cat "$scratch/server.out" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=":$(head -n 1 "$scratch/display")"

show_mode() { xrandr --current | grep -E '^Screen| connected|\*' | sed "s/^/$1: /"; }
show_mode before
status=0
./build/native/kalivero "$@" || status=$?
show_mode after
echo "kalivero exited with status $status"
exit "$status"
