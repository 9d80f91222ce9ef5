"""kalivero on KDE Plasma's compositor: a private KWin with two virtual outputs
of one mode each (1280x720, 60 Hz), checked through wayland-info and
libwayland's own trace of what the command sent (WAYLAND_DEBUG=client); and a
stand-in compositor with outputs of several modes, for the configuration."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import emulator  # noqa: E402
import tiers  # noqa: E402
import wayland  # noqa: E402
import xserver  # noqa: E402
from parts import load_tests  # noqa: E402,F401 (ctest runs shares side by side)
from wayland import (REFUSED_BY_COMPOSITOR, DEPTH_NOT_SHOWN, own_text, refusal,  # noqa: E402
                     requests, shows)

COMMAND = FAKE = None
OUTPUT = re.compile(r"name: (\S+)\n\s+description:.*\n\s+x: (-?\d+), y: (-?\d+), scale: (\d+),"
                    r"(?:.*\n)*?\s+width: (\d+) px, height: (\d+) px, refresh: ([\d.]+) Hz,\n"
                    r"\s+flags: current")


def setUpModule():
    global KWIN, SCRATCH
    xserver.require("kwin_wayland", "dbus-run-session", "wayland-info")
    SCRATCH = tempfile.TemporaryDirectory()
    unittest.addModuleCleanup(SCRATCH.cleanup)
    KWIN = wayland.Kwin(SCRATCH.name, outputs=2)
    unittest.addModuleCleanup(KWIN.stop)


def shown():
    """Each wl_output's name, position, scale and current mode, as KWin tells them."""
    text = subprocess.run(["wayland-info"], env=KWIN.client_env(), capture_output=True,
                          timeout=30, check=True).stdout.decode()
    return [(m[1], (int(m[2]), int(m[3])), int(m[4]), (int(m[5]), int(m[6]), float(m[7])))
            for m in OUTPUT.finditer(text)]


BEFORE = [("Virtual-0", (0, 0), 1, (1280, 720, 60.0)),
          ("Virtual-1", (1280, 0), 1, (1280, 720, 60.0))]


class KdeTest(unittest.TestCase):
    def kalivero(self, *args):
        return subprocess.run(COMMAND + [str(a) for a in args],
                              env=KWIN.client_env(WAYLAND_DEBUG="client"), capture_output=True,
                              timeout=60)

    def test_starts_as_described(self):
        self.assertEqual(shown(), BEFORE)

    def test_mode_shown_is_a_success_that_sends_nothing(self):
        for args in ((1280, 720, 32, 60), (1280, 720, 16, 1), (1280, 720, 24, 60)):
            with self.subTest(args=args):
                done = self.kalivero(*args)
                self.assertEqual((done.returncode, done.stdout, own_text(done)), (0, b"", ""))
                # KDE's protocol was chosen and both devices read, by name.
                self.assertEqual(len(requests(done, "bind")), 4, requests(done, "bind"))
                binds = " ".join(requests(done, "bind"))
                self.assertIn('"kde_output_management_v2"', binds)
                self.assertIn('"kde_output_order_v1"', binds)
                self.assertEqual(binds.count('"kde_output_device_v2", 2,'), 2)
                self.assertEqual(requests(done, "create_configuration"), [])
        self.assertEqual(shown(), BEFORE)

    def test_mode_not_offered_is_refused_and_changes_nothing(self):
        for args, cause in (((1024, 768, 32, 60), "Virtual-0 offers no 1024x768 at 60 Hz"),
                            ((1280, 720, 32, 75), "Virtual-0 offers no 1280x720 at 75 Hz"),
                            ((1280, 720, 12, 60), DEPTH_NOT_SHOWN % 12),
                            ((1280, 721, 32, 60), "Virtual-0 offers no 1280x721 at 60 Hz")):
            with self.subTest(args=args):
                done = self.kalivero(*args)
                self.assertEqual((done.returncode, done.stdout, own_text(done)),
                                 (1, b"", refusal(args, -2, cause)))
                self.assertEqual(requests(done, "create_configuration"), [])
        self.assertEqual(shown(), BEFORE)


