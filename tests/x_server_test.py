"""kalivero against a real X server: a private Xorg with the dummy driver,
checked through RandR itself (xrandr), never through our own code."""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import emulator  # noqa: E402
import xserver  # noqa: E402
from x_proxy import XProxy  # noqa: E402

COMMAND = None
BASE = "1280x1024"
REFUSED = "KALIVERO: mode %d x %d, %d bits_par_pixel, %d Hz refuse (code %d)\n"

# Modes the dummy driver lacks, added through RandR: two progressive rates that
# both round to 60 (59.6 and 60.2), an interlaced 60 and a double-scan 60, all
# with htotal 1200 and vtotal 750 so that the clock alone sets the rate.
ADDED_MODES = {
    "t1000p596": "53.64 1000 1040 1100 1200 700 710 715 750",
    "t1000i600": "27.00 1000 1040 1100 1200 700 710 715 750 Interlace",
    "t1000p602": "54.18 1000 1040 1100 1200 700 710 715 750",
    "t1008p596": "53.64 1008 1040 1100 1200 700 710 715 750",
    "t1008i600": "27.00 1008 1040 1100 1200 700 710 715 750 Interlace",
    "t1016i600": "27.00 1016 1040 1100 1200 700 710 715 750 Interlace",
    "t1024d600": "108.00 1024 1040 1100 1200 700 710 715 750 DoubleScan",
}
# For the second output: VESA 800x600 and 1024x768 at 60 Hz.
SECOND_MODES = {
    "t800x600": "40.00 800 840 968 1056 600 601 605 628 +HSync +VSync",
    "t1024x768": "65.00 1024 1048 1184 1344 768 771 777 806 -HSync -VSync",
}


def setUpModule():
    global SERVER, SCRATCH
    xserver.require("Xorg", "xrandr", "xdpyinfo")
    SCRATCH = tempfile.TemporaryDirectory()
    unittest.addModuleCleanup(SCRATCH.cleanup)
    SERVER = xserver.start_xorg(SCRATCH.name)
    unittest.addModuleCleanup(SERVER.stop)
    for output, modes in (("DUMMY0", ADDED_MODES), ("DUMMY1", SECOND_MODES)):
        for name, line in modes.items():
            xserver.xrandr(SERVER, "--newmode", name, *line.split())
            xserver.xrandr(SERVER, "--addmode", output, name)


def kalivero(*args, env=None):
    return subprocess.run(COMMAND + [str(a) for a in args], env=env or SERVER.env(),
                          capture_output=True, timeout=30)


class XTest(unittest.TestCase):
    def setUp(self):
        # Every test starts from one output at 1280x1024, 60 Hz, the other dark.
        xserver.xrandr(SERVER, "--output", "DUMMY1", "--off",
                       "--output", "DUMMY0", "--primary", "--mode", BASE, "--rate", "60",
                       "--pos", "0x0", "--fb", BASE)

    def state(self):
        return xserver.randr_state(SERVER)

    def assertShows(self, output, size, rate=None, name=None):
        shown = self.state()["outputs"][output]
        mode = shown["mode"]
        self.assertIsNotNone(mode, output + " is dark")
        if name is not None:
            self.assertEqual(mode["name"], name)
        self.assertEqual(shown["geometry"][:2], size)
        if rate is not None:
            self.assertAlmostEqual(mode["rate"], rate, delta=0.005)

    def assertSwitched(self, done):
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))

    def assertRefused(self, done, values, code):
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, b"")
        self.assertEqual(done.stderr.decode(), REFUSED % (values + (code,)))


