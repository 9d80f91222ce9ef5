"""kalivero against a real X server: a private Xorg with the dummy driver,
checked through RandR itself (xrandr), never through our own code."""

import os
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import emulator  # noqa: E402
import modules  # noqa: E402
import trace  # noqa: E402
import xserver  # noqa: E402
from parts import load_tests  # noqa: E402,F401 (ctest runs shares side by side)
from x_proxy import XProxy  # noqa: E402

COMMAND = None
STALLED_HOME = None  # the LD_PRELOAD library of tests/support/stalled_home.c
XCB_SHORT_OF_MEMORY = None  # that of tests/support/xcb_short_of_memory.c
BASE = "1280x1024"
REFUSED = "KALIVERO: mode %d x %d, %d bits_par_pixel, %d Hz refuse (code %d)\n"
# The run's one deadline is 10 s; the sanitizers and an emulated machine are slower.
SLOW = bool(os.environ.get("KALIVERO_SANITIZED")) or emulator.emulated()
LIMIT = 12 if SLOW else 10.5

# Causes the X server's refusals give, as the user reads them.
BROKE_READING = "the connection broke waiting for the screen's outputs"
BROKE_CHANGING = "the connection broke waiting for the X server's answer to the change"
X_REFUSED = "the X server refused the change"
UNREAD = "the desktop's outputs can't be read"


def refusal(values, code, cause):
    """Today's line, byte for byte, with the cause on it before its newline."""
    return (REFUSED % (tuple(values) + (code,)))[:-1] + ": " + cause + "\n"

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


def output_modes(server, output):
    """The output's modes as xrandr lists them: (width, height, rate), in the
    server's order."""
    modes, inside, size = [], False, None
    for line in xserver.xrandr(server, "--verbose").splitlines():
        if match := xserver.OUTPUT.match(line):
            inside = match[1] == output
        elif inside and (match := xserver.HORIZONTAL.match(line)):
            size = int(match[1])
        elif inside and (match := xserver.VERTICAL.match(line)):
            modes.append((size, int(match[1]), float(match[2])))
    return modes


# A mode's first line in xrandr --verbose: its name, id and clock, then its flags.
MODE_HEAD = re.compile(r"  \S+ \(0x[0-9a-f]+\) +[\d.]+MHz(.*)")


def preferred_modes(server, output):
    """For each of the output's modes, in the server's order: whether xrandr
    calls it preferred."""
    flags, inside = [], False
    for line in xserver.xrandr(server, "--verbose").splitlines():
        if match := xserver.OUTPUT.match(line):
            inside = match[1] == output
        elif inside and (match := MODE_HEAD.match(line)):
            flags.append("+preferred" in match[1].split())
    return flags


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

    def assertRefused(self, done, values, code, cause):
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr.decode(), refusal(values, code, cause))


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
                # The physical size follows the pixels, to the nearest whole
                # millimetre (and at least 1): the DPI stays.
                _, now = xserver.screen_millimetres(SERVER)
                self.assertEqual(now, tuple(max(1, (2 * millimetres[axis] * size[axis]
                                                    + pixels[axis]) // (2 * pixels[axis]))
                                            for axis in (0, 1)), "DPI changed")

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
        # The screen is 32 bits per pixel (depth 24).
        cases = [
            ((1024, 768, 48, 60), 48, "48 bits per pixel is not a depth this command shows: 8, 16, 24 or 32"),
            ((1024, 768, -1, 60), 0xFFFFFFFF,
             "4294967295 bits per pixel is not a depth this command shows: 8, 16, 24 or 32"),
            ((1234, 567, 32, 60), 32, "DUMMY0 offers no 1234x567 at 60 Hz; nearest: 1000x700 at 60 Hz"),
            ((1024, 768, 32, 61), 32, "DUMMY0 offers 1024x768 at 85, 75, 70, 60 Hz, not at 61 Hz"),
            ((-1, 768, 32, 60), 32, "DUMMY0 offers no 4294967295x768 at 60 Hz; nearest: 2048x1536 at 60 Hz"),
        ]
        for args, bits, cause in cases:
            with self.subTest(args=args):
                before = self.state()
                done = kalivero(*args)
                values = tuple(a & 0xFFFFFFFF for a in args[:2]) + (bits, args[3])
                self.assertRefused(done, values, -2, cause)
                self.assertEqual(self.state(), before)

    def test_a_refusal_names_the_nearest_mode_as_xrandr_lists_them(self):
        # The README's rule applied to the server's own list: the least
        # difference in area, then in width, then the first listed; the rates
        # of that size in the server's order, whole and each once.
        listed = output_modes(SERVER, "DUMMY0")
        for width, height, rate in ((1234, 567, 60), (1100, 800, 60), (700, 500, 75), (1, 1, 60),
                                    (3000, 3000, 60), (1024, 768, 61), (800, 600, 90)):
            with self.subTest(size=(width, height, rate)):
                nearest = min(enumerate(listed), key=lambda m: (
                    abs(m[1][0] * m[1][1] - width * height), abs(m[1][0] - width), m[0]))[1]
                rates = []
                for w, h, hertz in listed:
                    whole = int(hertz + 0.5)
                    if (w, h) == nearest[:2] and whole not in rates:
                        rates.append(whole)
                rates = ", ".join(map(str, rates))
                if nearest[:2] == (width, height):
                    cause = "DUMMY0 offers %dx%d at %s Hz, not at %d Hz" % (width, height, rates,
                                                                            rate)
                else:
                    cause = "DUMMY0 offers no %dx%d at %d Hz; nearest: %dx%d at %s Hz" % (
                        width, height, rate, nearest[0], nearest[1], rates)
                before = self.state()
                self.assertRefused(kalivero(width, height, 32, rate), (width, height, 32, rate),
                                   -2, cause)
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

    def test_neighbours_follow_the_target(self):
        # DUMMY1 (800x600) placed, then DUMMY0 (1280x1024 at 0,0) switched: where
        # DUMMY1 ends up, and the screen, as the bounding box.
        cases = [
            ("right, shrinking", (1280, 0), (1024, 768), (1024, 0), (1824, 768)),
            ("right, growing", (1280, 0), (1600, 1200), (1600, 0), (2400, 1200)),
            ("below", (0, 1024), (1024, 768), (0, 768), (1024, 1368)),
            # 600 lines down, it would touch nothing once the target is 480 high:
            # it slides up along the target's right edge to line up with its top.
            ("right, 600 lines down", (1280, 600), (640, 480), (640, 0), (1440, 600)),
            ("apart, right", (1400, 0), (1024, 768), (1400, 0), (2200, 768)),
        ]
        for name, place, size, moved, screen in cases:
            with self.subTest(name):
                xserver.xrandr(SERVER, "--output", "DUMMY1", "--mode", "t800x600",
                               "--pos", "%dx%d" % place)
                other = shown_modes(self.state())["DUMMY1"]
                self.assertSwitched(kalivero(*size, 32, 60))
                self.assertEqual(self.output("DUMMY0")["geometry"], size + (0, 0))
                self.assertEqual(self.output("DUMMY1")["geometry"], (800, 600) + moved)
                self.assertEqual(shown_modes(self.state())["DUMMY1"], other)
                self.assertEqual(self.state()["screen"], screen)
                self.setUp()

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


class Mirrors(XTest):
    """DUMMY1 shows what DUMMY0 shows: same place, same size."""

    def setUp(self):
        super().setUp()
        # Lit once and probed, DUMMY1 counts as connected and lists the VESA modes.
        xserver.xrandr(SERVER, "--output", "DUMMY1", "--mode", "t800x600", "--right-of", "DUMMY0")
        self.state()
        xserver.xrandr(SERVER, "--output", "DUMMY1", "--mode", BASE, "--rate", "60",
                       "--same-as", "DUMMY0")
        for output in ("DUMMY0", "DUMMY1"):
            self.assertEqual(self.state()["outputs"][output]["geometry"], (1280, 1024, 0, 0))

    def test_mirrors_switch_together(self):
        self.assertSwitched(kalivero(1024, 768, 32, 60))
        for output in ("DUMMY0", "DUMMY1"):
            self.assertShows(output, (1024, 768), 60.00)
            self.assertEqual(self.state()["outputs"][output]["geometry"], (1024, 768, 0, 0))
        self.assertEqual(self.state()["screen"], (1024, 768))

    def test_a_mirror_without_the_rate_takes_its_own_best(self):
        # Only DUMMY0 gets 800x600 at 50 Hz (htotal 1000, vtotal 640); DUMMY1
        # lists 800x600 at 56 to 85 Hz, none of them preferred.
        xserver.xrandr(SERVER, "--newmode", "t800p500",
                       *"32.00 800 840 900 1000 600 601 605 640".split())
        self.addCleanup(xserver.xrandr, SERVER, "--rmmode", "t800p500")
        xserver.xrandr(SERVER, "--addmode", "DUMMY0", "t800p500")
        self.addCleanup(xserver.xrandr, SERVER, "--delmode", "DUMMY0", "t800p500")
        self.addCleanup(XTest.setUp, self)
        self.assertSwitched(kalivero(800, 600, 32, 50))
        self.assertShows("DUMMY0", (800, 600), 50.00, name="t800p500")
        self.assertShows("DUMMY1", (800, 600), 85.14)
        for output in ("DUMMY0", "DUMMY1"):
            self.assertEqual(self.state()["outputs"][output]["geometry"], (800, 600, 0, 0))
        self.assertEqual(self.state()["screen"], (800, 600))

    def test_a_mirror_without_the_size_refuses_it(self):
        before = settled(self.state())
        # Only DUMMY0 has 1000x700.
        self.assertRefused(kalivero(1000, 700, 32, 60), (1000, 700, 32, 60), -2,
                           "DUMMY1 offers no 1000x700; nearest: 1024x768 at 85, 75, 70, 60 Hz")
        self.assertEqual(settled(self.state()), before)


class Panning(XTest):
    def setUp(self):
        super().setUp()
        self.addCleanup(xserver.xrandr, SERVER, "--output", "DUMMY0", "--panning", "0x0",
                        "--mode", BASE, "--rate", "60", "--fb", BASE)

    def test_panning_area_is_kept(self):
        xserver.xrandr(SERVER, "--output", "DUMMY0", "--mode", BASE, "--rate", "60",
                       "--panning", "2000x1500")
        self.assertEqual(self.state()["outputs"]["DUMMY0"]["panning"], (2000, 1500, 0, 0))
        self.assertSwitched(kalivero(1024, 768, 32, 60))
        state = self.state()
        shown = state["outputs"]["DUMMY0"]
        self.assertEqual((shown["mode"]["width"], shown["mode"]["height"]), (1024, 768))
        self.assertAlmostEqual(shown["mode"]["rate"], 60.00, delta=0.005)
        width, height, x, y = shown.get("panning", (1024, 768, 0, 0))
        self.assertGreaterEqual(width, 2000, "the panning area shrank")
        self.assertGreaterEqual(height, 1500, "the panning area shrank")
        self.assertEqual((x, y), (0, 0))
        self.assertGreaterEqual(state["screen"][0], width)
        self.assertGreaterEqual(state["screen"][1], height)

    def test_an_area_kept_while_the_screen_shrinks(self):
        # DUMMY0 pans over 1280x1100, DUMMY1 right of its mode: the switch
        # moves DUMMY1 left and shrinks the screen, and the area is kept, for
        # all that Xorg narrows it with the screen.
        xserver.xrandr(SERVER, "--output", "DUMMY0", "--mode", BASE, "--rate", "60",
                       "--panning", "1280x1100", "--fb", "2080x1100")
        xserver.xrandr(SERVER, "--output", "DUMMY1", "--mode", "t800x600", "--pos", "1280x0")
        self.addCleanup(xserver.xrandr, SERVER, "--output", "DUMMY1", "--off")
        self.assertSwitched(kalivero(1024, 768, 32, 60))
        state = self.state()
        self.assertEqual((state["screen"], state["outputs"]["DUMMY0"].get("panning"),
                          state["outputs"]["DUMMY1"]["geometry"]),
                         ((1824, 1100), (1280, 1100, 0, 0), (800, 600, 1024, 0)))

    def test_a_panning_said_to_fail_is_refused_and_set_back(self):
        # (mode, panning area, screen, request): the area kept; or grown to
        # the mode, on a screen larger than the area, which the server shrinks
        # and grows with the screen.
        for mode, area, screen, size in ((BASE, "2000x1500", "2000x1500", (1024, 768)),
                                         ("1024x768", "1100x900", "1300x1000", (1280, 1024))):
            with self.subTest(mode=mode, panning=area, screen=screen):
                xserver.xrandr(SERVER, "--output", "DUMMY0", "--panning", "0x0", "--mode", BASE,
                               "--rate", "60", "--fb", BASE)
                xserver.xrandr(SERVER, "--output", "DUMMY0", "--mode", mode, "--rate", "60",
                               "--panning", area, "--fb", screen)
                before = self.state()
                # The SetPanning's status: Failed.
                proxy = XProxy(SERVER.display, rewrite=(randr_opcode(), SET_PANNING, 1, 1, 3))
                try:
                    done = kalivero(*size, 32, 60, env=SERVER.env(DISPLAY=proxy.display))
                finally:
                    proxy.close()
                self.assertIsNotNone(proxy.rewritten, "the command never asked")
                self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                                 (1, b"", refusal(size + (32, 60), -1, X_REFUSED)))
                now = self.state()
                self.assertEqual(
                    (shown_modes(now), now["screen"], now["outputs"]["DUMMY0"]["panning"]),
                    (shown_modes(before), before["screen"],
                     tuple(map(int, area.split("x"))) + (0, 0)))

    def test_a_lost_answer_finds_the_panning_area_as_planned(self):
        # The server takes the change, and the answer to its SetPanning never
        # comes: the reading after finds the area the change meant, grown to
        # the mode or kept, and that is a success.
        cases = [
            ("1024x768", "1100x900", (1280, 1024), None),
            (BASE, "2000x1500", (1024, 768), (2000, 1500, 0, 0)),
            (BASE, "1280x2048", (1280, 960), (1280, 2048, 0, 0)),  # taller than the mode only
        ]
        for mode, area, size, after in cases:
            with self.subTest(mode=mode, panning=area):
                xserver.xrandr(SERVER, "--output", "DUMMY0", "--panning", "0x0", "--mode", BASE,
                               "--rate", "60", "--fb", BASE)
                xserver.xrandr(SERVER, "--output", "DUMMY0", "--mode", mode, "--rate", "60",
                               "--panning", area)
                proxy = XProxy(SERVER.display, drop=(randr_opcode(), SET_PANNING, 1))
                try:
                    done = kalivero(*size, 32, 60, env=SERVER.env(DISPLAY=proxy.display))
                finally:
                    proxy.close()
                self.assertTrue(proxy.dropped, "the command never asked")
                self.assertSwitched(done)
                shown = self.state()["outputs"]["DUMMY0"]
                self.assertEqual((shown["mode"]["width"], shown["mode"]["height"]), size)
                self.assertEqual(shown.get("panning", size + (0, 0)), after or size + (0, 0))

    def test_another_panning_area_after_a_lost_answer_is_set_back(self):
        # The change reaches the server, the connection is cut before its
        # answers come, and another client narrows the panning area before
        # the command looks again: the mode is as asked, the area neither as
        # asked nor as before, so the earlier mode is set back.
        def arrange():
            xserver.xrandr(SERVER, "--output", "DUMMY0", "--panning", "0x0", "--mode", BASE,
                           "--rate", "60", "--fb", BASE)
            xserver.xrandr(SERVER, "--output", "DUMMY0", "--mode", BASE, "--rate", "60",
                           "--panning", "2000x1500")
        arrange()
        counter = XProxy(SERVER.display)
        try:
            self.assertSwitched(kalivero(1024, 768, 32, 60,
                                         env=SERVER.env(DISPLAY=counter.display)))
        finally:
            counter.close()
        arrange()

        def narrow():
            xserver.xrandr(SERVER, "--output", "DUMMY0", "--panning", "1900x1500",
                           "--fb", "2000x1500")
        proxy = XProxy(SERVER.display, cut_after=len(counter.seen), after_first=narrow)
        try:
            done = kalivero(1024, 768, 32, 60, env=SERVER.env(DISPLAY=proxy.display))
        finally:
            proxy.close()
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refusal((1024, 768, 32, 60), -1, BROKE_CHANGING)))
        mode = self.state()["outputs"]["DUMMY0"]["mode"]
        self.assertEqual((mode["width"], mode["height"]), (1280, 1024))

    def test_a_kept_area_wider_than_the_maximum_is_refused(self):
        # The mode fits the screen's maximum width, which a proxy says is
        # 1900; the panning area kept, 2000 wide, does not: nothing is sent.
        xserver.xrandr(SERVER, "--output", "DUMMY0", "--mode", BASE, "--rate", "60",
                       "--panning", "2000x1500")
        before = settled(self.state())
        proxy = XProxy(SERVER.display,
                       rewrite=(randr_opcode(), GET_SCREEN_SIZE_RANGE, 12, 2, 1900))
        try:
            done = kalivero(1024, 768, 32, 60, env=SERVER.env(DISPLAY=proxy.display))
        finally:
            proxy.close()
        self.assertIsNotNone(proxy.rewritten, "the command never asked")
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()), (
            1, b"", refusal((1024, 768, 32, 60), -2,
                            "the screen would be 2000x1500, over its maximum of 1900x32767")))
        self.assertEqual(settled(self.state()), before)

    def test_panning_area_grows_with_the_mode_or_is_kept(self):
        # (mode, panning area, request, the panning area after)
        cases = [
            ("1024x768", "1100x900", (1280, 1024), (1280, 1024, 0, 0)),  # grown to the mode
            (BASE, "1280x2048", (1024, 768), (1280, 2048, 0, 0)),      # larger one way: kept
        ]
        for mode, area, size, after in cases:
            with self.subTest(mode=mode, panning=area):
                xserver.xrandr(SERVER, "--output", "DUMMY0", "--panning", "0x0", "--mode", BASE,
                               "--rate", "60", "--fb", BASE)
                xserver.xrandr(SERVER, "--output", "DUMMY0", "--mode", mode, "--panning", area)
                self.assertSwitched(kalivero(*size, 32, 60))
                state = self.state()
                shown = state["outputs"]["DUMMY0"]
                self.assertEqual((shown["mode"]["width"], shown["mode"]["height"]), size)
                self.assertEqual(shown.get("panning"), after)
                self.assertEqual(state["screen"], after[:2])


