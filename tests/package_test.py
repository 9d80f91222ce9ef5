"""The packages as a user gets them: the .deb listed, unpacked into a scratch
root and its kalivero run; the Windows zip's contents. Each must carry the
version of the CMake project, the one place it is kept."""

import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CPACK = BUILD = KIND = None


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(kalivero VERSION (\d+\.\d+\.\d+)", f.read())[1]


def build_package(scratch, pattern):
    done = subprocess.run([CPACK, "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                           "-B", scratch], capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError("cpack failed:\n" + done.stdout + done.stderr)
    found = [name for name in os.listdir(scratch) if re.fullmatch(pattern, name)]
    if len(found) != 1:
        raise AssertionError("expected one package matching %s in %s" % (pattern, os.listdir(scratch)))
    return os.path.join(scratch, found[0])


def usage_title(version):
    major_minor = ".".join(version.split(".")[:2])
    return "KALIVERO version %s  Copyright (c) 2026 les auteurs de KALIVERO, licence MIT" % major_minor


class Debian(unittest.TestCase):
    def test_deb(self):
        version = project_version()
        with tempfile.TemporaryDirectory() as scratch:
            deb = build_package(scratch, r"kalivero_.*\.deb")
            self.assertEqual(os.path.basename(deb), "kalivero_%s_amd64.deb" % version)
            field = lambda name: subprocess.run(  # noqa: E731
                ["dpkg-deb", "-f", deb, name], check=True, capture_output=True,
                text=True).stdout.strip()
            self.assertEqual(field("Package"), "kalivero")
            self.assertEqual(field("Version"), version)
            self.assertRegex(field("Depends"), r"^libc6 \(>= [\d.]+\)")  # from dpkg-shlibdeps
            self.assertRegex(field("Depends"), r"\blibwayland-client0 \(>= [\d.]+\)")  # its module's
            self.assertIn("KALIVERO authors", field("Maintainer"))
            self.assertTrue(field("Description"))

            listing = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True,
                                     text=True).stdout
            files = set(re.findall(r" \./(\S+)$", listing, re.MULTILINE))
            for path in ("usr/bin/kalivero", "usr/lib/kalivero/kalivero-wayland.so",
                         "usr/share/man/man1/kalivero.1",
                         "usr/share/man/fr/man1/kalivero.1", "usr/share/doc/kalivero/README.md",
                         "usr/share/doc/kalivero/LICENSE"):
                self.assertIn(path, files)

            root = os.path.join(scratch, "root")
            subprocess.run(["dpkg", "-x", deb, root], check=True)
            done = subprocess.run([os.path.join(root, "usr/bin/kalivero")], capture_output=True,
                                  timeout=30)
            self.assertEqual(done.returncode, 2)
            self.assertEqual(done.stdout.decode().splitlines()[0], usage_title(version))


class WindowsZip(unittest.TestCase):
    def test_zip(self):
        version = project_version()
        with tempfile.TemporaryDirectory() as scratch:
            path = build_package(scratch, r"kalivero-.*\.zip")
            self.assertEqual(os.path.basename(path), "kalivero-%s-win64.zip" % version)
            with zipfile.ZipFile(path) as archive:
                names = {os.path.basename(name) for name in archive.namelist()}
                self.assertEqual(names, {"kalivero.exe", "README.md", "LICENSE"})
                exe = archive.read(next(n for n in archive.namelist() if n.endswith(".exe")))
        self.assertIn(usage_title(version).encode(), exe)
        file_version = (version + ".0").encode("utf-16-le")
        self.assertIn("FileVersion".encode("utf-16-le"), exe)
        self.assertEqual(exe.count(file_version), 2, "FileVersion and ProductVersion")


if __name__ == "__main__":
    KIND, CPACK, BUILD = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(defaultTest={"deb": "Debian", "zip": "WindowsZip"}[KIND])