class Switching(XTest):
    def test_size_and_rate(self):
        cases = [
            ((1024, 768, 32, 75), (1024, 768), 75.03),
            ((640, 480, 32, 60), (640, 480), 59.94),   # 59.94 Hz answers 60
            ((800, 600), (800, 600), 60.32),           # 8 bits and 60 Hz by default
            ((1024, 768, 16, 1), (1024, 768), 85.00),  # 1: the highest rate
            ((1600, 1200, 24, 70), (1600, 1200), 70.00),
        ]
        for args, size, rate in cases:
            with self.subTest(args=args):
                self.setUp()
                before = self.state()["outputs"]["DUMMY0"]["timestamp"]
                pixels, millimetres = xserver.screen_millimetres(SERVER)
                self.assertSwitched(kalivero(*args))
                self.assertShows("DUMMY0", size, rate)
                self.assertEqual(self.state()["screen"], size)
                self.assertNotEqual(self.state()["outputs"]["DUMMY0"]["timestamp"], before)
                # The physical size follows the pixels: the DPI stays.
                _, now = xserver.screen_millimetres(SERVER)
                for axis in (0, 1):
                    expected = millimetres[axis] * size[axis] / pixels[axis]
                    self.assertLessEqual(abs(now[axis] - expected), 1, "DPI changed")

    def test_choice_among_modes_of_one_size(self):
        cases = [
            ((1000, 700), "t1000p602"),  # both round to 60; 60.2 is nearer
            ((1008, 700), "t1008p596"),  # progressive before an exact interlaced
            ((1016, 700), "t1016i600"),  # an interlaced rate counts fields
            ((1024, 700), "t1024d600"),  # a double-scan rate counts each line twice
        ]
        for size, name in cases:
            with self.subTest(size=size):
                self.setUp()
                self.assertSwitched(kalivero(*size, 32, 60))
                self.assertShows("DUMMY0", size, name=name)

    def test_depths_up_to_the_screens(self):
        for bits in (8, 16, 24, 32):
            with self.subTest(bits=bits):
                self.setUp()
                self.assertSwitched(kalivero(1024, 768, bits, 60))
                self.assertShows("DUMMY0", (1024, 768), 60.00)

    def test_refusals_leave_the_display_as_it_was(self):
        cases = [
            ((1024, 768, 48, 60), 48),
            ((1024, 768, -1, 60), 0xFFFFFFFF),
            ((1234, 567, 32, 60), 32),
            ((1024, 768, 32, 61), 32),
            ((-1, 768, 32, 60), 32),
        ]
        for args, bits in cases:
            with self.subTest(args=args):
                before = self.state()
                done = kalivero(*args)
                values = tuple(a & 0xFFFFFFFF for a in args[:2]) + (bits, args[3])
                self.assertRefused(done, values, -2)
                self.assertEqual(self.state(), before)

    def test_mode_already_shown_sends_nothing(self):
        before = self.state()
        self.assertSwitched(kalivero(1280, 1024, 32, 60))
        self.assertEqual(self.state(), before, "the CRTC was set again")


class TwoOutputs(XTest):
    def setUp(self):
        super().setUp()
        xserver.xrandr(SERVER, "--output", "DUMMY1", "--mode", "t800x600", "--right-of", "DUMMY0")
        self.assertEqual(self.state()["screen"], (2080, 1024))

    def output(self, name):
        """The output's mode and place, without the server-wide timestamp."""
        return settled(self.state())["outputs"][name]

    def test_primary_changes_and_its_right_neighbour_follows(self):
        other = self.output("DUMMY1")
        self.assertSwitched(kalivero(1024, 768, 32, 60))
        self.assertEqual(self.output("DUMMY0")["geometry"], (1024, 768, 0, 0))
        self.assertEqual(self.output("DUMMY1")["geometry"], (800, 600, 1024, 0))
        self.assertEqual(self.output("DUMMY1")["mode"], other["mode"])
        self.assertEqual(self.state()["screen"], (1824, 768))

    def test_second_output_as_primary(self):
        xserver.xrandr(SERVER, "--output", "DUMMY1", "--primary")
        other = self.output("DUMMY0")
        self.assertSwitched(kalivero(1024, 768, 32, 60))
        self.assertShows("DUMMY1", (1024, 768), 60.00)
        self.assertEqual(self.output("DUMMY1")["geometry"], (1024, 768, 1280, 0))
        self.assertEqual(self.output("DUMMY0"), other)
        self.assertEqual(other["geometry"], (1280, 1024, 0, 0))
        self.assertEqual(self.state()["screen"], (2304, 1024))

    def test_dark_primary_falls_back_to_the_first_lit_output(self):
        xserver.xrandr(SERVER, "--output", "DUMMY5", "--primary")
        self.assertSwitched(kalivero(1024, 768, 32, 60))
        outputs = self.state()["outputs"]
        self.assertEqual(outputs["DUMMY0"]["geometry"], (1024, 768, 0, 0))
        self.assertEqual(outputs["DUMMY1"]["geometry"], (800, 600, 1024, 0))


