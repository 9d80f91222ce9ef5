"""Two builds of one commit give the same bytes: the source copied to two
directories of different depths, each configured, built and packaged on its
own, the command and the .deb compared byte for byte. The build keeps its
debug information, where build paths would show. Both copies share the
repository's history, so the time they are stamped with is its last commit's."""

import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import xserver  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CMAKE = CPACK = COMPILER = None


def git(*args):
    return subprocess.run(["git", "-C", ROOT] + list(args), check=True, capture_output=True,
                          text=True, timeout=60).stdout


def copy_tree(destination):
    """The files git knows of or would add, as they are in the working tree."""
    names = git("ls-files", "-z", "--cached", "--others", "--exclude-standard").split("\0")
    for name in filter(None, names):
        source = os.path.join(ROOT, name)
        if not os.path.isfile(source):
            continue  # deleted in the working tree
        target = os.path.join(destination, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)


def run(argv, env):
    done = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        raise AssertionError("%s failed:\n%s%s" % (" ".join(argv), done.stdout, done.stderr))


def build(source, env):
    build_dir = os.path.join(source, "build")
    run([CMAKE, "-S", source, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         "-DBUILD_TESTING=OFF", "-DCMAKE_CXX_COMPILER=" + COMPILER], env)
    run([CMAKE, "--build", build_dir, "--parallel", str(os.cpu_count() or 1)], env)
    run([CPACK, "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B",
         os.path.join(build_dir, "package")], env)
    package = os.path.join(build_dir, "package")
    debs = [name for name in os.listdir(package) if name.endswith(".deb")]
    if len(debs) != 1:
        raise AssertionError("expected one .deb, found %s" % debs)
    return os.path.join(build_dir, "kalivero"), os.path.join(package, debs[0])


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Reproducible(unittest.TestCase):
    def test_two_builds_in_two_directories(self):
        xserver.require_in_test(self, "git", "dpkg-deb")
        env = {key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
        env["GIT_DIR"] = os.path.abspath(
            os.path.join(ROOT, git("rev-parse", "--git-dir").strip()))
        last_commit = int(git("log", "-1", "--format=%ct"))
        with tempfile.TemporaryDirectory() as scratch:
            results = []
            for source in (os.path.join(scratch, "one"),
                           os.path.join(scratch, "second", "copy", "of", "kalivero")):
                copy_tree(source)
                results.append(build(source, env))
            (binary_1, deb_1), (binary_2, deb_2) = results
            self.assertEqual(read(binary_1), read(binary_2), "kalivero differs")
            self.assertNotIn(scratch.encode(), read(binary_1), "a build path in kalivero")
            self.assertEqual(read(deb_1), read(deb_2), "the .deb differs")

            # Every member carries the last commit's time.
            root = os.path.join(scratch, "data")
            os.makedirs(root)
            data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb_1], check=True,
                                  capture_output=True, timeout=60).stdout
            with open(os.path.join(root, "data.tar"), "wb") as f:
                f.write(data)
            with tarfile.open(os.path.join(root, "data.tar")) as archive:
                times = {member.mtime for member in archive.getmembers()}
            self.assertEqual(times, {last_commit})


if __name__ == "__main__":
    CMAKE, CPACK, COMPILER = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
