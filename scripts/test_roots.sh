# make_test_root TIER: makes, once per machine, the Debian root whose
# compositors the tests run as a newer tier of desktops: debian13 (sway 1.10,
# mutter 48, KWin 6.3) or testing (sway 1.12, mutter 50, KWin 6.7). Each lives
# outside the checkout, in KALIVERO_DEBIAN13_ROOT or KALIVERO_TESTING_ROOT; a
# root made from another package list is made again. The archive is the one
# this machine's own apt sources name. Sourced by test.sh after
# scripts/packages.sh.
ROOT_PACKAGES=(sway wlr-randr wayland-utils mutter kwin-wayland dbus dbus-daemon xvfb
    xwayland systemd libglib2.0-bin libegl1 libegl-mesa0 libgl1-mesa-dri libgles2 libglx-mesa0
    mesa-libgallium qt6-wayland)
# mutter 50 runs headless, and its ScreenCast monitors need the PipeWire
# daemon (no session manager takes part); the registry's protocol XML is read
# from the root at build time too.
TESTING_PACKAGES=(plasma-wayland-protocols pipewire-bin)

# test_root_path TIER
test_root_path() {
    local cache=${XDG_CACHE_HOME:-$HOME/.cache}/kalivero
    case $1 in
    debian13) echo "${KALIVERO_DEBIAN13_ROOT:-$cache/debian13-root}" ;;
    testing) echo "${KALIVERO_TESTING_ROOT:-$cache/testing-root}" ;;
    esac
}

# The Debian archive this machine installs from, as apt itself lists it.
debian_archive() {
    apt-get indextargets --format '$(LABEL) $(REPO_URI)' 'Identifier: Packages' 2>/dev/null |
        awk '$1 == "Debian" { print $2; exit }'
}

make_test_root() {
    local tier=$1 root stamp archive started suite packages
    local options=(--aptopt='APT::Install-Recommends "false"')
    root=$(test_root_path "$tier")
    case $tier in
    debian13)
        suite=trixie
        packages=("${ROOT_PACKAGES[@]}")
        ;;
    testing)
        suite=testing
        packages=("${ROOT_PACKAGES[@]}" "${TESTING_PACKAGES[@]}")
        # A mirror's snapshot of testing may carry a Release past its
        # Valid-Until; its signature is still checked with this machine's keyring.
        options+=(--aptopt='Acquire::Check-Valid-Until "false"')
        ;;
    esac
    stamp="$suite ${packages[*]}"
    if [ -f "$root/kalivero-root" ] && [ "$(cat "$root/kalivero-root")" = "$stamp" ]; then
        return 0
    fi
    # The tests chroot into it and mount inside it: only root can.
    if [ "$(id -u)" -ne 0 ]; then
        echo "$tier root: not made, it needs root; its tests will skip" >&2
        return 0
    fi
    if [ "${KALIVERO_NO_INSTALL:-0}" = 1 ]; then
        echo "KALIVERO_NO_INSTALL=1: not making the $tier root at $root" >&2
        return 0
    fi
    install_packages mmdebstrap || return 1
    archive=$(debian_archive)
    if [ -z "$archive" ]; then
        echo "$tier root: no Debian archive in this machine's apt sources" >&2
        return 1
    fi
    started=$SECONDS
    rm -rf "$root.new"
    mkdir -p "$(dirname "$root")"
    mmdebstrap --quiet --variant=apt "${options[@]}" \
        --include="$(
            IFS=,
            echo "${packages[*]}"
        )" "$suite" "$root.new" "$archive" >&2 || return 1
    # Where each test binds its scratch dir; KWin's file capability can't be
    # granted in every container, and the tests need none of it.
    mkdir "$root.new/kalivero"
    python3 -c 'import os, sys; os.removexattr(sys.argv[1], "security.capability")' \
        "$root.new/usr/bin/kwin_wayland" 2>/dev/null || true
    echo "$stamp" >"$root.new/kalivero-root"
    # Swapped in by renaming: a test that starts meanwhile finds one root or
    # the other, never half of one.
    rm -rf "$root.old"
    if [ -e "$root" ]; then
        mv "$root" "$root.old"
    fi
    mv "$root.new" "$root"
    rm -rf "$root.old"
    echo "$tier root: made at $root in $((SECONDS - started)) s" >&2
}
