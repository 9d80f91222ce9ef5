"""The shape of kalivero.exe, read from the file with binutils, for its
architecture: a console program that needs only KERNEL32, USER32 and msvcrt,
with the exploit mitigations, a version resource, no manifest that would cost
it the emulated low colour depths, no time stamp, small, and the same bytes
when built again from the same source."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import project  # noqa: E402
import xserver  # noqa: E402

EXE = ARCHITECTURE = CMAKE = TOOLCHAIN = BUILD_TYPE = None
OBJDUMP = "x86_64-w64-mingw32-objdump"  # reads PE32 and PE32+ alike
# Per architecture: optional header magic, the oldest Windows the subsystem
# version lets it start on (4.0 runs on every 32-bit Windows from XP; 5.2 is
# XP x64 / Server 2003 x64), and the mitigations it must and must not carry.
SHAPES = {
    "x64": {"magic": "020b (PE32+)", "machine": "i386:x86-64", "subsystem": (5, 2),
            "flags": ("HIGH_ENTROPY_VA",), "not_flags": ()},
    "x86": {"magic": "010b (PE32)", "machine": "i386", "subsystem": (4, 0),
            "flags": (), "not_flags": ("HIGH_ENTROPY_VA",)},
}
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll"}
MITIGATIONS = ("DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVICE_AWARE")
MAX_SIZE = 24 * 1024
RT_VERSION = 0x10
RT_MANIFEST = 0x18
# The supportedOS ids of Windows 8, 8.1 and 10/11 in an application manifest.
WINDOWS_8_OR_LATER = ("4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",
                      "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                      "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a")


def headers(path=None):
    return subprocess.run([OBJDUMP, "-p", path or EXE], check=True, capture_output=True,
                          timeout=60).stdout.decode()


def field(text, name):
    match = re.search(r"^%s\s+(.+)$" % re.escape(name), text, re.MULTILINE)
    return " ".join(match[1].split()) if match else None


def version_string(data, key):
    """A StringFileInfo value: the UTF-16 key, its padding, then the value."""
    pattern = re.escape(key.encode("utf-16-le")) + rb"(?:\x00\x00)+((?:[^\x00].)+?)\x00\x00"
    match = re.search(pattern, data, re.DOTALL)
    return match[1].decode("utf-16-le") if match else None


class Shape(unittest.TestCase):
    def setUp(self):
        self.shape = SHAPES[ARCHITECTURE]

    def test_architecture_and_console_subsystem(self):
        text = headers()
        self.assertEqual(field(text, "Magic"), self.shape["magic"])
        file_format = subprocess.run([OBJDUMP, "-f", EXE], check=True, capture_output=True,
                                     timeout=60).stdout.decode()
        self.assertEqual(re.search(r"architecture: (\S+),", file_format)[1], self.shape["machine"])
        self.assertEqual(field(text, "Subsystem"), "00000003 (Windows CUI)")
        version = (int(field(text, "MajorSubsystemVersion")),
                   int(field(text, "MinorSubsystemVersion")))
        self.assertEqual(version, self.shape["subsystem"])

    def test_imports_only_system_dlls(self):
        dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers())}
        self.assertEqual(dlls, SYSTEM_DLLS)

    def test_exploit_mitigations(self):
        block = re.search(r"DllCharacteristics\s+[0-9a-f]+\n((?:\t+[A-Z_]+\n)*)", headers())[1]
        flags = set(block.split())
        for flag in MITIGATIONS + self.shape["flags"]:
            self.assertIn(flag, flags)
        for flag in self.shape["not_flags"]:
            self.assertNotIn(flag, flags)

    def test_version_resource_and_no_manifest(self):
        types = {int(t, 16) for t in re.findall(
            r"^[0-9a-f]{3} {3}Entry: ID: (0x[0-9a-f]+)", headers(), re.MULTILINE)}
        self.assertIn(RT_VERSION, types)
        self.assertNotIn(RT_MANIFEST, types)
        with open(EXE, "rb") as f:
            data = f.read()
        for os_id in WINDOWS_8_OR_LATER:
            self.assertNotIn(os_id.encode(), data.lower())
        four_part = project.version() + ".0"
        expected = {
            "FileVersion": four_part,
            "ProductVersion": four_part,
            "ProductName": "KALIVERO",
            "OriginalFilename": "kalivero.exe",
            "LegalCopyright": "Copyright (c) 2026 les auteurs de KALIVERO, licence MIT",
        }
        for key, value in expected.items():
            self.assertEqual(version_string(data, key), value, key)
        self.assertIn("affichage", version_string(data, "FileDescription"))

    def test_no_time_stamp(self):
        self.assertEqual(field(headers(), "Time/Date"), "Thu Jan 1 00:00:00 1970")

    def test_small(self):
        self.assertLessEqual(os.path.getsize(EXE), MAX_SIZE)

    def test_same_bytes_when_built_again(self):
        """A second copy configured and built in another directory."""
        with tempfile.TemporaryDirectory() as scratch:
            done = subprocess.run(
                [CMAKE, "-S", project.ROOT, "-B", scratch, "-DCMAKE_TOOLCHAIN_FILE=" + TOOLCHAIN,
                 "-DCMAKE_BUILD_TYPE=" + BUILD_TYPE, "-DBUILD_TESTING=OFF"],
                capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            done = subprocess.run([CMAKE, "--build", scratch, "--target", "kalivero",
                                   "--parallel", str(os.cpu_count() or 1)],
                                  capture_output=True, text=True, timeout=300)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            with open(EXE, "rb") as first, open(os.path.join(scratch, "kalivero.exe"), "rb") as again:
                self.assertTrue(first.read() == again.read(), "the two builds differ")


if __name__ == "__main__":
    xserver.require(OBJDUMP)
    EXE = os.path.abspath(sys.argv.pop(1))
    ARCHITECTURE, CMAKE, TOOLCHAIN, BUILD_TYPE = sys.argv[1:5]
    del sys.argv[1:5]
    unittest.main()
