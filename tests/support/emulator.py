"""Programs built for another machine, run under the user-mode emulator that
the build names (its CMAKE_CROSSCOMPILING_EMULATOR, handed to the tests in
KALIVERO_EMULATOR), never directly: this machine may register no binfmt handler.

As a script, `emulator.py EMULATOR PROGRAM ARGS...` is the launcher of the
cross-built test programs."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xserver  # noqa: E402


def emulated():
    return bool(os.environ.get("KALIVERO_EMULATOR"))


def require():
    """Without the emulator the build names, skips the whole run outside CI and
    fails it inside, saying so. Call it before the tests start."""
    if emulated():
        xserver.require(os.environ["KALIVERO_EMULATOR"])


def command(program):
    """The argv that runs PROGRAM here (checking for the emulator first)."""
    require()
    return [os.environ["KALIVERO_EMULATOR"], program] if emulated() else [program]


if __name__ == "__main__":
    os.environ["KALIVERO_EMULATOR"] = sys.argv[1]
    argv = command(sys.argv[2]) + sys.argv[3:]
    os.execvp(argv[0], argv)
