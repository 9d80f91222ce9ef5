"""Installing without a package, and building the portable binary.

- `cmake --install` to a prefix, then cpack (which rewrites the build's
  install_manifest.txt with the package's /usr paths), then the uninstall
  target: nothing is left under the prefix, nothing outside it was touched,
  and the package still holds its files.
- KALIVERO_STATIC_XCB: an X11 module that loads no XCB library, and no .deb of it."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CMAKE = CPACK = COMPILER = None


def run(argv, **kwargs):
    done = subprocess.run(argv, capture_output=True, text=True, timeout=600, **kwargs)
    if done.returncode != 0:
        raise AssertionError("%s failed:\n%s%s" % (" ".join(argv), done.stdout, done.stderr))
    return done.stdout


def configure(build, *options, targets=()):
    run([CMAKE, "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
         "-DCMAKE_CXX_COMPILER=" + COMPILER] + list(options))
    chosen = ["--target", *targets] if targets else []
    run([CMAKE, "--build", build, "--parallel", str(os.cpu_count() or 1)] + chosen)


def tree(top):
    """Every file and directory below top, relative to it."""
    found = set()
    for directory, subdirectories, files in os.walk(top):
        for name in subdirectories + files:
            found.add(os.path.relpath(os.path.join(directory, name), top))
    return found


def deb_files(deb):
    listing = run(["dpkg-deb", "-c", deb])
    return sorted(line.split()[-1] for line in listing.splitlines())


class Uninstall(unittest.TestCase):
    def test_removes_what_the_install_put_under_the_prefix(self):
        with tempfile.TemporaryDirectory() as scratch:
            build = os.path.join(scratch, "build")
            configure(build)
            prefix = os.path.join(scratch, "prefix")
            # Something of the prefix's own, which must stay.
            os.makedirs(os.path.join(prefix, "share", "man"))
            with open(os.path.join(prefix, "share", "keep"), "w") as f:
                f.write("not kalivero's\n")
            before = tree(prefix)

            run([CMAKE, "--install", build, "--prefix", prefix])
            installed = tree(prefix) - before
            self.assertIn(os.path.join("bin", "kalivero"), installed)
            self.assertIn(os.path.join("share", "man", "man1", "kalivero.1.gz"), installed)

            packages = os.path.join(scratch, "packages")
            run([CPACK, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", packages])
            deb = os.path.join(packages, next(n for n in os.listdir(packages)
                                              if n.endswith(".deb")))
            packaged = deb_files(deb)
            staged = tree(os.path.join(packages, "_CPack_Packages"))

            run([CMAKE, "--build", build, "--target", "uninstall"])
            self.assertEqual(tree(prefix), before)
            self.assertEqual(tree(os.path.join(packages, "_CPack_Packages")), staged)
            self.assertEqual(deb_files(deb), packaged)
            self.assertIn("./usr/bin/kalivero", packaged)

            # A second uninstall finds nothing to do, and says so.
            self.assertIn("Nothing installed", run([CMAKE, "--build", build, "--target",
                                                    "uninstall"]))


class StaticBuild(unittest.TestCase):
    def test_portable_binary_loads_no_xcb_and_is_not_packaged(self):
        with tempfile.TemporaryDirectory() as scratch:
            build = os.path.join(scratch, "build")
            # The command and the X11 module only: the other modules link no XCB.
            configure(build, "-DKALIVERO_STATIC_XCB=ON", targets=("kalivero", "kalivero_x11"))
            binary = os.path.join(build, "kalivero")
            # XCB is the X11 module's, which holds the X11 back end.
            needed = run(["readelf", "-d", os.path.join(build, "kalivero-x11.so")])
            self.assertIn("libc.so", needed)
            self.assertNotIn("libxcb", needed)
            done = subprocess.run([binary], capture_output=True, timeout=30)
            self.assertEqual(done.returncode, 2)
            refused = subprocess.run([CPACK, "--config", os.path.join(build, "CPackConfig.cmake"),
                                      "-B", os.path.join(scratch, "packages")],
                                     capture_output=True, text=True, timeout=300)
            self.assertNotEqual(refused.returncode, 0)
            self.assertIn("KALIVERO_STATIC_XCB", refused.stdout + refused.stderr)


if __name__ == "__main__":
    CMAKE, CPACK, COMPILER = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
