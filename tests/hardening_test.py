"""The Linux binary hardened as distributions build theirs, read from the ELF."""

import platform
import re
import subprocess
import sys
import unittest

BINARY = None


def readelf(*options):
    return subprocess.run(["readelf", "-W"] + list(options) + [BINARY], check=True,
                          capture_output=True, timeout=60).stdout.decode()


class Hardening(unittest.TestCase):
    def test_position_independent(self):
        self.assertRegex(readelf("-h"), r"Type:\s+DYN ")
        self.assertRegex(readelf("-d"), r"\(FLAGS_1\)\s+Flags:.*\bPIE\b")

    def test_full_relro(self):
        self.assertIn("GNU_RELRO", readelf("-l"))
        self.assertRegex(readelf("-d"), r"\(FLAGS\)\s+.*\bBIND_NOW\b")

    def test_stack_protector_and_fortify(self):
        symbols = readelf("--dyn-syms")
        self.assertIn("__stack_chk_fail", symbols)
        self.assertRegex(symbols, r"__\w+_chk@")  # a fortified libc call

    @unittest.skipUnless(platform.machine() == "x86_64", "control-flow protection is x86's")
    def test_control_flow_protection(self):
        # The C library's start files carry no CET note here, so the linker
        # drops it from the ELF; the landing pads of our own code remain.
        code = subprocess.run(["objdump", "-d", "--disassemble=main", BINARY], check=True,
                              capture_output=True, timeout=60).stdout.decode()
        entry = re.search(r"<main>:\n\s+[0-9a-f]+:\s+(?:[0-9a-f]{2} )+\s+(\S+)", code)
        self.assertEqual(entry[1], "endbr64")


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