class PreferredMode(unittest.TestCase):
    """A server whose preferred 1280x1024 is its 60 Hz one, listed before the
    faster modes of that size: rate 1 takes it (rate 0 becomes 60 on the
    command line, so it never reaches the back end from there)."""

    def test_rate_1_takes_the_preferred_mode(self):
        with open(xserver.XORG_CONF) as f:
            conf = f.read()
        preferred = ('    Modeline "k1280x1024" 108.00 1280 1328 1440 1688 1024 1025 1028 1066'
                     ' +HSync +VSync\nEndSection\n\nSection "Screen"')
        conf = conf.replace('EndSection\n\nSection "Screen"', preferred, 1)
        conf = conf.replace('Modes "1280x1024"', 'Modes "k1280x1024"', 1)
        self.assertIn("k1280x1024", conf)
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "xorg.conf")
            with open(path, "w") as f:
                f.write(conf)
            server = xserver.start_xorg(scratch, config=path)
            self.addCleanup(server.stop)
            text = xserver.xrandr(server, "--verbose")
            self.assertRegex(text, r"k1280x1024 \(0x[0-9a-f]+\) [\d.]+MHz.*\+preferred")
            self.assertRegex(text, r"\n  1280x1024 \(0x[0-9a-f]+\) 157.500MHz")  # 85 Hz
            xserver.xrandr(server, "--output", "DUMMY0", "--mode", "1024x768", "--fb", "1024x768")
            done = kalivero(1280, 1024, 32, 1, env=server.env())
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
            mode = xserver.randr_state(server)["outputs"]["DUMMY0"]["mode"]
            self.assertEqual(mode["name"], "k1280x1024")


class WhichOutput(XTest):
    def test_a_disconnected_lit_output_before_the_target_is_never_it(self):
        # The dummy driver counts an output as connected from the first probe
        # that finds it lit. So DUMMY3 is lit and probed, then DUMMY2, before it
        # in the server's order, lit without a probe: disconnected but lit. It
        # has one mode only, so taking it as the target would refuse 1024x768.
        xserver.xrandr(SERVER, "--addmode", "DUMMY2", "t800x600")
        xserver.xrandr(SERVER, "--addmode", "DUMMY3", "t800x600")
        self.addCleanup(xserver.xrandr, SERVER, "--output", "DUMMY2", "--off",
                        "--output", "DUMMY3", "--off")
        # (xrandr moves the desktop's top-left to 0,0: each step keeps one there.)
        xserver.xrandr(SERVER, "--output", "DUMMY3", "--mode", "t800x600", "--pos", "800x0")
        self.assertTrue(self.state()["outputs"]["DUMMY3"]["connected"])
        xserver.xrandr(SERVER, "--output", "DUMMY2", "--mode", "t800x600", "--pos", "0x0",
                       "--output", "DUMMY0", "--off")
        outputs = xserver.randr_state(SERVER, probe=False)["outputs"]
        self.assertFalse(outputs["DUMMY2"]["connected"], "the driver counts DUMMY2 as connected")
        self.assertEqual(outputs["DUMMY2"]["geometry"], (800, 600, 0, 0))

        self.assertSwitched(kalivero(1024, 768, 32, 60))
        state = xserver.randr_state(SERVER, probe=False)
        self.assertEqual(state["outputs"]["DUMMY3"]["geometry"], (1024, 768, 800, 0))
        self.assertEqual(state["outputs"]["DUMMY2"]["geometry"], (800, 600, 0, 0))
        self.assertIsNone(state["outputs"]["DUMMY0"]["mode"])
        self.assertEqual(state["screen"], (1824, 768))


def bounding_box(state):
    lit = [o["geometry"] for o in state["outputs"].values() if o["mode"] is not None]
    return (max(w + x for w, h, x, y in lit), max(h + y for w, h, x, y in lit))


