"""What the CMake project declares, read from its one place."""

import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def version():
    """The project's version, as project(... VERSION ...) gives it."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(kalivero VERSION (\d+\.\d+\.\d+)", f.read())[1]
