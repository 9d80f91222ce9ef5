"""The packages as a user gets them: the .deb listed, unpacked into a scratch
root and its kalivero run, and read by lintian as a distribution would; the
Windows zip's contents. Each must carry the version of the CMake project, the
one place it is kept."""

import gzip
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import emulator  # noqa: E402
import modules  # noqa: E402
import project  # noqa: E402
import xserver  # noqa: E402

CPACK = BUILD = KIND = TRIPLE = ARCHITECTURE = None
# What readelf shows of an ELF built for each Debian architecture.
ELF_HEADER = {"amd64": [r"Machine:\s+Advanced Micro Devices X86-64\n"],
              "arm64": [r"Machine:\s+AArch64\n"],
              "armhf": [r"Machine:\s+ARM\n", r"Flags:.*\bhard-float ABI"]}
MACHINE = {"win64": 0x8664, "win32": 0x014C}  # IMAGE_FILE_MACHINE_AMD64, _I386


def project_version():
    return project.version()


def build_package(scratch, pattern):
    done = subprocess.run([CPACK, "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                           "-B", scratch], capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError("cpack failed:\n" + done.stdout + done.stderr)
    found = [name for name in os.listdir(scratch) if re.fullmatch(pattern, name)]
    if len(found) != 1:
        raise AssertionError("expected one package matching %s in %s" % (pattern, os.listdir(scratch)))
    return os.path.join(scratch, found[0])


def debian_architecture(triple):
    """The Debian architecture of the build's target, as dpkg names it."""
    return subprocess.run(["dpkg-architecture", "-t", triple, "-qDEB_HOST_ARCH"], check=True,
                          capture_output=True, text=True).stdout.strip()


def needed_packages(binary, architecture, triple):
    """The packages of that architecture that hold the libraries the ELF needs."""
    dynamic = subprocess.run(["readelf", "-dW", binary], check=True, capture_output=True,
                             text=True).stdout
    packages = set()
    for soname in re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", dynamic):
        owners = subprocess.run(["dpkg", "-S", "*/%s/%s" % (triple, soname)],
                                capture_output=True, text=True).stdout
        found = re.findall(r"^([^:\s]+):%s: /(?:usr/)?lib/" % architecture, owners, re.MULTILINE)
        if not found:
            raise AssertionError("no %s package holds %s" % (architecture, soname))
        packages.update(found)
    return packages


def usage_title(version):
    major_minor = ".".join(version.split(".")[:2])
    return "KALIVERO version %s  Copyright (c) 2026 les auteurs de KALIVERO, licence MIT" % major_minor


class Debian(unittest.TestCase):
    def test_deb(self):
        version = project_version()
        with tempfile.TemporaryDirectory() as scratch:
            deb = build_package(scratch, r"kalivero_.*\.deb")
            architecture = debian_architecture(TRIPLE)
            self.assertEqual(os.path.basename(deb), "kalivero_%s_%s.deb" % (version, architecture))
            field = lambda name: subprocess.run(  # noqa: E731
                ["dpkg-deb", "-f", deb, name], check=True, capture_output=True,
                text=True).stdout.strip()
            self.assertEqual(field("Package"), "kalivero")
            self.assertEqual(field("Version"), version)
            self.assertEqual(field("Architecture"), architecture)
            # From dpkg-shlibdeps alone: the libraries as the system ships them,
            # every module's among them.
            self.assertLessEqual({"libc6", "libxcb1", "libxcb-randr0", "libwayland-client0",
                                  "libsystemd0"},
                                 {re.split(r"[ (]", entry.strip())[0]
                                  for entry in field("Depends").split(",")})
            self.assertIn("KALIVERO authors", field("Maintainer"))
            self.assertTrue(field("Description"))

            listing = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True,
                                     text=True).stdout
            files = set(re.findall(r" \./(\S+)$", listing, re.MULTILINE))
            declared = modules.declared(BUILD)
            module_paths = ["usr/%s/%s" % (declared["module_dir"], name)
                            for name in declared["modules"]]
            self.assertEqual(declared["module_dir"], "lib/%s/kalivero" % TRIPLE)
            for path in ["usr/bin/kalivero"] + module_paths + [
                         "usr/share/man/man1/kalivero.1.gz",
                         "usr/share/man/fr/man1/kalivero.1.gz", "usr/share/doc/kalivero/README.md",
                         "usr/share/doc/kalivero/LICENSE", "usr/share/doc/kalivero/copyright",
                         "usr/share/doc/kalivero/changelog.gz"]:
                self.assertIn(path, files)
            # And no module the build no longer declares.
            self.assertEqual({path for path in files if path.startswith(
                "usr/%s/" % declared["module_dir"]) and not path.endswith("/")}, set(module_paths))

            root = os.path.join(scratch, "root")
            subprocess.run(["dpkg", "-x", deb, root], check=True)
            binary = os.path.join(root, "usr/bin/kalivero")
            header = subprocess.run(["readelf", "-h", binary], check=True, capture_output=True,
                                    text=True).stdout
            for shown in ELF_HEADER[architecture]:
                self.assertRegex(header, shown)
            depends = {re.split(r"[ (]", entry.strip())[0]
                       for entry in field("Depends").split(",")}
            x11 = os.path.join(root, "usr/lib", TRIPLE, "kalivero", "kalivero-x11.so")
            needed = set()
            for elf in [binary] + [os.path.join(root, path) for path in module_paths]:
                needed |= needed_packages(elf, architecture, TRIPLE)
            self.assertTrue({"libc6", "libxcb1", "libxcb-randr0", "libwayland-client0",
                             "libsystemd0"} <= needed)
            self.assertLessEqual(needed, depends)
            # The dynamic linker's own trace says which files a run loaded.
            env = dict(os.environ, LD_DEBUG="files", DISPLAY=":4242")
            env.pop("WAYLAND_DISPLAY", None)
            env.pop("WAYLAND_SOCKET", None)

            def loaded(done):
                return {os.path.basename(os.path.realpath(path)) for path in
                        re.findall(r"calling init: (\S+)", done.stderr.decode())}

            def display_libraries(names):
                return {n for n in names if re.match(r"(kalivero-|libxcb|libwayland|libsystemd)", n)}

            done = subprocess.run(emulator.command(binary), env=env, capture_output=True,
                                  timeout=30)
            self.assertEqual(done.returncode, 2)
            self.assertEqual(done.stdout.decode().splitlines()[0], usage_title(version))
            self.assertEqual(display_libraries(loaded(done)), set())
            # The installed command finds its X11 module where the package put
            # it, and loads no other.
            done = subprocess.run(emulator.command(binary) + ["800", "600"], env=env,
                                  capture_output=True, timeout=30)
            self.assertEqual(done.returncode, 1)
            self.assertEqual({n for n in display_libraries(loaded(done)) if n.startswith("kal")},
                             {os.path.basename(os.path.realpath(x11))})
            self.assertIn(b"KALIVERO: mode 800 x 600, 8 bits_par_pixel, 60 Hz refuse (code -1): "
                          b"can't open display :4242\n", done.stderr)
            self.check_documents(os.path.join(root, "usr/share"), version)
            self.check_lintian(deb)

    def check_documents(self, share, version):
        for page in ("man/man1/kalivero.1.gz", "man/fr/man1/kalivero.1.gz",
                     "doc/kalivero/changelog.gz"):
            with open(os.path.join(share, page), "rb") as f:
                data = f.read()
            # gzip -9n: no name, no time, best compression.
            self.assertEqual((data[3] & 0x08, data[4:8], data[8]), (0, b"\0\0\0\0", 2), page)
        with gzip.open(os.path.join(share, "doc/kalivero/changelog.gz"), "rt") as f:
            changelog = f.read()
        self.assertTrue(changelog.startswith("kalivero (%s) unstable; urgency=medium\n" % version))
        with open(os.path.join(share, "doc/kalivero/copyright")) as f:
            copyright_file = f.read()
        with open(os.path.join(ROOT, "LICENSE")) as f:
            licence = f.read()
        self.assertRegex(copyright_file, r"^Format: https://www.debian.org/doc/packaging-manuals/"
                                         r"copyright-format/1.0/\n")
        last_paragraph = licence.strip().split("\n\n")[-1]
        self.assertIn(" " + last_paragraph.replace("\n", "\n "), copyright_file)

    def check_lintian(self, deb):
        xserver.require_in_test(self, "lintian")
        done = subprocess.run(["lintian", "--fail-on", "error,warning", deb],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


class WindowsZip(unittest.TestCase):
    def test_zip(self):
        version = project_version()
        with tempfile.TemporaryDirectory() as scratch:
            path = build_package(scratch, r"kalivero-.*\.zip")
            self.assertEqual(os.path.basename(path), "kalivero-%s-%s.zip" % (version, ARCHITECTURE))
            with zipfile.ZipFile(path) as archive:
                names = {os.path.basename(name) for name in archive.namelist()}
                self.assertEqual(names, {"kalivero.exe", "README.md", "LICENSE"})
                exe = archive.read(next(n for n in archive.namelist() if n.endswith(".exe")))
        pe = struct.unpack_from("<I", exe, 0x3C)[0]
        self.assertEqual(exe[pe:pe + 4], b"PE\0\0")
        self.assertEqual(struct.unpack_from("<H", exe, pe + 4)[0], MACHINE[ARCHITECTURE])
        self.assertIn(usage_title(version).encode(), exe)
        file_version = (version + ".0").encode("utf-16-le")
        self.assertIn("FileVersion".encode("utf-16-le"), exe)
        self.assertEqual(exe.count(file_version), 2, "FileVersion and ProductVersion")


if __name__ == "__main__":
    KIND, CPACK, BUILD = sys.argv[1:4]
    del sys.argv[1:4]
    if KIND == "deb":
        TRIPLE = sys.argv.pop(1)
        emulator.require()
    if KIND == "zip":
        ARCHITECTURE = {"x64": "win64", "x86": "win32"}[sys.argv.pop(1)]
    unittest.main(defaultTest={"deb": "Debian", "zip": "WindowsZip"}[KIND])