class Concurrent(XTest):
    MODES = [(1024, 768), (800, 600), (1600, 1200), (640, 480)]

    def test_four_runs_at_once_all_succeed(self):
        # Directly, the order of the four changes can't be known (the runs end
        # within a millisecond of each other, closer than the test can time
        # them), so any of the four may be last. Through one proxy that reads
        # all four connections in one loop, it can: the run whose SetCrtcConfig
        # succeeded last shows its mode, or one of those whose replies were read
        # in the same pass.
        for round_ in range(10):
            through = round_ % 2 == 1
            with self.subTest(round=round_, through_a_proxy=through):
                self.setUp()
                # A different mode starts first in each round.
                modes = self.MODES[round_ % 4:] + self.MODES[:round_ % 4]
                proxy = XProxy(SERVER.display, clients=4) if through else None
                env = SERVER.env(DISPLAY=proxy.display) if through else SERVER.env()
                runs = [subprocess.Popen(COMMAND + [str(w), str(h), "32", "60"], env=env,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                        for w, h in modes]
                results = [run.communicate(timeout=60) for run in runs]
                if proxy:
                    proxy.close()
                for run, mode, (out, err) in zip(runs, modes, results):
                    self.assertEqual((run.returncode, out, err), (0, b"", b""), mode)
                state = xserver.randr_state(SERVER, probe=False)
                self.assertEqual(state["screen"], bounding_box(state))
                last = self.last_changes(proxy, runs, modes) if proxy else set(modes)
                self.assertIn(state["outputs"]["DUMMY0"]["geometry"][:2], last)

    def test_a_change_between_connecting_and_reading(self):
        # Another client shrinks the screen after the command has connected (and
        # been told the screen's size in the setup) but before it reads: the
        # size it acts on must be the current one, not the setup's.
        def shrink():
            xserver.xrandr(SERVER, "--output", "DUMMY0", "--mode", "640x480", "--fb", "640x480")
        proxy = XProxy(SERVER.display, meanwhile=shrink)
        try:
            done = kalivero(1024, 768, 32, 60, env=SERVER.env(DISPLAY=proxy.display))
        finally:
            proxy.close()
        self.assertSwitched(done)
        self.assertShows("DUMMY0", (1024, 768), 60.00)
        self.assertEqual(self.state()["screen"], (1024, 768))

    @staticmethod
    def last_changes(proxy, runs, modes):
        """The modes asked by the runs whose SetCrtcConfig succeeded last."""
        mode_of = {run.pid: mode for run, mode in zip(runs, modes)}
        done = [(turn, pid) for turn, pid, opcodes, reply in proxy.replies
                if opcodes == (randr_opcode(), SET_CRTC_CONFIG) and reply[1] == 0]
        last = max(turn for turn, _ in done)
        return {mode_of[pid] for turn, pid in done if turn == last}


WILD, LOCAL = 0xFFFF, 256  # families of an authority entry: any host, a host by its name


def cookie_entry(number, cookie, family=WILD, address=b""):
    """An authority file's MIT-MAGIC-COOKIE-1 entry, for any host unless
    another family and address are given."""
    def counted(data):
        return struct.pack(">H", len(data)) + data
    return (struct.pack(">H", family) + counted(address) + counted(number.encode())
            + counted(b"MIT-MAGIC-COOKIE-1") + counted(cookie))


def write_cookie(path, number, cookie, family=WILD, address=b""):
    """An authority file with that one entry."""
    with open(path, "wb") as f:
        f.write(cookie_entry(number, cookie, family, address))


class RefusedConnection(unittest.TestCase):
    """A server that needs a cookie: the command's line is all that reaches
    standard error, whatever the server gave as its reason."""

    def test_wrong_cookie_or_none(self):
        with tempfile.TemporaryDirectory() as scratch:
            cookie = os.urandom(16)
            served = os.path.join(scratch, "server.cookie")
            write_cookie(served, "", cookie)
            server = xserver.start_xorg(scratch, "-auth", served)
            self.addCleanup(server.stop)
            number = server.display.lstrip(":")
            good = os.path.join(scratch, "good.cookie")
            write_cookie(good, number, cookie)
            wrong = os.path.join(scratch, "wrong.cookie")
            write_cookie(wrong, number, os.urandom(16))
            env = dict(os.environ, DISPLAY=server.display, HOME=scratch)

            # As xauth writes it for a local display: under this host's name.
            local = os.path.join(scratch, "local.cookie")
            write_cookie(local, number, cookie, LOCAL, socket.gethostname().encode())

            # The right cookie gets through: the mode already shown is no change.
            for authority in (good, local):
                allowed = dict(env, XAUTHORITY=authority)
                self.assertEqual(kalivero(1280, 1024, 32, 60, env=allowed).returncode, 0,
                                 authority)
            for name, authority, reason in (
                    ("wrong cookie", wrong, "Invalid MIT-MAGIC-COOKIE-1 key"),
                    ("no cookie", os.path.join(scratch, "none"),
                     "Authorization required, but no authorization protocol specified")):
                with self.subTest(name):
                    refused = dict(env, XAUTHORITY=authority)
                    peer = subprocess.run(["xrandr", "--current"], env=refused,
                                          capture_output=True, timeout=30)
                    self.assertNotEqual(peer.returncode, 0, "the server let xrandr in")
                    done = kalivero(1024, 768, 32, 60, env=refused)
                    self.assertEqual((done.returncode, done.stdout), (1, b""))
                    # The display is there: it is the server that said no, in
                    # its own words.
                    self.assertEqual(done.stderr.decode(), refusal(
                        (1024, 768, 32, 60), -1,
                        "can't open display %s: the X server refused the connection: %s"
                        % (server.display, reason)))


def pad_cookie_file(path, number, cookie, size):
    """An authority file of exactly size bytes: entries for another host's
    address, then the one that serves, last."""
    write_cookie(path, number, cookie)
    with open(path, "rb") as f:
        serving = f.read()

    def entry(data):
        def counted(field):
            return struct.pack(">H", len(field)) + field
        return struct.pack(">H", 0) + counted(b"\x0a\x00\x00\x01") + counted(b"9") + \
            counted(b"MIT-MAGIC-COOKIE-1") + counted(data)
    room = size - len(serving)
    fill = b""
    while room - len(fill) >= len(entry(b"")) + 255:
        fill += entry(bytes(255))
    fill += entry(bytes(room - len(fill) - len(entry(b""))))
    with open(path, "wb") as f:
        f.write(fill + serving)
    assert os.path.getsize(path) == size


class AuthorityFile(unittest.TestCase):
    """The cookie file is read by the deadline and to a bound: one that never
    ends, blocks or is over 16 KiB is refused, quickly, with nothing sent."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.scratch.cleanup)
        cls.cookie = os.urandom(16)
        served = os.path.join(cls.scratch.name, "server.cookie")
        write_cookie(served, "", cls.cookie)
        cls.server = xserver.start_xorg(cls.scratch.name, "-auth", served)
        cls.addClassCleanup(cls.server.stop)

    def env(self, authority):
        return dict(os.environ, DISPLAY=self.server.display, HOME=self.scratch.name,
                    XAUTHORITY=authority)

    def test_a_file_at_the_bound_serves(self):
        path = os.path.join(self.scratch.name, "at-bound.cookie")
        pad_cookie_file(path, self.server.display.lstrip(":"), self.cookie, 16384)
        # The mode already shown: no change, but the server let it in.
        done = kalivero(1280, 1024, 32, 60, env=self.env(path))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))

    def test_one_that_blocks_never_ends_or_is_too_big_is_refused(self):
        over = os.path.join(self.scratch.name, "over-bound.cookie")
        pad_cookie_file(over, self.server.display.lstrip(":"), self.cookie, 16385)
        huge = os.path.join(self.scratch.name, "huge.cookie")
        with open(huge, "wb") as f:
            f.truncate(4 << 30)  # sparse: 4 GiB of zero bytes
        fifo = os.path.join(self.scratch.name, "fifo.cookie")
        os.mkfifo(fifo)  # no writer: a blocking open never returns
        # A regular file whose size says 0, and whose reading brings more than
        # the bound: the command's own environment.
        environ = dict(self.env("/proc/self/environ"), KALIVERO_FILLER="x" * 16384)
        for name, env in (("FIFO without a writer", self.env(fifo)),
                          ("/dev/zero", self.env("/dev/zero")), ("4 GiB", self.env(huge)),
                          ("one byte over", self.env(over)), ("/proc/self/environ", environ)):
            with self.subTest(name):
                start = time.monotonic()
                done = kalivero(1024, 768, 32, 60, env=env)
                self.assertLess(time.monotonic() - start, 2)
                self.assertEqual((done.returncode, done.stdout, done.stderr.decode()), (
                    1, b"", refusal((1024, 768, 32, 60), -1, "the X authority file is not a "
                                    "regular file of at most 16 KiB")))
                peer = subprocess.run(["xrandr", "--current"], capture_output=True, timeout=30,
                                      env=dict(self.env(over), XAUTHORITY=os.path.join(
                                          self.scratch.name, "server.cookie")))
                self.assertIn(b" connected primary 1280x1024+0+0", peer.stdout)

    def test_one_that_cant_be_read_is_no_cookie(self):
        # A regular file whose reading fails at once (nothing is mapped at
        # address 0): none is sent, and the server says so, at once.
        start = time.monotonic()
        done = kalivero(1024, 768, 32, 60, env=self.env("/proc/self/mem"))
        self.assertLess(time.monotonic() - start, 2)
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()), (
            1, b"", refusal((1024, 768, 32, 60), -1, "can't open display %s: the X server "
                            "refused the connection: Authorization required, but no "
                            "authorization protocol specified" % self.server.display)))

    def test_an_unfit_one_is_refused_where_the_server_asks_none(self):
        # The module's server lets any client in: the file's refusal still
        # ends the run before the connection is set up.
        before = settled(xserver.randr_state(SERVER))
        done = kalivero(1024, 768, 32, 60, env=SERVER.env(XAUTHORITY="/dev/zero"))
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()), (
            1, b"", refusal((1024, 768, 32, 60), -1, "the X authority file is not a "
                            "regular file of at most 16 KiB")))
        self.assertEqual(settled(xserver.randr_state(SERVER)), before)

    def test_one_over_the_bound_is_refused_unread(self):
        # Its size alone refuses it: a home that would stop answering mid
        # read is never read.
        over = os.path.realpath(os.path.join(self.scratch.name, "stalled-over.cookie"))
        pad_cookie_file(over, self.server.display.lstrip(":"), self.cookie, 16385)
        env = dict(self.env(over), LD_PRELOAD=STALLED_HOME, KALIVERO_STALLED_FILE=over)
        env["ASAN_OPTIONS"] = ":".join(filter(None, (env.get("ASAN_OPTIONS"),
                                                     "verify_asan_link_order=0")))
        start = time.monotonic()
        done = kalivero(1024, 768, 32, 60, env=env)
        self.assertLess(time.monotonic() - start, 2)
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()), (
            1, b"", refusal((1024, 768, 32, 60), -1, "the X authority file is not a "
                            "regular file of at most 16 KiB")))

    def test_one_for_other_displays_alone_is_no_cookie(self):
        # Every entry read, none for this display: none is sent.
        path = os.path.join(self.scratch.name, "others.cookie")
        with open(path, "wb") as f:
            f.write(cookie_entry("9999", self.cookie) + cookie_entry("9998", self.cookie))
        done = kalivero(1024, 768, 32, 60, env=self.env(path))
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()), (
            1, b"", refusal((1024, 768, 32, 60), -1, "can't open display %s: the X server "
                            "refused the connection: Authorization required, but no "
                            "authorization protocol specified" % self.server.display)))

    def test_a_home_that_stops_answering_mid_read_ends_by_the_deadline(self):
        served = os.path.realpath(os.path.join(self.scratch.name, "server.cookie"))
        env = dict(self.env(served), LD_PRELOAD=STALLED_HOME, KALIVERO_STALLED_FILE=served)
        # Under the sanitizers the preloaded library comes before their runtime.
        env["ASAN_OPTIONS"] = ":".join(filter(None, (env.get("ASAN_OPTIONS"),
                                                     "verify_asan_link_order=0")))
        start = time.monotonic()
        done = kalivero(1024, 768, 32, 60, env=env)
        elapsed = time.monotonic() - start
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()), (
            1, b"", refusal((1024, 768, 32, 60), -1,
                            "the deadline passed waiting for the X authority file")))
        self.assertTrue(9.5 < elapsed < LIMIT, elapsed)
        peer = subprocess.run(["xrandr", "--current"], capture_output=True, timeout=30,
                              env=self.env(served))
        self.assertIn(b" connected primary 1280x1024+0+0", peer.stdout)


# Brings the loopback up in a network namespace of its own, serves
# 127.0.0.1:53, where the namespace's resolv.conf points, and runs the command
# there with a host name to look up. argv[1]: when the resolver answers (no
# such name), in seconds from the start, or "never"; argv[2]: for how many
# seconds the command's stderr is a full pipe, so that the run outlives that
# answer (0: not at all).
RESOLVER = r"""
import fcntl, os, socket, struct, subprocess, sys, threading, time
up = socket.socket()
fcntl.ioctl(up, 0x8914, struct.pack("16sH", b"lo", 0x1 | 0x8 | 0x40))  # SIOCSIFFLAGS
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 53))
tcp = socket.socket()
tcp.bind(("127.0.0.1", 53))
tcp.listen(8)
start = time.monotonic()
# The answer's and the hold's times count from the command's first query: a
# command under valgrind on a busy machine may take seconds to send it.
asked = threading.Event()
first = []

def answer(at):
    while True:
        query, peer = udp.recvfrom(512)
        if not asked.is_set():
            first.append(time.monotonic())
            asked.set()
        time.sleep(max(0, first[0] + at - time.monotonic()))
        # Its id and question, with QR, RD, RA and "no such name".
        udp.sendto(query[:2] + b"\x81\x83" + query[4:6] + bytes(6) + query[12:], peer)

if sys.argv[1] != "never":
    threading.Thread(target=answer, args=(float(sys.argv[1]),), daemon=True).start()
hold = float(sys.argv[2])
if hold == 0:
    done = subprocess.run(sys.argv[3:], capture_output=True, timeout=90)
    status, err = done.returncode, done.stderr
else:
    read, held = os.pipe()
    os.set_blocking(held, False)
    filled = 0
    for size in (4096, 1):
        try:
            while True:
                filled += os.write(held, bytes(size))
        except BlockingIOError:
            pass
    os.set_blocking(held, True)
    command = subprocess.Popen(sys.argv[3:], stdout=subprocess.DEVNULL, stderr=held)
    os.close(held)
    asked.wait(60)
    time.sleep(max(0, (first[0] if first else start) + hold - time.monotonic()))
    with os.fdopen(read, "rb") as pipe:
        err = pipe.read()[filled:]
    status = command.wait(timeout=90)
sys.stdout.write("%d %.3f %s" % (status, time.monotonic() - start,
                                  err.decode("utf-8", "replace")))
