# make_debian13_root: makes, once per machine, the Debian 13 root whose
# compositors (sway 1.10, mutter 48, KWin 6) the tests run as today's desktops.
# It lives outside the checkout, in KALIVERO_DEBIAN13_ROOT; a root made from
# another package list is made again. The archive is the one this machine's
# own apt sources name. Sourced by test.sh after scripts/packages.sh.
DEBIAN13_PACKAGES=(sway wlr-randr wayland-utils mutter kwin-wayland dbus dbus-daemon xvfb
    xwayland systemd libglib2.0-bin libegl1 libegl-mesa0 libgl1-mesa-dri libgles2 libglx-mesa0
    mesa-libgallium qt6-wayland)

debian13_root_path() {
    echo "${KALIVERO_DEBIAN13_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/kalivero/debian13-root}"
}

# The Debian archive this machine installs from, as apt itself lists it.
debian_archive() {
    apt-get indextargets --format '$(LABEL) $(REPO_URI)' 'Identifier: Packages' 2>/dev/null |
        awk '$1 == "Debian" { print $2; exit }'
}

make_debian13_root() {
    local root stamp archive started
    root=$(debian13_root_path)
    stamp="trixie ${DEBIAN13_PACKAGES[*]}"
    if [ -f "$root/kalivero-root" ] && [ "$(cat "$root/kalivero-root")" = "$stamp" ]; then
        return 0
    fi
    # The tests chroot into it and mount inside it: only root can.
    if [ "$(id -u)" -ne 0 ]; then
        echo "debian13 root: not made, it needs root; its tests will skip" >&2
        return 0
    fi
    if [ "${KALIVERO_NO_INSTALL:-0}" = 1 ]; then
        echo "KALIVERO_NO_INSTALL=1: not making the Debian 13 root at $root" >&2
        return 0
    fi
    install_packages mmdebstrap
    archive=$(debian_archive)
    if [ -z "$archive" ]; then
        echo "debian13 root: no Debian archive in this machine's apt sources" >&2
        return 1
    fi
    started=$SECONDS
    rm -rf "$root.new"
    mkdir -p "$(dirname "$root")"
    local packages
    packages=$(
        IFS=,
        echo "${DEBIAN13_PACKAGES[*]}"
    )
    mmdebstrap --quiet --variant=apt --aptopt='APT::Install-Recommends "false"' \
        --include="$packages" trixie "$root.new" "$archive" >&2
    # Where each test binds its scratch dir; KWin's file capability can't be
    # granted in every container, and the tests need none of it.
    mkdir "$root.new/kalivero"
    python3 -c 'import os, sys; os.removexattr(sys.argv[1], "security.capability")' \
        "$root.new/usr/bin/kwin_wayland" 2>/dev/null || true
    echo "$stamp" >"$root.new/kalivero-root"
    rm -rf "$root"
    mv "$root.new" "$root"
    echo "debian13 root: made at $root in $((SECONDS - started)) s" >&2
}