class WithoutDisplay(unittest.TestCase):
    def assertFailsFast(self, env):
        start = time.monotonic()
        done = kalivero(1024, 768, 32, 60, env=env)
        self.assertLess(time.monotonic() - start, 1.0)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr.decode(), REFUSED % (1024, 768, 32, 60, -1))

    def test_no_server_reachable(self):
        unused = next(n for n in range(4242, 4342)
                      if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        self.assertFailsFast(dict(os.environ, DISPLAY=":%d" % unused))
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        self.assertFailsFast(env)

    def test_server_without_randr(self):
        xserver.require_in_test(self, "Xvfb")
        with tempfile.TemporaryDirectory() as scratch:
            server = xserver.start_xvfb_without_randr(scratch)
            try:
                self.assertFailsFast(server.env())
            finally:
                server.stop()


class UnderMemcheck(XTest):
    """The X11 layer under valgrind: no error, nothing definitely or indirectly
    lost, on each of its paths."""

    def setUp(self):
        if os.environ.get("KALIVERO_SANITIZED"):
            self.skipTest("valgrind can't run a sanitized binary; the plain build runs this")
        if emulator.emulated():
            self.skipTest("valgrind runs this machine's binaries only; the native build runs this")
        xserver.require_in_test(self, "valgrind")
        super().setUp()

    def memcheck(self, args, env, status):
        log = os.path.join(SCRATCH.name, "memcheck.log")
        done = subprocess.run(
            ["valgrind", "--quiet", "--error-exitcode=99", "--leak-check=full",
             "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect",
             "--log-file=" + log] + COMMAND + [str(a) for a in args],
            env=env, capture_output=True, timeout=120)
        with open(log) as f:
            report = f.read()
        self.assertEqual(done.returncode, status, report)
        self.assertEqual(report, "")

    def test_switch_and_refusal(self):
        self.memcheck([1024, 768, 32, 75], SERVER.env(), 0)
        self.assertShows("DUMMY0", (1024, 768), 75.03)
        self.memcheck([1234, 567, 32, 60], SERVER.env(), 1)

    def test_no_server_and_no_randr(self):
        xserver.require_in_test(self, "Xvfb")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        self.memcheck([1024, 768], env, 1)
        with tempfile.TemporaryDirectory() as scratch:
            server = xserver.start_xvfb_without_randr(scratch)
            try:
                self.memcheck([1024, 768], server.env(), 1)
            finally:
                server.stop()


SET_SCREEN_SIZE = 7
SET_CRTC_CONFIG = 21


def randr_opcode():
    text = subprocess.run(["xdpyinfo", "-queryExtensions"], env=SERVER.env(), check=True,
                          capture_output=True, timeout=30).stdout.decode()
    return int(re.search(r"RANDR\s+\(opcode: (\d+)", text)[1])


def shown_modes(state):
    """Size and rate of what each lit output shows. Mode ids are no witness here:
    the server may renumber the modes of an output that it probes again."""
    return {name: (output["geometry"][:2], output["mode"]["rate"])
            for name, output in state["outputs"].items() if output["mode"] is not None}


def settled(state):
    """The display without the server-wide timestamps, which any set renews."""
    for output in state["outputs"].values():
        output.pop("timestamp", None)
    return state


class ThroughAFaultyConnection(XTest):
    """The command's failure paths, driven by a proxy in the server's place."""

    CASES = {
        "shrink": ((1024, 768, 32, 60), None),
        "grow and shrink": ((1600, 900, 32, 60), None),
        "grow, second output": ((1024, 768, 32, 60), "DUMMY1"),
    }

    def arrange(self, second_primary):
        self.setUp()
        if second_primary:
            xserver.xrandr(SERVER, "--output", "DUMMY1", "--mode", "t800x600",
                           "--right-of", "DUMMY0", "--primary")
        # A probe, so the server counts the newly lit output as connected.
        return shown_modes(self.state())

    def through(self, proxy, args):
        try:
            return kalivero(*args, env=SERVER.env(DISPLAY=proxy.display))
        finally:
            proxy.close()

    def assertRefusedWithFailure(self, done, args):
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr.decode(), REFUSED % (tuple(args) + (-1,)))

    def clean_run(self, args, second):
        """The requests of a good switch, and the mode ids it leaves."""
        before = self.arrange(second)
        counter = XProxy(SERVER.display)
        self.assertSwitched(self.through(counter, args))
        switched = shown_modes(self.state())
        self.assertNotEqual(switched, before)
        return counter.seen, switched

    def test_cut_after_every_request(self):
        for name, (args, second) in self.CASES.items():
            seen, switched = self.clean_run(args, second)
            self.assertGreater(len(seen), 5)
            for k in range(1, len(seen) + 1):
                with self.subTest(case=name, k=k):
                    before = self.arrange(second)
                    proxy = XProxy(SERVER.display, cut_after=k)
                    self.assertRefusedWithFailure(self.through(proxy, args), args)
                    now = shown_modes(self.state())
                    self.assertEqual(now.keys(), before.keys(), "an output went dark")
                    for output, mode in now.items():
                        self.assertIn(mode, {before[output], switched[output]}, output)

    def test_x_error_leaves_the_display_as_it_was(self):
        randr = randr_opcode()
        for name, (args, second) in self.CASES.items():
            seen, _ = self.clean_run(args, second)
            for minor in (SET_CRTC_CONFIG, SET_SCREEN_SIZE):
                for n in range(1, seen.count((randr, minor)) + 1):
                    with self.subTest(case=name, request=minor, n=n):
                        self.arrange(second)
                        before = settled(self.state())
                        proxy = XProxy(SERVER.display, fail=(randr, minor, n))
                        self.assertRefusedWithFailure(self.through(proxy, args), args)
                        self.assertTrue(proxy.failed)
                        self.assertEqual(settled(self.state()), before)


if __name__ == "__main__":
    COMMAND = emulator.command(os.path.abspath(sys.argv.pop(1)))
    unittest.main()