"""


class HostLookup(unittest.TestCase):
    def resolve_in_namespace(self, answer, hold, command):
        """The command's status, its time and its stderr, DISPLAY naming a
        host that the namespace's resolver answers as RESOLVER says."""
        # In namespaces of the test's own: a network with only its loopback,
        # and a mount of resolv.conf that no other process sees.
        xserver.require_in_test(self, "unshare", "mount")
        with tempfile.TemporaryDirectory() as scratch:
            resolv = os.path.join(scratch, "resolv.conf")
            with open(resolv, "w") as f:
                # A resolver's own wait, past the run's deadline by far.
                f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:2\n")
            script = os.path.join(scratch, "resolver.py")
            with open(script, "w") as f:
                f.write(RESOLVER)
            env = {"PATH": os.environ.get("PATH", ""), "DISPLAY": "never-answered.example:0",
                   "HOME": scratch}
            env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
            done = subprocess.run(
                ["unshare", "--net", "--mount", "--", "sh", "-c",
                 'mount --bind "$0" /etc/resolv.conf && exec "$@"', resolv,
                 sys.executable, script, answer, str(hold)] + command + ["1024", "768", "32", "60"],
                env=env, capture_output=True, timeout=120)
        if done.returncode != 0 and not os.environ.get("CI"):
            self.skipTest("no namespaces here: " + done.stderr.decode()[-300:])
        status, elapsed, line = done.stdout.decode().split(" ", 2)
        return status, float(elapsed), line

    def test_a_lookup_that_never_answers_ends_by_the_deadline(self):
        status, elapsed, line = self.resolve_in_namespace("never", 0, COMMAND)
        self.assertEqual((status, line), ("1", refusal((1024, 768, 32, 60), -1,
                                                       "the deadline passed waiting for the X "
                                                       "server")))
        self.assertTrue(9.5 < elapsed < LIMIT, elapsed)

    def test_an_answer_past_the_deadline_finds_its_request_still_there(self):
        # The lookup left to glibc at the deadline is answered at 15 s, while
        # the run, which valgrind watches, waits to write its line: glibc's
        # thread then writes the result into the request, which must not
        # have been freed.
        if os.environ.get("KALIVERO_SANITIZED"):
            self.skipTest("valgrind can't run a sanitized binary; the plain build runs this")
        if emulator.emulated():
            self.skipTest("valgrind runs this machine's binaries only; the native build runs this")
        xserver.require_in_test(self, "valgrind")
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "memcheck.log")
            # Not glibc's clean-up at exit, run for valgrind alone: it trips over
            # the lookup left under way.
            valgrind = ["valgrind", "--quiet", "--error-exitcode=99", "--run-libc-freeres=no",
                        "--log-file=" + log]
            status, _, line = self.resolve_in_namespace("15", 17, valgrind + COMMAND)
            with open(log) as f:
                report = f.read()
        self.maxDiff = None
        # The cause tells that the answer came after the deadline.
        self.assertEqual((status, line, report), ("1", refusal(
            (1024, 768, 32, 60), -1, "the deadline passed waiting for the X server"), ""))


# In a network namespace of its own: the loopback up, with 10.11.12.13 and
# fd00::1213 on it too, a server at argv[1] on port 6000 that prints the
# cookie name and data the setup request carries, in hex, and hangs up; the
# command run against it.
COOKIE_PRINTER = r"""
import socket, struct, subprocess, sys, threading
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
subprocess.run(["ip", "addr", "add", "10.11.12.13/32", "dev", "lo"], check=True)
subprocess.run(["ip", "addr", "add", "fd00::1213/128", "dev", "lo", "nodad"], check=True)
listener = socket.socket(socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET)
listener.bind((sys.argv[1], 6000))
listener.listen(1)
run = threading.Thread(target=subprocess.run, args=(sys.argv[2:],),
                       kwargs={"capture_output": True, "timeout": 30})
run.start()
client, _ = listener.accept()
head = client.recv(12, socket.MSG_WAITALL)
name_length, data_length = struct.unpack_from("<HH", head, 6)
padded = lambda n: (n + 3) // 4 * 4
rest = client.recv(padded(name_length) + padded(data_length), socket.MSG_WAITALL)
client.close()
run.join()
print(rest[:name_length].hex(), rest[padded(name_length):][:data_length].hex())
"""


INET, INET6 = 0, 6  # families of an authority entry for an address


class CookieChoice(unittest.TestCase):
    def test_the_first_entry_for_the_servers_address_and_display(self):
        # (DISPLAY, the server's address, the file's entries as (family,
        # address, display number), the entry whose cookie is sent, if any)
        here = (LOCAL, socket.gethostname().encode(), "0")
        v4 = socket.inet_aton("10.11.12.13")
        cases = [
            # Before it, one for this host by name, as xauth files a local display.
            ("10.11.12.13:0", "10.11.12.13", [here, (INET, v4, "0")], 1),
            ("[fd00::1213]:0", "fd00::1213",
             [here, (INET6, socket.inet_pton(socket.AF_INET6, "fd00::1213"), "0")], 1),
            # Another address or display of the same length is no match.
            ("10.11.12.13:0", "10.11.12.13",
             [(INET, socket.inet_aton("10.11.12.14"), "0"), (INET, v4, "0")], 1),
            ("10.11.12.13:0", "10.11.12.13", [(INET, v4, "1"), (INET, v4, "0")], 1),
            # An empty display number matches any.
            ("10.11.12.13:0", "10.11.12.13", [(INET, v4, "")], 0),
            # A server on the loopback is this host: the entry by its name.
            ("127.0.0.1:0", "127.0.0.1", [(INET, socket.inet_aton("127.0.0.1"), "0"), here], 1),
        ]
        xserver.require_in_test(self, "unshare", "ip")
        for display, address, entries, sent in cases:
            with self.subTest(display=display, entries=entries), \
                    tempfile.TemporaryDirectory() as scratch:
                cookies = [os.urandom(16) for _ in entries]
                authority = os.path.join(scratch, "authority")
                with open(authority, "wb") as f:
                    for (family, host, number), cookie in zip(entries, cookies):
                        f.write(cookie_entry(number, cookie, family, host))
                script = os.path.join(scratch, "printer.py")
                with open(script, "w") as f:
                    f.write(COOKIE_PRINTER)
                env = {"PATH": os.environ.get("PATH", ""), "HOME": scratch, "DISPLAY": display,
                       "XAUTHORITY": authority}
                env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
                done = subprocess.run(["unshare", "--net", "--", sys.executable, script, address]
                                      + COMMAND + ["1024", "768", "32", "60"], env=env,
                                      capture_output=True, timeout=60)
                if done.returncode != 0 and not os.environ.get("CI"):
                    self.skipTest("no namespaces here: " + done.stderr.decode()[-300:])
                self.assertEqual(done.stdout.decode().split(),
                                 [b"MIT-MAGIC-COOKIE-1".hex(), cookies[sent].hex()])


class WithoutItsModule(XTest):
    def test_the_command_alone_is_refused_and_changes_nothing(self):
        before = self.state()
        with tempfile.TemporaryDirectory() as alone:
            command = COMMAND[:-1] + [os.path.join(alone, "kalivero")]
            shutil.copy(COMMAND[-1], command[-1])
            done, traced = (subprocess.run(command + ["1024", "768", "32", "60"], env=env,
                                           capture_output=True, timeout=30)
                            for env in (SERVER.env(), trace.traced(SERVER.env())))
        # dlopen's own words for the module where an installed command finds it.
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertRegex(done.stderr.decode(), "^" + re.escape(refusal(
            (1024, 768, 32, 60), -1, "the back end can't be loaded: " + alone + "/")[:-1])
            + r"[^\n]*/kalivero-x11\.so: cannot open shared object file: "
            r"No such file or directory\n\Z")
        # Traced, the refusal is the command's own, and no compositor was found.
        self.assertEqual((traced.returncode, traced.stdout), (1, b""))
        facts = trace.split(self, traced.stderr, done.stderr)
        self.assertEqual([fact.split(": the back end can't")[0] for fact in facts
                          if fact.startswith("kalivero-")],
                         ["kalivero-x11.so: the session is its own",
                          "kalivero-x11.so: refused (code -1)"])
        self.assertEqual(self.state(), before)

    def test_the_loaders_words_are_shown_clean(self):
        # The dynamic linker names the module's path, which may hold any
        # bytes: raw C1 bytes there become "?".
        before = self.state()
        with tempfile.TemporaryDirectory() as scratch:
            alone = os.path.join(os.fsencode(scratch), b"k\x9b2J\x85")
            os.mkdir(alone)
            command = os.path.join(alone, b"kalivero")
            shutil.copy(COMMAND[-1], command)
            done = subprocess.run(COMMAND[:-1] + [command, b"1024", b"768", b"32", b"60"],
                                  env=SERVER.env(), capture_output=True, timeout=30)
        shown = os.path.join(os.fsencode(scratch), b"k?2J?")
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertRegex(done.stderr, b"^" + re.escape(refusal(
            (1024, 768, 32, 60), -1, "the back end can't be loaded: ").encode()[:-1] + shown +
            b"/") + rb"[^\n]*/kalivero-x11\.so: cannot open shared object file: "
            rb"No such file or directory\n\Z")
        self.assertEqual(self.state(), before)


class WithoutDisplay(unittest.TestCase):
    def assertFailsFast(self, env, cause):
        start = time.monotonic()
        done = kalivero(1024, 768, 32, 60, env=env)
        self.assertLess(time.monotonic() - start, 1.0)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr.decode(), refusal((1024, 768, 32, 60), -1, cause))

    def test_no_server_reachable(self):
        unused = next(n for n in range(4242, 4342)
                      if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        self.assertFailsFast(dict(os.environ, DISPLAY=":%d" % unused),
                             "can't open display :%d" % unused)
        # Past the last TCP port (6000 + N): no connection at all, rather
        # than one to whatever descriptor is at hand.
        self.assertFailsFast(dict(os.environ, DISPLAY=":59536"), "can't open display :59536")
        # A host no lookup finds, and none asked of the network: an address
        # that is none.
        self.assertFailsFast(dict(os.environ, DISPLAY="[::zz]:0"), "can't open display [::zz]:0")
        # One character, and no display at all: still named.
        self.assertFailsFast(dict(os.environ, DISPLAY="x"), "can't open display x")
        # The server answers; the screen named is not one of its.
        self.assertFailsFast(dict(os.environ, DISPLAY=SERVER.display + ".7"),
                             "can't open display %s.7" % SERVER.display)
        # Nothing named: the caller's own Wayland compositor is looked for in
        # its runtime dir, here an empty one; an X server is never guessed.
        with tempfile.TemporaryDirectory() as runtime:
            env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
            env["XDG_RUNTIME_DIR"] = runtime
            self.assertFailsFast(env, "no X display or Wayland compositor is named: "
                                 "WAYLAND_DISPLAY, WAYLAND_SOCKET and DISPLAY are unset, and no "
                                 "compositor of uid %d answers in %s" % (os.geteuid(), runtime))

    def test_server_without_randr(self):
        xserver.require_in_test(self, "Xvfb")
        with tempfile.TemporaryDirectory() as scratch:
            server = xserver.start_xvfb_without_randr(scratch)
            try:
                self.assertFailsFast(server.env(), "the X server has no RandR extension")
            finally:
                server.stop()


QUERY_VERSION = 0
# Grabs the server and holds it until its standard input closes; speaks the
# protocol itself (little-endian, no cookie: the test server asks none).
GRAB_AND_WAIT = r"""
import os, socket, struct, sys
x = socket.socket(socket.AF_UNIX)
x.connect("/tmp/.X11-unix/X" + os.environ["DISPLAY"].lstrip(":").split(".")[0])
x.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
head = x.recv(8, socket.MSG_WAITALL)
x.recv(struct.unpack_from("<H", head, 6)[0] * 4, socket.MSG_WAITALL)
x.sendall(struct.pack("<BxH", 36, 1) + struct.pack("<BxH", 43, 1))  # GrabServer, GetInputFocus
x.recv(32, socket.MSG_WAITALL)
print("grabbed", flush=True)
sys.stdin.read()
"""


class Deadline(XTest):
    """A server that never answers: -1 and one line, by the run's deadline."""

    def assertRefusedByTheDeadline(self, env):
        start = time.monotonic()
        done = kalivero(1024, 768, 32, 60, env=env)
        elapsed = time.monotonic() - start
        # The server took the connection and never set it up.
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refusal((1024, 768, 32, 60), -1,
                                          "the deadline passed waiting for the X server")))
        self.assertTrue(9.5 < elapsed < LIMIT, elapsed)

    def test_a_socket_that_hangs_up(self):
        # Not a refusal: nothing was said (an ssh forwarding whose far end is gone).
        proxy = XProxy(SERVER.display, hang_up=True)
        try:
            done = kalivero(1024, 768, 32, 60, env=SERVER.env(DISPLAY=proxy.display))
        finally:
            proxy.close()
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refusal((1024, 768, 32, 60), -1,
                                          "can't open display %s: the X server closed the "
                                          "connection" % proxy.display)))

    def test_a_mute_socket(self):
        proxy = XProxy(SERVER.display, mute=True)
        try:
            self.assertRefusedByTheDeadline(SERVER.env(DISPLAY=proxy.display))
        finally:
            proxy.close()

    def test_a_backlog_that_stays_full(self):
        # A server that takes no more connections: its abstract socket's
        # backlog is full until the deadline. As XCB, the socket file is not
        # tried after it.
        full = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(full.close)
        for number in range(800, 900):  # a number free here, as the proxy finds one
            if os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            try:
                full.bind("\0/tmp/.X11-unix/X%d" % number)
                break
            except OSError:
                continue
        full.listen(0)
        while True:
            waiting = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(waiting.close)
            waiting.setblocking(False)
            try:
                waiting.connect("\0/tmp/.X11-unix/X%d" % number)
            except BlockingIOError:
                break
        path = "/tmp/.X11-unix/X%d" % number
        listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listening.close)
        listening.bind(path)
        self.addCleanup(os.unlink, path)
        listening.listen(8)
        listening.setblocking(False)
        self.assertRefusedByTheDeadline(SERVER.env(DISPLAY=":%d" % number))
        with self.assertRaises(BlockingIOError, msg="the socket file was tried"):
            listening.accept()

    def test_a_stopped_server(self):
        with tempfile.TemporaryDirectory() as scratch:
            server = xserver.start_xorg(scratch)
            self.addCleanup(server.stop)
            os.kill(server.process.pid, signal.SIGSTOP)
            self.addCleanup(os.kill, server.process.pid, signal.SIGCONT)
            self.assertRefusedByTheDeadline(server.env())

    def test_a_grab_held_by_a_stopped_client(self):
        # Another client grabs the server and is stopped: the server answers
        # nobody else until it lets go.
        before = settled(self.state())
        grabber = subprocess.Popen(
            [sys.executable, "-c", GRAB_AND_WAIT], env=SERVER.env(), stdin=subprocess.PIPE,
            stdout=subprocess.PIPE)
        self.addCleanup(xserver.stop_process, grabber)
        self.addCleanup(grabber.stdin.close)
        self.assertEqual(grabber.stdout.readline(), b"grabbed\n")
        self.assertRefusedByTheDeadline(SERVER.env())
        grabber.stdin.close()
        grabber.wait(30)
        self.assertEqual(settled(self.state()), before)


