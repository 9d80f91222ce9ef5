"""The back ends' modules as the build declares them: the list that
kalivero_write_modules (cmake/module.cmake) writes, never a copy of its own."""

import json
import os


def declared(build):
    """{"module_dir": where they are installed, "modules": their file names in
    the order declared, "folders": {target: its folder under the build} for
    every target built into one}."""
    with open(os.path.join(build, "generated", "modules.json")) as f:
        return json.load(f)


def beside(command):
    """The same, for the build that holds this command (the modules are built
    beside it)."""
    return declared(os.path.dirname(os.path.abspath(command)))