class StandInTest(unittest.TestCase):
    """The configuration itself, which KWin's virtual outputs never need: from a
    stand-in compositor whose outputs offer several modes and which writes down
    every configuration request it takes."""

    def run_against(self, scenario, *request):
        return wayland.run_stand_in(FAKE, scenario, "fake-kde",
                                    COMMAND + [str(a) for a in request])

    def test_configurations(self):
        # DP-1 (1920x1080) at 0,0, HDMI-1 (1280x1024) right of it.
        cases = [
            ("without an output order, the output at 0,0 switches and its neighbour follows",
             "unordered", (1024, 768, 32, 60), 0, None,
             ["create_configuration", "mode DP-1 1024x768@60000", "position DP-1 0 0",
              "position HDMI-1 1024 0", "apply"]),
            ("the first in the output order switches, wherever it is",
             "ordered", (800, 600, 32, 60), 0, None,
             ["create_configuration", "mode HDMI-1 800x600@60000", "position HDMI-1 1920 0",
              "position DP-1 0 0", "apply"]),
            ("a mode removed as it is read is not offered", "ordered", (1024, 768, 32, 60), -2,
             "HDMI-1 offers no 1024x768 at 60 Hz", []),
            ("a configuration that fails is a refusal", "refusing", (1280, 1024, 32, 60), -1,
             REFUSED_BY_COMPOSITOR,
             ["create_configuration", "mode DP-1 1280x1024@60000", "position DP-1 0 0",
              "position HDMI-1 1280 0", "apply"]),
        ]
        for name, scenario, request, code, cause, taken in cases:
            with self.subTest(name):
                done, sent = self.run_against(scenario, *request)
                expected = "" if code == 0 else refusal(request, code, cause)
                self.assertEqual((done.returncode, done.stdout, own_text(done)),
                                 (int(code != 0), b"", expected))
                self.assertEqual(sent, taken)

    def test_modes_told_after_the_first_round_trip_are_waited_for(self):
        # DP-1 tells its modes 100 ms after it is bound.
        done, sent = self.run_against("late-modes", 1280, 1024, 32, 60)
        self.assertEqual((done.returncode, done.stdout, own_text(done)), (0, b"", ""))
        self.assertEqual(sent, ["create_configuration", "mode DP-1 1280x1024@60000",
                                "position DP-1 0 0", "position HDMI-1 1280 0", "apply"])

    def test_a_half_applied_failure_is_set_back(self):
        # HDMI-1 moves first, then DP-1's new mode fails: the earlier
        # configuration is sent once.
        done, sent = self.run_against("half-failed", 1280, 1024, 32, 60)
        self.assertEqual((done.returncode, own_text(done)),
                         (1, refusal((1280, 1024, 32, 60), -1, REFUSED_BY_COMPOSITOR)))
        self.assertEqual(shows(sent), [KDE_BEFORE.replace("1920,0", "1280,0"), KDE_BEFORE])
        self.assertEqual(sent.count("apply"), 2)

    def test_a_failure_that_moved_the_scale_is_set_back_with_it(self):
        # DP-1 switches and the compositor scales it by 2, then answers failed:
        # the earlier configuration goes back with DP-1's scale of 1.
        done, sent = self.run_against("scaled-then-fails", 1280, 1024, 32, 60)
        self.assertEqual((done.returncode, own_text(done)),
                         (1, refusal((1280, 1024, 32, 60), -1, REFUSED_BY_COMPOSITOR)))
        self.assertEqual(shows(sent), [KDE_ASKED.replace("0,0 ", "0,0 x2.00 "), KDE_BEFORE])
        setting_back = sent[sent.index("apply") + 1:]
        self.assertIn("scale DP-1 1.00", setting_back)
        self.assertIn("mode DP-1 1920x1080@60000", setting_back)

    def test_a_cut_after_any_message_or_a_lost_answer(self):
        wayland.check_cuts_and_lost_answers(self, self.through, (1280, 1024, 32, 60),
                                            "kde_output_configuration_v2.applied", KDE_BEFORE,
                                            KDE_ASKED)

    def through(self, faults):
        return wayland.run_stand_in_through(FAKE, "applies", "fake-kde",
                                            COMMAND + ["1280", "1024", "32", "60"], faults)


# The "applies" stand-in as it starts, and once DP-1 shows 1280x1024.
KDE_BEFORE = "shows DP-1 1920x1080@60000 0,0 HDMI-1 1280x1024@60000 1920,0"
KDE_ASKED = "shows DP-1 1280x1024@60000 0,0 HDMI-1 1280x1024@60000 1280,0"



# What runs against Debian 12's compositors only, and why.
tiers.on_debian12_only(globals(), {
    "StandInTest": "the stand-in compositor is this project's own, the same on both tiers",
})

if __name__ == "__main__":
    COMMAND = emulator.command(os.path.abspath(sys.argv.pop(1)))
    FAKE = emulator.command(os.path.abspath(sys.argv.pop(1)))
    unittest.main()