class StandardStreams(XTest):
    """The standard streams are the command's own, however it is started."""

    def test_stderr_closed_and_a_mute_server_end_by_the_deadline(self):
        # Else the socket takes descriptor 2, and the pipe for XCB's words its
        # place: the watchdog's shutdown then finds no socket there.
        proxy = XProxy(SERVER.display, mute=True)
        try:
            start = time.monotonic()
            done = subprocess.run(COMMAND + ["1024", "768", "32", "60"],
                                  env=SERVER.env(DISPLAY=proxy.display), stdout=subprocess.PIPE,
                                  preexec_fn=lambda: os.close(2), timeout=30)
            elapsed = time.monotonic() - start
        finally:
            proxy.close()
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertTrue(9.5 < elapsed < LIMIT, elapsed)

    def test_stdin_closed_and_a_held_request_end_by_the_deadline(self):
        # Descriptor 0 is held on /dev/null for the whole run, and no owner
        # that let its descriptor go closes it: the watchdog cuts the socket
        # by its number, which must stay the socket's.
        proxy = XProxy(SERVER.display,
                       hold_requests=(randr_opcode(), GET_SCREEN_RESOURCES_CURRENT, 1))
        try:
            start = time.monotonic()
            done = subprocess.run(COMMAND + ["1024", "768", "32", "60"],
                                  env=SERVER.env(DISPLAY=proxy.display), capture_output=True,
                                  preexec_fn=lambda: os.close(0), timeout=30)
            elapsed = time.monotonic() - start
        finally:
            proxy.close()
        self.assertTrue(proxy.holding_requests)
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()), (1, b"", refusal(
            (1024, 768, 32, 60), -1, "the deadline passed waiting for the screen's outputs")))
        self.assertTrue(9.5 < elapsed < LIMIT, elapsed)

    def test_short_of_descriptors_nothing_but_the_line(self):
        # Without room for the pipe that catches XCB's words, XCB is not let
        # to write them: not a server's refusal nor a change.
        def limit(n):
            return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))

        refusing = XProxy(SERVER.display, refuse=b"\x1b[31mgo away\r\nsecond line", clients=99)
        self.addCleanup(refusing.close)
        before = settled(self.state())
        # Sanitized, only the widest: UBSan tests memory it reports on through a
        # pipe of its own, and without one it takes every vtable for invalid.
        for n in (7,) if os.environ.get("KALIVERO_SANITIZED") else (4, 5, 6, 7):
            for name, display in (("server", SERVER.display), ("refusing", refusing.display)):
                with self.subTest(limit=n, server=name):
                    done = subprocess.run(COMMAND + ["1024", "768", "32", "60"],
                                          env=SERVER.env(DISPLAY=display), capture_output=True,
                                          preexec_fn=limit(n), timeout=30)
                    self.assertEqual((done.returncode, done.stdout, done.stderr.decode()), (
                        1, b"", refusal((1024, 768, 32, 60), -1,
                                        "the command ran short of file descriptors")))
                    self.assertEqual(settled(self.state()), before)


class ShortOfThreads(XTest):
    def test_no_thread_to_bound_the_waits_no_connection(self):
        # Run as nobody, allowed no process or thread beyond its own: the
        # helper that bounds every wait can't start, so nothing is sent.
        if os.environ.get("KALIVERO_SANITIZED") or emulator.emulated():
            self.skipTest("the sanitizers' and the emulator's own threads need the limit lifted")
        if os.geteuid() != 0:
            self.skipTest("only root can run the command as nobody")

        def as_nobody():
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
            resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
        before = settled(self.state())
        done = subprocess.run(COMMAND + ["1024", "768", "32", "60"], env=SERVER.env(),
                              capture_output=True, preexec_fn=as_nobody, timeout=30)
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()), (
            1, b"", refusal((1024, 768, 32, 60), -1, "the command ran short of memory")))
        self.assertEqual(settled(self.state()), before)


class ShortOfMemory(XTest):
    def test_xcb_without_memory_for_the_connection(self):
        # XCB can't make the connection's record: its error connection says
        # so, and nothing is asked of it.
        if os.environ.get("KALIVERO_SANITIZED") or emulator.emulated():
            self.skipTest("the sanitizers' calloc, or the emulator's, is not glibc's")
        before = settled(self.state())
        done = kalivero(1024, 768, 32, 60, env=SERVER.env(LD_PRELOAD=XCB_SHORT_OF_MEMORY))
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()), (
            1, b"", refusal((1024, 768, 32, 60), -1, "the command ran short of memory")))
        self.assertEqual(settled(self.state()), before)


class PeersWords(XTest):
    """Raw 8-bit C1 bytes (0x9b CSI, 0x9d OSC, 0x85 NEL), which a terminal in
    8-bit mode acts on, as the server's words: each becomes "?"."""

    def test_in_the_words_of_a_refusal(self):
        proxy = XProxy(SERVER.display, refuse=b"no \x9b2J\x9d0;x\x07 \x85\x80 end\n")
        try:
            done = kalivero(1024, 768, 32, 60, env=SERVER.env(DISPLAY=proxy.display))
        finally:
            proxy.close()
        self.assertEqual((done.returncode, done.stdout, done.stderr), (1, b"", refusal(
            (1024, 768, 32, 60), -1, "can't open display %s: the X server refused the "
            "connection: no ?2J?0;x  ?? end" % proxy.display).encode()))

    def test_a_reason_cut_at_the_room_of_an_answer_ends_at_a_whole_character(self):
        # A back end's answer holds 255 bytes of cause: a character the cut
        # splits is left out whole, one it spares is kept.
        values = (1024, 768, 32, 60)
        for name, end, shown in (
                ("a character ending at the cut", b"\xe2\x82\xac", "\u20ac"),
                ("three bytes cut after two", b"\xe0\xa4", ""),
                ("a lead of two bytes, which none uses, cut after it", b"\xc0", "")):
            with self.subTest(name):
                # The reason is set once the proxy's display, which the cause
                # names first, is known.
                proxy = XProxy(SERVER.display, refuse=b"")
                prefix = ("can't open display %s: the X server refused the connection: "
                          % proxy.display)
                pad = "r" * (255 - len(prefix) - len(end))
                proxy.refuse = pad.encode() + end + b"\x80\x80 tail"
                try:
                    done = kalivero(*values, env=SERVER.env(DISPLAY=proxy.display))
                finally:
                    proxy.close()
                self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                                 (1, b"", refusal(values, -1, prefix + pad + shown)))

    def test_in_an_output_name(self):
        def rename(reply):
            return reply.replace(b"DUMMY0", b"D\x9b2J\x85\x80")
        before = settled(self.state())
        proxy = XProxy(SERVER.display, edit=(randr_opcode(), GET_OUTPUT_INFO, rename))
        try:
            done = kalivero(999, 777, 32, 60, env=SERVER.env(DISPLAY=proxy.display))
        finally:
            proxy.close()
        self.assertEqual((done.returncode, done.stdout, done.stderr), (1, b"", refusal(
            (999, 777, 32, 60), -2,
            "D?2J?? offers no 999x777 at 60 Hz; nearest: 1024x768 at 85, 75, 70, 60 Hz").encode()))
        self.assertEqual(settled(self.state()), before)


class HowItConnects(XTest):
    """Where the display is looked for, in XCB's order."""

    def test_the_abstract_socket_before_the_socket_file(self):
        # The file's socket takes the connection and hangs up at once: tried
        # first, it would end the run.
        proxy = XProxy(SERVER.display)
        self.addCleanup(proxy.close)
        path = "/tmp/.X11-unix/X" + proxy.display.lstrip(":")
        hanging = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        hanging.bind(path)
        self.addCleanup(os.unlink, path)
        self.addCleanup(hanging.close)
        hanging.listen(8)

        def hang_up():
            while True:
                try:
                    connection, _ = hanging.accept()
                except OSError:
                    return
                connection.close()
        threading.Thread(target=hang_up, daemon=True).start()
        self.assertSwitched(kalivero(1024, 768, 32, 60, env=SERVER.env(DISPLAY=proxy.display)))
        self.assertShows("DUMMY0", (1024, 768), 60.00)
        self.assertTrue(proxy.seen)

    def test_installed_to_a_server_on_its_abstract_socket_alone(self):
        # As a package installs it, the module found under the command's
        # directory rather than beside it; the proxy, like a server run with
        # -nolisten unix, has no socket file.
        layout = modules.beside(COMMAND[-1])
        built = os.path.dirname(COMMAND[-1])
        with tempfile.TemporaryDirectory() as prefix:
            command = os.path.join(prefix, "bin", "kalivero")
            os.mkdir(os.path.dirname(command))
            shutil.copy(COMMAND[-1], command)
            folder = os.path.join(prefix, layout["module_dir"])
            os.makedirs(folder)
            for module in layout["modules"]:
                shutil.copy(os.path.join(built, module), folder)
            proxy = XProxy(SERVER.display)
            try:
                done = subprocess.run(COMMAND[:-1] + [command, "1024", "768", "32", "60"],
                                      env=SERVER.env(DISPLAY=proxy.display),
                                      capture_output=True, timeout=30)
            finally:
                proxy.close()
        self.assertSwitched(done)
        self.assertShows("DUMMY0", (1024, 768), 60.00)
        self.assertTrue(proxy.seen)

    def test_tcp_when_no_local_socket_answers(self):
        # No socket of that number here but the one on 127.0.0.1, port 6000 + N.
        proxy = XProxy(SERVER.display, tcp=True)
        try:
            done = kalivero(1024, 768, 32, 60, env=SERVER.env(DISPLAY=proxy.display))
        finally:
            proxy.close()
        self.assertSwitched(done)
        self.assertShows("DUMMY0", (1024, 768), 60.00)
        self.assertTrue(proxy.seen)


SET_SCREEN_SIZE = 7
SET_CRTC_CONFIG = 21
SET_PANNING = 29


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


