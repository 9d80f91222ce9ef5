"""The shape of kalivero.exe, read from the file with binutils: a console
program that needs only system DLLs, with the exploit mitigations, a version
resource and no manifest that would cost it the emulated low colour depths."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import xserver  # noqa: E402

EXE = None
OBJDUMP = "x86_64-w64-mingw32-objdump"
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll", "ucrtbase.dll"}
RT_VERSION = 0x10
RT_MANIFEST = 0x18
# The supportedOS ids of Windows 8, 8.1 and 10/11 in an application manifest.
WINDOWS_8_OR_LATER = ("4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",
                      "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                      "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a")


def headers():
    return subprocess.run([OBJDUMP, "-p", EXE], check=True, capture_output=True,
                          timeout=60).stdout.decode()


def version_string(data, key):
    """A StringFileInfo value: the UTF-16 key, its padding, then the value."""
    pattern = re.escape(key.encode("utf-16-le")) + rb"(?:\x00\x00)+((?:[^\x00].)+?)\x00\x00"
    match = re.search(pattern, data, re.DOTALL)
    return match[1].decode("utf-16-le") if match else None


class Shape(unittest.TestCase):
    def test_console_subsystem(self):
        self.assertRegex(headers(), r"Subsystem\s+00000003\s+\(Windows CUI\)")

    def test_imports_only_system_dlls(self):
        dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers())}
        unexpected = {d for d in dlls - SYSTEM_DLLS if not d.startswith("api-ms-win-crt-")}
        self.assertEqual(unexpected, set())
        self.assertIn("user32.dll", dlls)

    def test_exploit_mitigations(self):
        text = headers()
        for flag in ("DYNAMIC_BASE", "NX_COMPAT", "HIGH_ENTROPY_VA"):
            self.assertRegex(text, r"DllCharacteristics[\s\S]*\b%s\b" % flag)

    def test_version_resource_and_no_manifest(self):
        types = {int(t, 16) for t in re.findall(
            r"^[0-9a-f]{3} {3}Entry: ID: (0x[0-9a-f]+)", headers(), re.MULTILINE)}
        self.assertIn(RT_VERSION, types)
        self.assertNotIn(RT_MANIFEST, types)
        with open(EXE, "rb") as f:
            data = f.read()
        for os_id in WINDOWS_8_OR_LATER:
            self.assertNotIn(os_id.encode(), data.lower())
        expected = {
            "FileVersion": "1.1.0.0",
            "ProductVersion": "1.1.0.0",
            "ProductName": "KALIVERO",
            "OriginalFilename": "kalivero.exe",
            "LegalCopyright": "Copyright (c) 2026 les auteurs de KALIVERO, licence MIT",
        }
        for key, value in expected.items():
            self.assertEqual(version_string(data, key), value, key)
        self.assertIn("affichage", version_string(data, "FileDescription"))

    def test_small(self):
        self.assertLess(os.path.getsize(EXE), 128 * 1024)


if __name__ == "__main__":
    xserver.require(OBJDUMP)
    EXE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
