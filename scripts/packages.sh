# install_packages NAME...: installs the Debian packages not yet installed,
# as root or through sudo.
# With KALIVERO_NO_INSTALL=1 it installs nothing, for a machine that has what
# it needs or is not Debian: it names the packages it would have installed.
install_packages() {
    local missing=()
    if command -v dpkg-query >/dev/null; then
        for package in "$@"; do
            dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
                missing+=("$package")
        done
    else
        missing=("$@")
    fi
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "${KALIVERO_NO_INSTALL:-0}" = 1 ]; then
        echo "KALIVERO_NO_INSTALL=1: not installing ${missing[*]}" >&2
        return 0
    fi
    local as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends \
        "${missing[@]}"
}

# add_architectures ARCH...: lets dpkg install these architectures' packages
# too (multiarch), one architecture per call as dpkg takes them.
# Like install_packages, it changes nothing with KALIVERO_NO_INSTALL=1, nor
# where there is no dpkg.
add_architectures() {
    command -v dpkg >/dev/null || return 0
    if [ "${KALIVERO_NO_INSTALL:-0}" = 1 ]; then
        echo "KALIVERO_NO_INSTALL=1: not adding the dpkg architectures $*" >&2
        return 0
    fi
    local as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    for arch in "$@"; do
        dpkg --print-foreign-architectures | grep -qx "$arch" ||
            "${as_root[@]}" dpkg --add-architecture "$arch"
    done
}