GET_SCREEN_SIZE_RANGE = 6
QUERY_EXTENSION = 98  # a core request: its second byte, the "minor", is 0
GET_OUTPUT_INFO = 9
GET_CRTC_INFO = 20
GET_SCREEN_RESOURCES_CURRENT = 25
GET_PANNING = 28
UNKNOWN_ID = 0x1FFFFFF0  # in no resource list: the server hands out far smaller ids


def more(extra):
    return lambda count: count + extra


# Lies in the first reply to a request, and the cause the command must refuse
# them with (code -1), or None where it may switch as asked. A count that asks
# for more bytes than the reply holds, or an id that is in no list of the
# resources, is a reply the protocol can't produce: refused. The protocol lets
# replies carry bytes past what their counts cover (later versions append
# fields), lets an output name no preferred mode, and pads names to four bytes;
# such lies are harmless.
LIES = [
    # request, field offset and size, new value, cause
    ("resources: num_crtcs one more", GET_SCREEN_RESOURCES_CURRENT, 16, 2, more(1), UNREAD),
    ("resources: num_crtcs far more", GET_SCREEN_RESOURCES_CURRENT, 16, 2, more(256), UNREAD),
    ("resources: num_outputs one more", GET_SCREEN_RESOURCES_CURRENT, 18, 2, more(1), UNREAD),
    ("resources: num_outputs far more", GET_SCREEN_RESOURCES_CURRENT, 18, 2, more(256), UNREAD),
    ("resources: num_modes one more", GET_SCREEN_RESOURCES_CURRENT, 20, 2, more(1), UNREAD),
    ("resources: num_modes 65535", GET_SCREEN_RESOURCES_CURRENT, 20, 2, 0xFFFF, UNREAD),
    ("resources: names_len four more", GET_SCREEN_RESOURCES_CURRENT, 22, 2, more(4), UNREAD),
    ("resources: names_len 65535", GET_SCREEN_RESOURCES_CURRENT, 22, 2, 0xFFFF, UNREAD),
    ("crtc: num_outputs one more", GET_CRTC_INFO, 28, 2, more(1), UNREAD),
    ("crtc: num_outputs 65535", GET_CRTC_INFO, 28, 2, 0xFFFF, UNREAD),
    ("crtc: num_possible_outputs one more", GET_CRTC_INFO, 30, 2, more(1), UNREAD),
    ("crtc: num_possible_outputs 65535", GET_CRTC_INFO, 30, 2, 0xFFFF, UNREAD),
    ("crtc: mode unknown", GET_CRTC_INFO, 20, 4, UNKNOWN_ID, UNREAD),
    ("crtc: its output unknown", GET_CRTC_INFO, 32, 4, UNKNOWN_ID, UNREAD),
    ("crtc: num_possible_outputs one fewer", GET_CRTC_INFO, 30, 2, more(-1), None),
    ("output: crtc unknown", GET_OUTPUT_INFO, 12, 4, UNKNOWN_ID, UNREAD),
    ("output: num_crtcs one more", GET_OUTPUT_INFO, 26, 2, more(1), UNREAD),
    ("output: num_crtcs 65535", GET_OUTPUT_INFO, 26, 2, 0xFFFF, UNREAD),
    ("output: num_modes one more", GET_OUTPUT_INFO, 28, 2, more(1), UNREAD),
    ("output: num_modes 65535", GET_OUTPUT_INFO, 28, 2, 0xFFFF, UNREAD),
    ("output: num_preferred past num_modes", GET_OUTPUT_INFO, 30, 2, 0xFFFF, UNREAD),
    ("output: num_preferred 0", GET_OUTPUT_INFO, 30, 2, 0, None),
    ("output: num_clones one more", GET_OUTPUT_INFO, 32, 2, more(1), UNREAD),
    ("output: num_clones 65535", GET_OUTPUT_INFO, 32, 2, 0xFFFF, UNREAD),
    ("output: name_len four more", GET_OUTPUT_INFO, 34, 2, more(4), UNREAD),
    ("output: name_len 65535", GET_OUTPUT_INFO, 34, 2, 0xFFFF, UNREAD),
    # Too old a RandR, and a change the server says it did not make.
    ("version: RandR 1.2", QUERY_VERSION, 12, 4, 2,
     "the X server's RandR is older than 1.3"),
    ("set crtc: status InvalidConfigTime", SET_CRTC_CONFIG, 1, 1, 1, X_REFUSED),
    ("set crtc: status Failed", SET_CRTC_CONFIG, 1, 1, 3, X_REFUSED),
]
LIE_REQUEST = (1024, 768, 32, 60)


class ThroughAProxy:
    """Runs through a proxy in the server's place, for the tests of the
    command's failure paths."""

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

    def assertRefusedWithFailure(self, done, args, cause):
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr.decode(), refusal(args, -1, cause))

    def clean_run(self, args, second):
        """The requests of a good switch, and the mode ids it leaves."""
        before = self.arrange(second)
        counter = XProxy(SERVER.display)
        self.assertSwitched(self.through(counter, args))
        switched = shown_modes(self.state())
        self.assertNotEqual(switched, before)
        # None of these CRTCs covers more than its mode: none is asked its panning.
        self.assertNotIn((randr_opcode(), GET_PANNING), counter.seen)
        return counter.seen, switched

    def x_errors(self):
        """Each case with each SetCrtcConfig and SetScreenSize of its good run:
        a name for the subtest, the case, and the fault that answers that one
        request with an X error."""
        randr = randr_opcode()
        for name, (args, second) in self.CASES.items():
            seen, _ = self.clean_run(args, second)
            for minor in (SET_CRTC_CONFIG, SET_SCREEN_SIZE):
                for n in range(1, seen.count((randr, minor)) + 1):
                    yield "%s, request %d, n %d" % (name, minor, n), args, second, (randr, minor, n)

    def lie(self, minor, offset, size, value):
        return XProxy(SERVER.display, rewrite=(randr_opcode(), minor, offset, size, value))

    def assertTakenRight(self, done, cause, before):
        if cause is not None:
            self.assertRefusedWithFailure(done, LIE_REQUEST, cause)
            self.assertEqual(settled(self.state()), before)
        else:
            self.assertSwitched(done)
            self.assertShows("DUMMY0", LIE_REQUEST[:2], 60.00)


