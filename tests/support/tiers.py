"""The three tiers of compositors the Wayland, KDE and GNOME tests run against.

debian12: the compositors this machine has (sway 1.7, mutter 43, KWin 5.27).
debian13: today's (sway 1.10, mutter 48, KWin 6.3), from a Debian 13 root.
testing: the newest (sway 1.12, mutter 50, KWin 6.7), from a Debian testing root.
test.sh makes each root once per machine outside the checkout
(scripts/test_roots.sh).

A compositor of the root runs inside it; the command built here runs outside,
against its sockets. Each process of the root is started in a mount and network
namespace of its own: /proc, /sys, /dev, /dev/pts and /dev/shm bound in, the
test's scratch dir bound at /kalivero and its tmp at /tmp. The mounts end with
the process, whatever the test does, and nothing listens on the host's network.
The pid namespace stays the host's, so pids and pidfds compare across the two."""

import os
import sys
import unittest

import xserver

TIER = os.environ.get("KALIVERO_TIER", "debian12")
MOUNT_POINT = "/kalivero"

# $1 the root, $2 the scratch dir, then the command to run inside.
_ENTER = ('set -e; root=$1; scratch=$2; shift 2; '
          'for d in proc sys dev dev/pts dev/shm; do mount --bind "/$d" "$root/$d"; done; '
          'mount --bind "$scratch" "$root%s"; mount --bind "$scratch/tmp" "$root/tmp"; '
          'exec /usr/sbin/chroot "$root" "$@"' % MOUNT_POINT)


# Each tier of a root: the variable that may name it, and its folder's name.
_ROOTS = {"debian13": ("KALIVERO_DEBIAN13_ROOT", "debian13-root", "Debian 13"),
          "testing": ("KALIVERO_TESTING_ROOT", "testing-root", "Debian testing")}


def root_path(tier=None):
    variable, folder, _ = _ROOTS[tier or TIER]
    default = os.path.join(os.environ.get("XDG_CACHE_HOME") or
                           os.path.join(os.path.expanduser("~"), ".cache"),
                           "kalivero", folder)
    return os.environ.get(variable) or default


class Host:
    """Debian 12's tier: the compositors of this machine, as they are."""

    def argv(self, argv):
        return list(argv)

    def inside(self, path):
        return path


class Inside:
    """A scratch dir seen from inside the root: processes started there, and the
    paths they are given."""

    def __init__(self, root, scratch):
        self.root = root
        self.scratch = scratch
        tmp = os.path.join(scratch, "tmp")
        os.makedirs(tmp, exist_ok=True)
        os.chmod(tmp, 0o1777)

    def argv(self, argv):
        return ["unshare", "--mount", "--net", "--propagation", "private", "--", "/bin/sh", "-c",
                _ENTER, "sh", self.root, self.scratch] + list(argv)

    def inside(self, path):
        relative = os.path.relpath(path, self.scratch)
        if relative.startswith(".."):
            raise ValueError("%s is not under the scratch dir %s" % (path, self.scratch))
        return MOUNT_POINT if relative == "." else MOUNT_POINT + "/" + relative


def place(scratch):
    """Where this run's compositors run for a scratch dir: the host, or the root.
    On a root's tier without its root the run is skipped outside CI, failed
    inside."""
    if TIER not in _ROOTS:
        return Host()
    root = root_path()
    label = _ROOTS[TIER][2]
    if not os.path.exists(os.path.join(root, "kalivero-root")):
        message = "no %s root at %s (test.sh makes it, as root)" % (label, root)
        if os.environ.get("CI"):
            sys.exit("CI needs these tests: " + message)
        print("SKIPPED: " + message)
        sys.exit(xserver.SKIP)
    if os.geteuid() != 0:
        print("SKIPPED: the %s tier chroots into its root: it needs root" % label)
        sys.exit(xserver.SKIP)
    return Inside(root, scratch)


def on_debian12_only(module, table):
    """On a root's tier, skips the test classes or methods the table names
    ("Class" or "Class.test_name"), each with its reason."""
    if TIER == "debian12":
        return
    skip_on(module, table, "Debian 12 only: ")


def not_on(tiers, module, table):
    """On the tiers named, skips the test classes or methods the table names,
    each with its reason: what a newer compositor no longer does."""
    if TIER in tiers:
        skip_on(module, table, "not on %s: " % TIER)


def only_on(tiers, module, table):
    """On the other tiers, skips the test classes or methods the table names,
    each with its reason: what only a newer compositor does."""
    if TIER not in tiers:
        skip_on(module, table, "%s only: " % " and ".join(tiers))


def skip_on(module, table, prefix):
    for name, reason in table.items():
        cls, _, method = name.partition(".")
        if method:
            setattr(module[cls], method, unittest.skip(prefix + reason)(getattr(module[cls], method)))
        else:
            module[cls] = unittest.skip(prefix + reason)(module[cls])
