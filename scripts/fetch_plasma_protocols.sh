#!/usr/bin/env bash
# fetch_plasma_protocols.sh DIR: unpacks Debian testing's plasma-wayland-protocols
# into DIR/root, for a build whose own package is too old to carry the output
# device registry. apt fetches it from the Debian archive this machine's own
# apt sources name, with a private configuration and index under DIR: the
# machine's sources, lists and package state are left as they are, and the
# archive's signature is checked with the machine's keyring. Run by
# cmake/wayland.cmake at configure time; prints the XML folder.
set -euo pipefail
dir=$1
# debian_archive, the one rule for which archive this machine installs from.
. "$(dirname "$0")/test_roots.sh"
archive=$(debian_archive || true)
if [ -z "$archive" ]; then
    echo "fetch_plasma_protocols: no Debian archive in this machine's apt sources" >&2
    exit 1
fi
apt=$dir/apt
rm -rf "$dir/root" "$apt"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$apt/download"
: >"$apt/status"
echo "deb $archive testing main" >"$apt/sources.list"
# A mirror's snapshot of testing may carry a Release past its Valid-Until.
options=(-q -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
    -o "Dir::Etc::Preferences=$apt/preferences" -o "Dir::Etc::PreferencesParts=$apt/parts"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::State::status=$apt/status"
    -o "Dir::Cache=$apt/cache" -o "Acquire::Check-Valid-Until=false"
    -o "Acquire::Languages=none" -o "Acquire::IndexTargets::deb::Contents-deb::DefaultEnabled=false"
    -o "Debug::NoLocking=true" -o "APT::Architectures=$(dpkg --print-architecture)")
apt-get "${options[@]}" update >&2
# apt's unprivileged downloader must be able to write where the file goes.
[ "$(id -u)" -ne 0 ] || chown _apt "$apt/download" 2>/dev/null || true
(cd "$apt/download" && apt-get "${options[@]}" download plasma-wayland-protocols >&2)
dpkg-deb -x "$apt/download"/plasma-wayland-protocols_*.deb "$dir/root"
# The index is some 10 MB more than the XML needs.
rm -rf "$apt/lists"
echo "$dir/root/usr/share/plasma-wayland-protocols"