class LyingServer(ThroughAProxy, XTest):
    """Replies whose fields don't hold together: refused, nothing changed, no
    crash; run by the sanitizer preset too, whose build stops on a bad read."""

    def assertEditTakenRight(self, minor, edit, cause):
        """A switch to 1280x1024 through a proxy that edits the replies to
        minor: made where cause is None, else refused with it, and the screen
        as before."""
        before = settled(self.state())
        proxy = XProxy(SERVER.display, edit=(randr_opcode(), minor, edit))
        done = self.through(proxy, (1280, 1024, 32, 60))
        if cause is None:
            self.assertSwitched(done)
        else:
            self.assertRefused(done, (1280, 1024, 32, 60), -1, cause)
        self.assertEqual(settled(self.state()), before)

    def test_lies_in_replies(self):
        for name, minor, offset, size, value, cause in LIES:
            with self.subTest(name):
                self.setUp()
                before = settled(self.state())
                proxy = self.lie(minor, offset, size, value)
                try:
                    done = kalivero(*LIE_REQUEST, env=SERVER.env(DISPLAY=proxy.display))
                finally:
                    proxy.close()
                self.assertIsNotNone(proxy.rewritten, "the command never asked")
                self.assertTakenRight(done, cause, before)

    def test_a_change_said_to_fail_is_undone_with_the_refusal(self):
        # The server makes the change and says it failed: the command sets each
        # CRTC of the change back at once, so the reading after finds the
        # screen as before, and nothing is left to send back.
        for case, (args, second) in self.CASES.items():
            with self.subTest(case):
                self.arrange(second)
                before = self.state()
                proxy = self.lie(SET_CRTC_CONFIG, 1, 1, 3)
                try:
                    done = kalivero(*args, env=trace.traced(SERVER.env(DISPLAY=proxy.display)))
                finally:
                    proxy.close()
                self.assertIsNotNone(proxy.rewritten, "the command never asked")
                facts = trace.split(self, done.stderr, refusal(args, -1, X_REFUSED).encode())
                self.assertEqual([fact for fact in facts if fact.startswith("set back")], [])
                # By size and rate: the server names a mode set again by the
                # first of its twins.
                now = self.state()
                self.assertEqual((shown_modes(now), now["screen"]),
                                 (shown_modes(before), before["screen"]))

    def test_a_server_with_the_xwayland_extension_is_refused(self):
        # Xwayland 23.1 and later has the XWAYLAND extension, and may name its
        # outputs as the compositor names them: the extension alone tells.
        before = settled(self.state())

        def present(reply):
            return reply[:8] + b"\x01" + reply[9:]
        proxy = XProxy(SERVER.display, edit=(QUERY_EXTENSION, 0, present))
        done = self.through(proxy, LIE_REQUEST)
        self.assertRefused(done, LIE_REQUEST, -1, "the X server is Xwayland, whose modes change "
                           "no screen: name the Wayland session in WAYLAND_DISPLAY")
        self.assertEqual(settled(self.state()), before)

    def test_millimetres_where_the_setup_gives_no_pixels_or_none(self):
        # The screen's size in the setup, in pixels and millimetres, is what
        # the DPI is kept from. Without pixels, the millimetres stay as they
        # were; without millimetres, the server is given 1, as it takes no 0.
        def screen_size(pixels, millimetres):
            def edit(reply):
                vendor, formats = struct.unpack_from("<H", reply, 24)[0], reply[29]
                screen = 40 + (vendor + 3) // 4 * 4 + 8 * formats
                return (reply[:screen + 20] + struct.pack("<HHHH", *pixels, *millimetres)
                        + reply[screen + 28:])
            return edit
        pixels, millimetres = xserver.screen_millimetres(SERVER)
        self.addCleanup(xserver.xrandr, SERVER, "--fb", "%dx%d" % pixels,
                        "--fbmm", "%dx%d" % millimetres)
        for name, setup, after in (("no pixels", ((0, 0), millimetres), millimetres),
                                   ("no millimetres", (pixels, (0, 0)), (1, 1)),
                                   ("neither", ((0, 0), (0, 0)), (1, 1))):
            with self.subTest(name):
                self.setUp()
                proxy = XProxy(SERVER.display, setup=screen_size(*setup))
                self.assertSwitched(self.through(proxy, LIE_REQUEST))
                self.assertShows("DUMMY0", LIE_REQUEST[:2], 60.00)
                self.assertEqual(xserver.screen_millimetres(SERVER), (LIE_REQUEST[:2], after))

    def test_outputs_and_crtcs_to_the_bound(self):
        # The resources' CRTCs and outputs, the server's own named again to
        # make up the count: 64 of each are read (the mode shown already is
        # no change), 65 are refused as too many.
        def counts(crtcs, outputs):
            def edit(reply):
                had = struct.unpack_from("<HH", reply, 16)
                ids = [struct.unpack_from("<%dI" % n, reply, 32 + 4 * sum(had[:i]))
                       for i, n in enumerate(had)]
                lists = b"".join(struct.pack("<%dI" % n, *(kind * n)[:n])
                                 for kind, n in zip(ids, (crtcs, outputs)))
                rest = reply[32 + 4 * sum(had):]
                head = bytearray(reply[:32])
                struct.pack_into("<I", head, 4, (len(lists) + len(rest)) // 4)
                struct.pack_into("<HH", head, 16, crtcs, outputs)
                return bytes(head) + lists + rest
            return edit
        too_many = "the desktop has over 64 outputs, or an output over 1024 modes"
        for crtcs, outputs, cause in ((64, 16, None), (16, 64, None), (65, 16, too_many),
                                      (16, 65, too_many)):
            with self.subTest(crtcs=crtcs, outputs=outputs):
                self.assertEditTakenRight(GET_SCREEN_RESOURCES_CURRENT, counts(crtcs, outputs),
                                          cause)

    def test_modes_of_an_output_to_the_bound(self):
        # Each output's own modes named again to make up the count: 1024 are
        # read (the mode shown already is no change), 1025 are refused.
        def count(modes):
            def edit(reply):
                crtcs, had = struct.unpack_from("<HH", reply, 26)
                if had == 0:
                    return reply
                listed = 36 + 4 * crtcs
                own = struct.unpack_from("<%dI" % had, reply, listed)
                head = bytearray(reply[:listed])
                rest = reply[listed + 4 * had:]
                struct.pack_into("<I", head, 4, (len(head) + 4 * modes + len(rest) - 32) // 4)
                struct.pack_into("<H", head, 28, modes)
                return bytes(head) + struct.pack("<%dI" % modes, *(own * modes)[:modes]) + rest
            return edit
        for modes, cause in ((1024, None), (1025, "the desktop has over 64 outputs, or an "
                                                  "output over 1024 modes")):
            with self.subTest(modes=modes):
                self.assertEditTakenRight(GET_OUTPUT_INFO, count(modes), cause)

    def test_a_mode_shown_though_not_listed_is_what_the_output_shows(self):
        # DUMMY0's list leaves out the mode its CRTC shows: that is still the
        # mode it shows, so asking for it sends nothing.
        shown = int(self.state()["outputs"]["DUMMY0"]["mode"]["id"], 16)

        def unlist(reply):
            crtcs, had, preferred = struct.unpack_from("<HHH", reply, 26)
            listed = 36 + 4 * crtcs
            own = struct.unpack_from("<%dI" % had, reply, listed)
            if shown not in own:
                return reply
            kept = [mode for mode in own if mode != shown]
            head = bytearray(reply[:listed])
            rest = reply[listed + 4 * had:]
            struct.pack_into("<I", head, 4, (len(head) + 4 * len(kept) + len(rest) - 32) // 4)
            struct.pack_into("<HH", head, 28, len(kept), preferred - (shown in own[:preferred]))
            return bytes(head) + struct.pack("<%dI" % len(kept), *kept) + rest
        proxy = XProxy(SERVER.display, edit=(randr_opcode(), GET_OUTPUT_INFO, unlist))
        self.assertSwitched(self.through(proxy, (1280, 1024, 32, 60)))
        self.assertNotIn((randr_opcode(), SET_CRTC_CONFIG), proxy.seen)
        self.assertShows("DUMMY0", (1280, 1024), 60.02)

    def test_a_crtc_naming_a_second_output_shows_only_the_modes_both_offer(self):
        # DUMMY0's CRTC says DUMMY1 is on it too: of DUMMY0's modes only those
        # DUMMY1 lists as well are DUMMY0's choice, and 1000x700 is not one.
        xserver.xrandr(SERVER, "--output", "DUMMY1", "--mode", "t800x600", "--right-of", "DUMMY0")
        self.state()
        xserver.xrandr(SERVER, "--output", "DUMMY1", "--off")
        ids, name = {}, None
        for line in xserver.xrandr(SERVER, "--verbose").splitlines():
            if match := xserver.OUTPUT.match(line):
                name = match[1]
            elif line.strip().startswith("Identifier:"):
                ids[name] = int(line.split()[-1], 16)

        def shared(reply):
            count = struct.unpack_from("<H", reply, 28)[0]
            outputs = struct.unpack_from("<%dI" % count, reply, 32)
            if outputs != (ids["DUMMY0"],):
                return reply
            head = bytearray(reply[:32])
            struct.pack_into("<I", head, 4, (len(reply) + 4 - 32) // 4)
            struct.pack_into("<H", head, 28, 2)
            return bytes(head) + struct.pack("<2I", ids["DUMMY0"], ids["DUMMY1"]) + reply[36:]
        before = settled(self.state())
        proxy = XProxy(SERVER.display, edit=(randr_opcode(), GET_CRTC_INFO, shared))
        self.assertRefused(self.through(proxy, (1000, 700, 32, 60)), (1000, 700, 32, 60), -2,
                           "DUMMY0 offers no 1000x700 at 60 Hz; nearest: 1024x768 at 85, 75, "
                           "70, 60 Hz")
        self.assertEqual(settled(self.state()), before)

    def test_a_mode_id_listed_twice_is_its_first_listing(self):
        # The resources list the mode DUMMY0 shows twice: first as it is, then
        # with another mode's size and timings. The first listing is the
        # mode: the one shown, and already what is asked.
        xserver.xrandr(SERVER, "--newmode", "t999x777",
                       *"50.00 999 1040 1100 1200 777 780 785 800".split())
        self.addCleanup(xserver.xrandr, SERVER, "--rmmode", "t999x777")
        before = settled(self.state())
        shown = int(before["outputs"]["DUMMY0"]["mode"]["id"], 16)

        def twice(reply):
            crtcs, outputs, modes = struct.unpack_from("<HHH", reply, 16)
            start = 32 + 4 * (crtcs + outputs)
            infos = [bytearray(reply[start + 32 * i:start + 32 * i + 32]) for i in range(modes)]
            ids = [struct.unpack_from("<I", info)[0] for info in infos]
            other = next(i for i, info in enumerate(infos)
                         if struct.unpack_from("<HH", info, 4) == (999, 777))
            real = ids.index(shown)
            first, second = sorted((real, other))
            infos[first], infos[second] = infos[real], infos[other]
            struct.pack_into("<I", infos[second], 0, shown)
            return reply[:start] + b"".join(infos) + reply[start + 32 * modes:]
        proxy = XProxy(SERVER.display, edit=(randr_opcode(), GET_SCREEN_RESOURCES_CURRENT, twice))
        self.assertSwitched(self.through(proxy, (1280, 1024, 32, 60)))
        self.assertEqual(settled(self.state()), before)

    def test_a_root_depth_without_a_pixmap_format(self):
        # The root's depth is one no pixmap format has: it counts as its own
        # bits per pixel. That depth is the byte after the formats (the first
        # screen's root window, its low byte), which is no format.
        def odd_depth(reply):
            vendor, formats = struct.unpack_from("<H", reply, 24)[0], reply[29]
            listed = 40 + (vendor + 3) // 4 * 4
            screen = listed + 8 * formats
            depth = reply[screen]
            self.assertNotIn(depth, reply[listed:screen:8])
            return reply[:screen + 38] + bytes([depth]) + reply[screen + 39:]
        proxy = XProxy(SERVER.display, setup=odd_depth)
        self.assertSwitched(self.through(proxy, (1024, 768, 16, 60)))
        self.assertShows("DUMMY0", (1024, 768), 60.00)

    def test_the_root_depths_pixmap_format_listed_first(self):
        # Xorg lists depth 1's first; the root's, first, is read as well.
        def root_first(reply):
            vendor, formats = struct.unpack_from("<H", reply, 24)[0], reply[29]
            listed = 40 + (vendor + 3) // 4 * 4
            screen = listed + 8 * formats
            depth = reply[screen + 38]
            entries = [reply[i:i + 8] for i in range(listed, screen, 8)]
            self.assertEqual([entry[1] for entry in entries if entry[0] == depth], [32])
            self.assertNotEqual(entries[0][0], depth)
            entries.sort(key=lambda entry: entry[0] != depth)
            return reply[:listed] + b"".join(entries) + reply[screen:]
        proxy = XProxy(SERVER.display, setup=root_first)
        self.assertSwitched(self.through(proxy, (1024, 768, 32, 60)))
        self.assertShows("DUMMY0", (1024, 768), 60.00)

    def test_a_screen_over_its_maximum(self):
        # The server's maximum, 32767x32767, is past any mode here: a maximum
        # below the request's stands in for it. At the maximum is within it.
        cases = [
            ("width", 12, 1000, "the screen would be 1024x768, over its maximum of 1000x32767"),
            ("height", 14, 767, "the screen would be 1024x768, over its maximum of 32767x767"),
            ("height at it", 14, 768, None),
        ]
        for name, offset, value, cause in cases:
            with self.subTest(name):
                self.setUp()
                before = settled(self.state())
                proxy = self.lie(GET_SCREEN_SIZE_RANGE, offset, 2, value)
                done = self.through(proxy, LIE_REQUEST)
                self.assertIsNotNone(proxy.rewritten, "the command never asked")
                if cause is None:
                    self.assertSwitched(done)
                    self.assertShows("DUMMY0", LIE_REQUEST[:2], 60.00)
                else:
                    self.assertRefused(done, LIE_REQUEST, -2, cause)
                    self.assertEqual(settled(self.state()), before)


class ThroughAFaultyConnection(ThroughAProxy, XTest):
    """The command's failure paths, driven by a proxy in the server's place."""

    def assertSwitchedOrAsBefore(self, done, args, before, switched):
        """0 with the change shown, or -1 with the screen as it was, the answer
        to the change lost: nothing else."""
        now = settled(self.state())
        if done.returncode == 0:
            self.assertSwitched(done)
            self.assertEqual(shown_modes(now), switched)
            self.assertEqual(now["screen"], bounding_box(now))
        else:
            self.assertRefusedWithFailure(done, args, BROKE_CHANGING)
            self.assertEqual(now, before)

    def test_cut_after_every_request(self):
        randr = randr_opcode()
        for name, (args, second) in self.CASES.items():
            seen, switched = self.clean_run(args, second)
            self.assertGreater(len(seen), 5)
            first_change = min(i for i, opcodes in enumerate(seen, 1)
                               if opcodes in ((randr, SET_SCREEN_SIZE), (randr, SET_CRTC_CONFIG)))
            for k in range(1, len(seen) + 1):
                with self.subTest(case=name, k=k):
                    self.arrange(second)
                    before = settled(self.state())
                    proxy = XProxy(SERVER.display, cut_after=k)
                    done = self.through(proxy, args)
                    if k < first_change:
                        # Cut while reading: nothing was sent, nothing changed.
                        self.assertRefusedWithFailure(done, args, BROKE_READING)
                        self.assertEqual(settled(self.state()), before)
                    else:
                        self.assertSwitchedOrAsBefore(done, args, before, switched)

    def lost_answer(self, fault):
        """The server applies the change; its answer to the last SetCrtcConfig
        is held back, or dropped, or the connection is cut once that request
        went on. The command looks again before the deadline."""
        randr = randr_opcode()
        for name, (args, second) in self.CASES.items():
            seen, switched = self.clean_run(args, second)
            last = (randr, SET_CRTC_CONFIG, seen.count((randr, SET_CRTC_CONFIG)))
            position = [i for i, opcodes in enumerate(seen, 1) if opcodes == last[:2]][-1]
            with self.subTest(case=name):
                self.arrange(second)
                before = settled(self.state())
                faults = {"hold": {"hold": last}, "drop": {"drop": last},
                          "cut": {"cut_after": position}}[fault]
                proxy = XProxy(SERVER.display, **faults)
                start = time.monotonic()
                done = self.through(proxy, args)
                elapsed = time.monotonic() - start
                self.assertLess(elapsed, LIMIT)
                self.assertSwitchedOrAsBefore(done, args, before, switched)
                if fault != "cut":
                    # All of the change reached the server: it shows it.
                    self.assertEqual(done.returncode, 0)
                if fault == "drop":
                    # A later answer came: the lost one is known then, not at
                    # the cut, 8 s in (the deadline less the answer's margin).
                    self.assertLess(elapsed, 4)

    # One test a fault, each waiting most of the deadline, so that ctest's
    # shares of this file run them side by side.
    def test_a_held_answer_is_read_back(self):
        self.lost_answer("hold")

    def test_a_dropped_answer_is_read_back(self):
        self.lost_answer("drop")

    def test_a_cut_after_the_change_is_read_back(self):
        self.lost_answer("cut")

    def test_the_first_links_cut_spares_the_second(self):
        # The whole change reaches the server, then the command's end of the
        # connection is cut: it looks again on a new one, which the proxy
        # takes only after the first link's cut (the deadline less the
        # answer's margin, 8 s in). The first link, closed, shuts down nothing
        # then, though the new socket may have its descriptor's number.
        args, second = self.CASES["shrink"]
        seen, switched = self.clean_run(args, second)
        self.arrange(second)
        start = time.monotonic()

        def after_the_cut():
            time.sleep(max(0, start + 8.4 - time.monotonic()))
        proxy = XProxy(SERVER.display, cut_after=len(seen), server_stays=True,
                       after_first=after_the_cut)
        done = self.through(proxy, args)
        self.assertGreater(time.monotonic() - start, 8.4)
        self.assertSwitched(done)
        self.assertEqual(shown_modes(self.state()), switched)

    def test_xcb_short_of_memory_for_the_second_link(self):
        # The whole change reaches the server, then the command's end of the
        # connection is cut; XCB can't make the record of the next one: that
        # reading fails as the connection's, and the loss stands.
        if os.environ.get("KALIVERO_SANITIZED") or emulator.emulated():
            self.skipTest("the sanitizers' calloc, or the emulator's, is not glibc's")
        args = (1600, 1200, 32, 60)
        seen, _ = self.clean_run(args, None)
        self.arrange(None)
        proxy = XProxy(SERVER.display, cut_after=len(seen), server_stays=True)
        try:
            done = kalivero(*args, env=trace.traced(SERVER.env(
                DISPLAY=proxy.display, LD_PRELOAD=XCB_SHORT_OF_MEMORY,
                KALIVERO_XCB_CONNECTIONS="1")))
        finally:
            proxy.close()
        facts = trace.split(self, done.stderr, refusal(args, -1, BROKE_CHANGING).encode())
        self.assertIn("read again: the connection broke waiting for the screen's outputs", facts)

    def test_a_second_link_without_the_screen(self):
        # The whole change reaches the server, then the command's end of the
        # connection is cut; the next connection's setup lists no screen:
        # that reading fails as unread, and the loss stands.
        args = (1600, 1200, 32, 60)
        seen, _ = self.clean_run(args, None)
        self.arrange(None)
        setups = []

        def second_without_screens(reply):
            setups.append(reply)
            return reply if len(setups) == 1 else reply[:28] + b"\0" + reply[29:]
        proxy = XProxy(SERVER.display, cut_after=len(seen), server_stays=True,
                       setup=second_without_screens)
        try:
            done = kalivero(*args, env=trace.traced(SERVER.env(DISPLAY=proxy.display)))
        finally:
            proxy.close()
        self.assertEqual(len(setups), 2)
        facts = trace.split(self, done.stderr, refusal(args, -1, BROKE_CHANGING).encode())
        self.assertIn("read again: " + UNREAD, facts)
        self.assertEqual([fact for fact in facts if fact.startswith("set back")], [])

    def test_a_change_held_on_its_way_gives_the_deadline(self):
        # The change's first request never reaches the server, and the
        # connection stays open: nothing was applied, and it was the deadline.
        randr = randr_opcode()
        args, second = self.CASES["grow and shrink"]
        seen, _ = self.clean_run(args, second)
        first = next(opcodes for opcodes in seen
                     if opcodes in ((randr, SET_SCREEN_SIZE), (randr, SET_CRTC_CONFIG)))
        self.arrange(second)
        before = settled(self.state())
        proxy = XProxy(SERVER.display, hold_requests=first + (1,))
        start = time.monotonic()
        done = self.through(proxy, args)
        self.assertLess(time.monotonic() - start, LIMIT)
        self.assertTrue(proxy.holding_requests)
        self.assertRefusedWithFailure(
            done, args, "the deadline passed waiting for the X server's answer to the change")
        self.assertEqual(settled(self.state()), before)

    def test_set_back_after_the_configuration_moved(self):
        # The new mode is set, the screen's shrinking held on its way; once the
        # connection is cut, another client adds a mode, which renews the
        # configuration's time stamp: the setting back must carry the new one,
        # or the protocol lets the server refuse it, and the new mode stays.
        # Xorg no longer checks: the proxy does, in its place.
        randr = randr_opcode()
        args, second = self.CASES["shrink"]
        seen, _ = self.clean_run(args, second)
        self.assertLess(seen.index((randr, SET_CRTC_CONFIG)), seen.index((randr, SET_SCREEN_SIZE)))
        self.arrange(second)
        before = settled(self.state())
        added = []

        def add_mode():
            xserver.xrandr(SERVER, "--newmode", "moved", *ADDED_MODES["t1000p596"].split())
            xserver.xrandr(SERVER, "--addmode", "DUMMY0", "moved")
            added.append(True)
        proxy = XProxy(SERVER.display, hold_requests=(randr, SET_SCREEN_SIZE, 1),
                       after_first=add_mode, config_time=randr)
        done = self.through(proxy, args)
        now = settled(self.state())
        xserver.xrandr(SERVER, "--delmode", "DUMMY0", "moved")
        xserver.xrandr(SERVER, "--rmmode", "moved")
        self.assertEqual((added, proxy.stale), ([True], 0))
        self.assertRefusedWithFailure(
            done, args, "the deadline passed waiting for the X server's answer to the change")
        self.assertEqual(shown_modes(now), shown_modes(before))
        self.assertEqual(now["screen"], before["screen"])

    def test_x_error_leaves_the_display_as_it_was(self):
        for label, args, second, fault in list(self.x_errors()):
            with self.subTest(label):
                self.arrange(second)
                before = settled(self.state())
                proxy = XProxy(SERVER.display, fail=fault)
                self.assertRefusedWithFailure(self.through(proxy, args), args, X_REFUSED)
                self.assertTrue(proxy.failed)
                self.assertEqual(settled(self.state()), before)


class UnderMemcheck(ThroughAProxy, XTest):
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
        return done

    def test_switch_and_refusal(self):
        self.memcheck([1024, 768, 32, 75], SERVER.env(), 0)
        self.assertShows("DUMMY0", (1024, 768), 75.03)
        self.memcheck([1234, 567, 32, 60], SERVER.env(), 1)

    def test_switch_with_a_cookie(self):
        # One is found for the server, sent (the test server asks none, and
        # lets any in), and let go.
        authority = os.path.join(SCRATCH.name, "memcheck.cookie")
        write_cookie(authority, SERVER.display.lstrip(":"), os.urandom(16))
        self.memcheck([1024, 768, 32, 60], SERVER.env(XAUTHORITY=authority), 0)
        self.assertShows("DUMMY0", (1024, 768), 60.00)

    def test_modes_without_names(self):
        # The resources' modes end the reply: none is read past them.
        def nameless(reply):
            crtcs, outputs, modes = struct.unpack_from("<HHH", reply, 16)
            start = 32 + 4 * (crtcs + outputs)
            listed = bytearray(reply[start:start + 32 * modes])
            for i in range(modes):
                struct.pack_into("<H", listed, 32 * i + 26, 0)
            head = bytearray(reply[:start])
            struct.pack_into("<I", head, 4, (start + len(listed) - 32) // 4)
            struct.pack_into("<H", head, 22, 0)
            return bytes(head) + bytes(listed)
        proxy = XProxy(SERVER.display, edit=(randr_opcode(), GET_SCREEN_RESOURCES_CURRENT,
                                             nameless))
        try:
            self.memcheck([1024, 768, 32, 60], SERVER.env(DISPLAY=proxy.display), 0)
        finally:
            proxy.close()
        self.assertShows("DUMMY0", (1024, 768), 60.00)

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

    def test_lies_in_replies(self):
        for name, minor, offset, size, value, cause in LIES:
            with self.subTest(name):
                self.setUp()
                before = settled(self.state())
                proxy = self.lie(minor, offset, size, value)
                try:
                    done = self.memcheck(LIE_REQUEST, SERVER.env(DISPLAY=proxy.display),
                                         0 if cause is None else 1)
                finally:
                    proxy.close()
                self.assertIsNotNone(proxy.rewritten, "the command never asked")
                self.assertTakenRight(done, cause, before)

    def test_x_errors(self):
        for label, args, second, fault in list(self.x_errors()):
            with self.subTest(label):
                self.arrange(second)
                before = settled(self.state())
                proxy = XProxy(SERVER.display, fail=fault)
                try:
                    done = self.memcheck(args, SERVER.env(DISPLAY=proxy.display), 1)
                finally:
                    proxy.close()
                self.assertTrue(proxy.failed)
                self.assertRefusedWithFailure(done, args, X_REFUSED)
                self.assertEqual(settled(self.state()), before)


class Trace(XTest):
    """KALIVERO_TRACE=1: what the run read, planned and was answered, after
    the usual output, as RandR itself tells it; without it, not a byte more."""

    def test_names_the_outputs_and_modes_xrandr_lists(self):
        state = self.state()
        done = kalivero(1024, 768, 32, 60, env=trace.traced(SERVER.env()))
        self.assertEqual((done.returncode, done.stdout), (0, b""))
        facts = trace.split(self, done.stderr, b"")
        read = trace.read_outputs(facts)
        self.assertEqual({name: connected for name, (connected, _, _) in read.items()},
                         {name: o["connected"] for name, o in state["outputs"].items()})
        self.assertEqual([name for name, (_, lit, _) in read.items() if lit], ["DUMMY0"])
        listed = output_modes(SERVER, "DUMMY0")
        traced = read["DUMMY0"][2]
        self.assertEqual([mode[:2] for mode in traced], [mode[:2] for mode in listed])
        for ours, theirs in zip(traced, listed):
            self.assertAlmostEqual(ours[2], theirs[2], delta=0.006)
        # The modes the server prefers, and only those, are said to be.
        preferred = preferred_modes(SERVER, "DUMMY0")
        self.assertIn(True, preferred)
        self.assertEqual([fact.endswith(", preferred") for fact in facts
                          if (mode := trace.MODE.match(fact)) and mode[1] == "DUMMY0"], preferred)
        # A dark output has no place of its own: the record's, the origin.
        self.assertRegex("\n".join(facts),
                         r'(?m)^read: output "DUMMY1": (dis)?connected, dark, at 0,0, ')
        self.assertIn('plan: output "DUMMY0": to 1024x768 at 60.004 Hz', "\n".join(facts))
        self.assertEqual(facts[-2:], ["kalivero-x11.so: the session is its own",
                                      "kalivero-x11.so: success"])
        self.assertShows("DUMMY0", (1024, 768), 60.0)
        # Without the variable: nothing on success, the one line on a refusal.
        self.assertSwitched(kalivero(800, 600, 32, 60))
        values = (999, 777, 32, 60)
        cause = "DUMMY0 offers no 999x777 at 60 Hz; nearest: 1024x768 at 85, 75, 70, 60 Hz"
        self.assertRefused(kalivero(*values), values, -2, cause)
        done = kalivero(*values, env=trace.traced(SERVER.env()))
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        facts = trace.split(self, done.stderr, refusal(values, -2, cause).encode())
        self.assertIn("plan: refused (code -2): " + cause, facts)

    def test_reads_each_turn(self):
        # The dummy driver turns nothing: a proxy says the CRTC is turned
        # (RandR's rotation bits, counterclockwise).
        for bit, turns in ((2, 1), (4, 2), (8, 3)):
            with self.subTest(turns=turns):
                proxy = XProxy(SERVER.display, rewrite=(randr_opcode(), GET_CRTC_INFO, 24, 2, bit))
                try:
                    done = kalivero(999, 777, 32, 60,
                                    env=trace.traced(SERVER.env(DISPLAY=proxy.display)))
                finally:
                    proxy.close()
                self.assertIsNotNone(proxy.rewritten, "the command never asked")
                self.assertEqual(done.returncode, 1)
                self.assertRegex(done.stderr.decode(), r'(?m)^kalivero trace: read: output '
                                 r'"DUMMY0": connected, lit, primary, at 0,0, %d quarter turns, '
                                 % turns)
                # Turned a quarter, the CRTC at its mode's size unturned covers
                # more than the mode: it is asked its panning.
                self.assertEqual((randr_opcode(), GET_PANNING) in proxy.seen, turns != 2)

    def test_each_module_tried_says_whose_session_it_is(self):
        # A Wayland session named where nobody listens, beside DISPLAY: the
        # Wayland module's is the one line a session not its own gets.
        with tempfile.TemporaryDirectory() as scratch:
            env = trace.traced(SERVER.env(WAYLAND_DISPLAY=os.path.join(scratch, "none")))
            done = kalivero(1024, 768, 32, 60, env=env)
        self.assertEqual((done.returncode, done.stdout), (0, b""))
        facts = trace.split(self, done.stderr, b"")
        self.assertEqual([fact for fact in facts if fact.startswith("kalivero-")], [
            "kalivero-wayland.so: the session is not its own",
            "kalivero-x11.so: the session is its own",
            "kalivero-x11.so: success"])
        self.assertShows("DUMMY0", (1024, 768), 60.0)

    def test_a_hostile_output_name_comes_out_clean(self):
        def rename(reply):
            return reply.replace(b"DUMMY0", b"D\x9b2J\x85\x80")
        proxy = XProxy(SERVER.display, edit=(randr_opcode(), GET_OUTPUT_INFO, rename))
        try:
            done = kalivero(999, 777, 32, 60, env=trace.traced(SERVER.env(DISPLAY=proxy.display)))
        finally:
            proxy.close()
        values = (999, 777, 32, 60)
        facts = trace.split(self, done.stderr, refusal(values, -2, (
            "D?2J?? offers no 999x777 at 60 Hz; nearest: 1024x768 at 85, 75, 70, 60 Hz")).encode())
        self.assertIn("D?2J??", trace.read_outputs(facts))


if __name__ == "__main__":
    COMMAND = emulator.command(os.path.abspath(sys.argv.pop(1)))
    STALLED_HOME = os.path.abspath(sys.argv.pop(1))
    XCB_SHORT_OF_MEMORY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
