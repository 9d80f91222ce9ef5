"""The Linux binary hardened as distributions build theirs, read from the ELF
with readelf, which reads every architecture. What to expect beyond the common
hardening depends on the binary's own machine, not on the build machine's."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import modules  # noqa: E402
import xserver  # noqa: E402

BINARY = BUILD = None
# The command's own, each with the folder of its CMake lists; the modules and
# what is built into them come from their declarations.
COMMAND_TARGETS = {"kalivero": "", "kalivero_core": "", "kalivero_desktop": "",
                   "kalivero_platform": ""}


def readelf(*options):
    return subprocess.run(["readelf", "-W"] + list(options) + [BINARY], check=True,
                          capture_output=True, timeout=60).stdout.decode()


def machine():
    return re.search(r"Machine:\s+(.+)", readelf("-h"))[1].strip()


def first_instruction_of_main(objdump):
    code = subprocess.run([objdump, "-d", "--disassemble=main", BINARY], check=True,
                          capture_output=True, timeout=60).stdout.decode()
    return re.search(r"<main>:\n\s+[0-9a-f]+:\s+(?:[0-9a-f]{2,8} )+\s+(\S+)", code)[1]


class Hardening(unittest.TestCase):
    def test_position_independent(self):
        self.assertRegex(readelf("-h"), r"Type:\s+DYN ")
        self.assertRegex(readelf("-d"), r"\(FLAGS_1\)\s+Flags:.*\bPIE\b")

    def test_full_relro(self):
        self.assertIn("GNU_RELRO", readelf("-l"))
        self.assertRegex(readelf("-d"), r"\(FLAGS\)\s+.*\bBIND_NOW\b")

    def test_stack_protector(self):
        self.assertIn("__stack_chk_fail", readelf("--dyn-syms"))

    def test_fortified(self):
        # The command calls no libc function whose size the compiler cannot
        # see, so no __*_chk call need show in the ELF: what is checked is that
        # every object of the command was compiled optimised and fortified.
        product = dict(COMMAND_TARGETS, **modules.declared(BUILD)["folders"])
        for target, folder in product.items():
            with self.subTest(target=target):
                path = os.path.join(BUILD, folder, "CMakeFiles", target + ".dir", "flags.make")
                with open(path) as f:
                    flags = re.search(r"^CXX_FLAGS = (.*)$", f.read(), re.MULTILINE)[1].split()
                self.assertIn("-D_FORTIFY_SOURCE=2", flags)
                self.assertLess(flags.index("-U_FORTIFY_SOURCE"),
                                flags.index("-D_FORTIFY_SOURCE=2"))
                self.assertTrue({"-O1", "-O2", "-O3", "-Os"} & set(flags), flags)

    def test_no_executable_stack(self):
        stack = re.search(r"GNU_STACK(?:\s+0x[0-9a-f]+){5}\s+(\S+)", readelf("-l"))
        self.assertIsNotNone(stack, "no GNU_STACK header: the stack would be executable")
        self.assertEqual(stack[1], "RW")

    def test_loads_on_kernels_with_large_pages(self):
        # The Raspberry Pi 5's kernel uses 16 KiB pages, other arm64 kernels 64 KiB.
        if machine() != "AArch64":
            self.skipTest("4 KiB pages on " + machine())
        aligns = re.findall(r"^\s+LOAD\s.*\s(0x[0-9a-f]+)$", readelf("-l"), re.MULTILINE)
        self.assertTrue(aligns)
        for align in aligns:
            self.assertGreaterEqual(int(align, 16), 0x10000)

    def test_control_flow_protection(self):
        # The C library's start files carry no CET or BTI note here, so the
        # linker drops it from the ELF; the landing pads of our own code remain.
        shown = machine()
        if shown == "Advanced Micro Devices X86-64":
            self.assertEqual(first_instruction_of_main("objdump"), "endbr64")
        elif shown == "AArch64":
            objdump = "aarch64-linux-gnu-objdump"
            xserver.require_in_test(self, objdump)
            # A signed return address; its signing instruction is a landing pad too.
            self.assertIn(first_instruction_of_main(objdump), ("paciasp", "bti"))
        else:
            self.skipTest("no branch protection on " + shown)


if __name__ == "__main__":
    BINARY, BUILD = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
