# install_packages NAME...: installs the Debian packages not yet installed,
# as root or through sudo.
install_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends \
        "${missing[@]}"
}

# add_architectures ARCH...: lets dpkg install these architectures' packages
# too (multiarch), one architecture per call as dpkg takes them.
add_architectures() {
    local as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    for arch in "$@"; do
        dpkg --print-foreign-architectures | grep -qx "$arch" ||
            "${as_root[@]}" dpkg --add-architecture "$arch"
    done
}
