"""kalivero on KDE Plasma's compositor: a private KWin with two virtual outputs
of one mode each (1280x720, 60 Hz), checked through wayland-info and
libwayland's own trace of what the command sent and received
(WAYLAND_DEBUG=client); on KWin 6.7, whose virtual outputs take custom modes,
switched end to end; and a stand-in compositor with outputs of several modes,
for the configuration, its devices announced both ways KWin announces them."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import emulator  # noqa: E402
import tiers  # noqa: E402
import trace  # noqa: E402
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


def shown(kwin=None):
    """Each wl_output's name, position, scale and current mode, as KWin tells them."""
    text = subprocess.run(["wayland-info"], env=(kwin or KWIN).client_env(), capture_output=True,
                          timeout=30, check=True).stdout.decode()
    return [(m[1], (int(m[2]), int(m[3])), int(m[4]), (int(m[5]), int(m[6]), float(m[7])))
            for m in OUTPUT.finditer(text)]


def received(done, event):
    """The events of that name (interface.event) the command received, with
    their arguments, from its trace."""
    interface, name = event.split(".")
    pattern = re.compile(r"\] %s@\d+\.%s\((.*)\)$" % (interface, name))
    return [m[1] for m in map(pattern.search, wayland.trace_lines(done)) if m]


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
                # KDE's protocol was chosen and both devices read, by name:
                # KWin 6.7 announces them through its registry alone.
                binds = " ".join(requests(done, "bind"))
                self.assertIn('"kde_output_management_v2"', binds)
                self.assertIn('"kde_output_order_v1"', binds)
                if REGISTRY:
                    self.assertEqual(len(requests(done, "bind")), 3, binds)
                    self.assertIn('"kde_output_device_registry_v2", 21,', binds)
                    self.assertEqual(len(received(done, "kde_output_device_registry_v2.output")),
                                     2)
                else:
                    self.assertEqual(len(requests(done, "bind")), 4, binds)
                    self.assertEqual(binds.count('"kde_output_device_v2", 2,'), 2)
                self.assertEqual(len(received(done, "kde_output_device_v2.name")), 2)
                self.assertEqual(requests(done, "create_configuration"), [])
        self.assertEqual(shown(), BEFORE)

    def test_mode_not_offered_is_refused_and_changes_nothing(self):
        for args, cause in (((1024, 768, 32, 60), "Virtual-0 offers no 1024x768 at 60 Hz; nearest: 1280x720 at 60 Hz"),
                            ((1280, 720, 32, 75), "Virtual-0 offers 1280x720 at 60 Hz, not at 75 Hz"),
                            ((1280, 720, 12, 60), DEPTH_NOT_SHOWN % 12),
                            ((1280, 721, 32, 60), "Virtual-0 offers no 1280x721 at 60 Hz; nearest: 1280x720 at 60 Hz")):
            with self.subTest(args=args):
                done = self.kalivero(*args)
                self.assertEqual((done.returncode, done.stdout, own_text(done)),
                                 (1, b"", refusal(args, -2, cause)))
                self.assertEqual(requests(done, "create_configuration"), [])
        self.assertEqual(shown(), BEFORE)

    def test_the_trace_names_the_outputs_and_modes_wayland_info_lists(self):
        text = subprocess.run(["wayland-info"], env=KWIN.client_env(), capture_output=True,
                              timeout=30, check=True).stdout.decode()
        listed = {}
        for block in re.split(r"^interface: ", text, flags=re.MULTILINE):
            if block.startswith("'wl_output'"):
                name = re.search(r"^\s+name: (\S+)", block, re.MULTILINE)[1]
                place = re.search(r"x: (-?\d+), y: (-?\d+),", block)
                listed[name] = ((int(place[1]), int(place[2])), [
                    (int(m[1]), int(m[2]), float(m[3])) for m in re.finditer(
                        r"width: (\d+) px, height: (\d+) px, refresh: ([\d.]+) Hz", block)])
        # Refused on every tier: KWin 6.7's virtual outputs take any size.
        args = (1280, 720, 12, 60)
        cause = DEPTH_NOT_SHOWN % 12
        usual = subprocess.run(COMMAND + [str(a) for a in args], env=KWIN.client_env(),
                               capture_output=True, timeout=60)
        self.assertEqual(usual.stderr.decode(), refusal(args, -2, cause))
        done = subprocess.run(COMMAND + [str(a) for a in args],
                              env=trace.traced(KWIN.client_env()), capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        facts = trace.split(self, done.stderr, usual.stderr)
        read = trace.read_outputs(facts)
        self.assertEqual(sorted(read), sorted(listed))
        for name, (place, modes) in listed.items():
            with self.subTest(name=name):
                self.assertEqual(read[name], (True, True, modes))
                self.assertIn("at %d,%d," % place, "".join(
                    fact for fact in facts if fact.startswith('read: output "%s":' % name)))
        self.assertIn("plan: refused (code -2): " + cause, facts)
        # Without the variable a success writes nothing.
        switched = self.kalivero(1280, 720, 32, 60)
        self.assertEqual((switched.returncode, own_text(switched)), (0, ""))
        self.assertEqual(shown(), BEFORE)


# KWin 6.7 (the testing tier) announces its devices through the registry.
REGISTRY = tiers.TIER == "testing"


class CustomModesTest(unittest.TestCase):
    """KWin 6.7's virtual outputs take custom modes: sizes and rates they don't
    list, switched end to end on a KWin of their own, since KWin keeps what a
    switch leaves. Read back through wayland-info, and the custom modes sent
    and the modes KWin lists from the trace."""

    @classmethod
    def setUpClass(cls):
        scratch = tempfile.TemporaryDirectory()
        cls.addClassCleanup(scratch.cleanup)
        cls.kwin = wayland.Kwin(scratch.name, outputs=2)
        cls.addClassCleanup(cls.kwin.stop)

    def kalivero(self, *args):
        return subprocess.run(COMMAND + [str(a) for a in args],
                              env=self.kwin.client_env(WAYLAND_DEBUG="client"),
                              capture_output=True, timeout=60)

    def switch(self, *args):
        done = self.kalivero(*args)
        self.assertEqual((done.returncode, done.stdout, own_text(done)), (0, b"", ""))
        return done

    def assertShows(self, width, height, hertz):
        """Virtual-0 at the size and a rate the rounding rule takes, its
        neighbour right of it as it was; the rate KWin shows."""
        (name, place, scale, mode), neighbour = shown(self.kwin)
        self.assertEqual((name, place, scale, mode[:2]), ("Virtual-0", (0, 0), 1, (width, height)))
        self.assertEqual(round(mode[2]), hertz, mode)
        self.assertEqual(neighbour, ("Virtual-1", (width, 0), 1, (1280, 720, 60.0)))
        return mode[2]

    def test_found_in_a_bare_environment_it_switches(self):
        # Nothing named, as a script runs it: KWin found in the caller's
        # runtime dir, switched, the neighbour following, and back.
        with tempfile.TemporaryDirectory() as home:
            run_dir = wayland.joint_runtime(
                os.path.join(home, "run"), os.geteuid(),
                {"wayland-0": os.path.join(self.kwin.runtime, self.kwin.socket)})
            for width, height in [(1024, 768), (1280, 720)]:
                done = subprocess.run(COMMAND + [str(width), str(height), "32", "60"],
                                      env=wayland.bare_env(home, run_dir), capture_output=True,
                                      timeout=60)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
                self.assertShows(width, height, 60)

    def test_sizes_and_rates_switch_and_the_neighbour_follows(self):
        # A size not listed is made: its custom mode added, then shown, in two
        # configurations; one listed (its own, or custom) is shown in one. The
        # custom modes already there are sent again at their whole rates, so
        # KWin's timings for them don't drift.
        steps = [((1024, 768, 32, 75), True), ((800, 600, 32, 60), True),
                 ((1024, 768, 32, 75), False), ((1280, 720, 32, 60), False)]
        rates = {}
        for args, made in steps:
            with self.subTest(args=args):
                done = self.switch(*args)
                rate = self.assertShows(args[0], args[1], args[3])
                self.assertEqual(rates.setdefault(args[:2], rate), rate)
                sent = list(zip(requests(done, "set_resolution"),
                                requests(done, "set_refresh_rate")))
                self.assertEqual(len(requests(done, "set_custom_modes")), int(made))
                self.assertEqual(len(requests(done, "apply")), 2 if made else 1)
                if made:
                    self.assertEqual(sent[-1], ("%d, %d" % args[:2], "%d" % (args[3] * 1000)))
                    self.assertTrue(all(rate.endswith("000") for _, rate in sent), sent)
                if args[:2] == (800, 600):
                    self.assertIn(("1024, 768", "75000"), sent)
        # What KWin lists now: its own mode and the two made.
        done = self.switch(1280, 720, 32, 60)
        self.assertEqual(requests(done, "create_configuration"), [])
        sizes = received(done, "kde_output_device_mode_v2.size")
        self.assertLessEqual({"1024, 768", "1280, 720", "800, 600"}, set(sizes))

    def test_any_rate_is_sent_as_60_hz(self):
        # KWin refuses a custom rate of 0.
        for rate in (0, 1):
            with self.subTest(rate=rate):
                done = self.switch(1152, 864 + rate, 32, rate)
                self.assertShows(1152, 864 + rate, 60)
                self.assertEqual(requests(done, "set_resolution")[-1], "1152, %d" % (864 + rate))
                self.assertEqual(requests(done, "set_refresh_rate")[-1], "60000")
                self.assertNotIn("0", requests(done, "set_refresh_rate"))
        self.switch(1280, 720, 32, 60)
        self.assertShows(1280, 720, 60)

    def listed(self):
        """Every mode KWin lists, with its rate and flags, from the trace of a
        run that shows the mode shown."""
        done = self.switch(*shown(self.kwin)[0][3][:2], 32, 60)
        self.assertEqual(requests(done, "create_configuration"), [])
        return sorted(zip(received(done, "kde_output_device_mode_v2.size"),
                          received(done, "kde_output_device_mode_v2.refresh"),
                          received(done, "kde_output_device_mode_v2.flags")))

    def test_refusals_change_nothing(self):
        before, modes = shown(self.kwin), self.listed()
        cases = [((1024, 768, 12, 60), -2, DEPTH_NOT_SHOWN % 12, 0),
                 ((3000000000, 768, 32, 60), -2, "Virtual-0 offers no 3000000000x768 at 60 Hz", 0),
                 # KWin makes 12908 Hz of it, which the rate rule refuses: not
                 # shown, and the custom modes as they were set back.
                 ((1024, 768, 32, 3000), -1, REFUSED_BY_COMPOSITOR, 2)]
        for args, code, cause, configurations in cases:
            with self.subTest(args=args):
                done = self.kalivero(*args)
                self.assertEqual((done.returncode, done.stdout, own_text(done)),
                                 (1, b"", refusal(args, code, cause)))
                self.assertEqual(len(requests(done, "create_configuration")), configurations)
                self.assertEqual(shown(self.kwin), before)
                self.assertEqual(self.listed(), modes)


class StandInTest(unittest.TestCase):
    """The configuration itself, which KWin's virtual outputs never need: from a
    stand-in compositor whose outputs offer several modes and which writes down
    every configuration request it takes. Its devices are globals here."""

    STYLE = []

    def run_against(self, scenario, *request):
        return wayland.run_stand_in(FAKE + self.STYLE, scenario, "fake-kde",
                                    COMMAND + [str(a) for a in request])

    def assert_runs(self, cases):
        """Rows of name, scenario, request, code, the cause (None where it
        switches) and the requests the stand-in took."""
        for name, scenario, request, code, cause, taken in cases:
            with self.subTest(name):
                done, sent = self.run_against(scenario, *request)
                expected = "" if code == 0 else refusal(request, code, cause)
                self.assertEqual((done.returncode, done.stdout, own_text(done)),
                                 (int(code != 0), b"", expected))
                self.assertEqual(sent, taken)

    def test_configurations(self):
        # DP-1 (1920x1080) at 0,0, HDMI-1 (1280x1024) right of it.
        cases = [
            ("without an output order, the output at 0,0 switches and its neighbour follows",
             "unordered", (1024, 768, 32, 60), 0, None,
             ["create_configuration", "mode DP-1 1024x768@60000", "position DP-1 0 0",
              "position HDMI-1 1024 0", "apply"]),
            ("a device that never tells its scale is at scale 1", "unscaled",
             (1024, 768, 32, 60), 0, None,
             ["create_configuration", "mode DP-1 1024x768@60000", "position DP-1 0 0",
              "position HDMI-1 1024 0", "apply"]),
            ("the first in the output order switches, wherever it is",
             "ordered", (800, 600, 32, 60), 0, None,
             ["create_configuration", "mode HDMI-1 800x600@60000", "position HDMI-1 1920 0",
              "position DP-1 0 0", "apply"]),
            ("a mode removed as it is read is not offered", "ordered", (1024, 768, 32, 60), -2,
             "HDMI-1 offers no 1024x768 at 60 Hz; nearest: 800x600 at 60 Hz", []),
            ("a configuration that fails is a refusal", "refusing", (1280, 1024, 32, 60), -1,
             REFUSED_BY_COMPOSITOR,
             ["create_configuration", "mode DP-1 1280x1024@60000", "position DP-1 0 0",
              "position HDMI-1 1280 0", "apply"]),
            ("an output order told again replaces the first, whatever it names",
             "reordered", (800, 600, 32, 60), 0, None,
             ["create_configuration", "mode HDMI-1 800x600@60000", "position HDMI-1 1920 0",
              "position DP-1 0 0", "apply"]),
            ("a disabled device is left out of the configuration", "dark", (1024, 768, 32, 60),
             0, None, ["create_configuration", "mode DP-1 1024x768@60000", "position DP-1 0 0",
                       "apply"]),
            ("a device past the bound of modes", "crowded", (1024, 768, 32, 60), -1,
             "the desktop has over 64 outputs, or an output over 1024 modes", []),
            ("a device past the bound of modes once changed is not read", "crowded-later",
             (1024, 768, 32, 60), -1,
             "the desktop has over 64 outputs, or an output over 1024 modes",
             ["create_configuration", "mode DP-1 1024x768@60000", "position DP-1 0 0",
              "position HDMI-1 1024 0", "apply"]),
            ("an output order told after the first round trip is waited for", "late-order",
             (800, 600, 32, 60), 0, None,
             ["create_configuration", "mode HDMI-1 800x600@60000", "position HDMI-1 1920 0",
              "position DP-1 0 0", "apply"]),
        ]
        self.assert_runs(cases)

    def test_the_first_in_the_output_order_is_read_as_primary(self):
        # Only where it names a device: a name no device has leaves none primary.
        # The mode a device marks preferred is read as such ("ordered" marks
        # HDMI-1's, the one it shows).
        for scenario, primary, marked in (("ordered", ["HDMI-1"], [", preferred"]),
                                          ("reordered", [], [""]), ("unordered", [], [""])):
            with self.subTest(scenario):
                done, sent = wayland.run_stand_in(
                    FAKE + self.STYLE, scenario, "fake-kde",
                    ["env", "KALIVERO_TRACE=1"] + COMMAND + ["1024", "768", "12", "60"])
                facts = trace.split(self, done.stderr, refusal(
                    (1024, 768, 12, 60), -2, DEPTH_NOT_SHOWN % 12).encode())
                self.assertEqual(re.findall(r'^read: output "(.*)": connected, lit, primary,',
                                            "\n".join(facts), re.MULTILINE), primary)
                self.assertEqual(re.findall(r'^read: output "HDMI-1": .*, shows mode 0: '
                                            r'1280x1024 at 60\.000 Hz(, preferred)?, ',
                                            "\n".join(facts), re.MULTILINE), marked)
                self.assertEqual(sent, [])

    def test_of_twin_modes_the_one_planned_is_sent(self):
        # DP-1's 1280x1024 is listed twice, the later marked preferred: asked
        # at any rate, that one is planned, sent, and then shown.
        done, sent = wayland.run_stand_in(
            FAKE + self.STYLE, "twins", "fake-kde",
            ["env", "KALIVERO_TRACE=1"] + COMMAND + ["1280", "1024", "32", "1"])
        self.assertEqual((done.returncode, done.stdout), (0, b""))
        facts = trace.split(self, done.stderr, b"")
        self.assertIn('received with the answer: output "DP-1": connected, lit, at 0,0, '
                      '0 quarter turns, scale 1, shows mode 2: 1280x1024 at 60.000 Hz, '
                      'preferred, modes listed: 3', facts)
        self.assertEqual(sent, ["create_configuration", "mode DP-1 1280x1024@60000",
                                "position DP-1 0 0", "position HDMI-1 1280 0", "apply"])

    def test_a_device_past_the_bound_of_modes_is_not_read(self):
        # The reading stops at the bound: no output, mode or plan is traced.
        too_large = "the desktop has over 64 outputs, or an output over 1024 modes"
        done, sent = wayland.run_stand_in(
            FAKE + self.STYLE, "crowded", "fake-kde",
            ["env", "KALIVERO_TRACE=1"] + COMMAND + ["1024", "768", "32", "60"])
        facts = trace.split(self, done.stderr, refusal((1024, 768, 32, 60), -1,
                                                       too_large).encode())
        self.assertEqual([fact for fact in facts if fact.startswith(("read", "plan"))],
                         ["read: " + too_large])
        self.assertEqual(sent, [])

    def test_globals_are_bound_at_the_versions_spoken(self):
        # Each offered one version past it, as a later KWin would.
        done, _ = wayland.run_stand_in(
            FAKE + self.STYLE, "newer", "fake-kde",
            ["env", "WAYLAND_DEBUG=client"] + COMMAND + ["1024", "768", "12", "60"])
        self.assertEqual((done.returncode, own_text(done)),
                         (1, refusal((1024, 768, 12, 60), -2, DEPTH_NOT_SHOWN % 12)))
        devices = (["kde_output_device_registry_v2 21"] if self.STYLE
                   else ["kde_output_device_v2 2"] * 2)
        self.assertEqual(sorted(re.findall(r'\.bind\(\d+, "(\w+)", (\d+),',
                                           done.stderr.decode())),
                         sorted([("kde_output_management_v2", "18"), ("kde_output_order_v1", "1")] +
                                [tuple(d.split()) for d in devices]))
        # A device the registry made is released at the end; one bound as a
        # global of version 2 has no release request to send.
        self.assertEqual(len(re.findall(r"kde_output_device_v2[@#]\d+\.release\(\)",
                                        done.stderr.decode())), 2 if self.STYLE else 0)

    def test_a_compositor_gone_as_it_applies(self):
        # It exits before it answers: no new connection reads what it showed.
        done, sent = wayland.run_stand_in(FAKE + self.STYLE, "dies", "fake-kde", [
            "env", "KALIVERO_TRACE=1"] + COMMAND + ["1280", "1024", "32", "60"])
        cause = "the connection broke waiting for the compositor's "
        facts = trace.split(self, done.stderr, refusal((1280, 1024, 32, 60), -1,
                                                       cause + "answer to the change").encode())
        self.assertIn("read again: " + cause + "outputs", facts)
        self.assertEqual(sent[-1], "apply")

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

    def test_the_trace_tells_the_failure_and_the_setting_back(self):
        done, sent = wayland.run_stand_in(FAKE + self.STYLE, "half-failed", "fake-kde", [
            "env", "KALIVERO_TRACE=1"] + COMMAND + ["1280", "1024", "32", "60"])
        facts = trace.split(self, done.stderr,
                            refusal((1280, 1024, 32, 60), -1, REFUSED_BY_COMPOSITOR).encode())
        self.assertEqual(sent.count("apply"), 2)
        steps = [fact.split(":")[0] for fact in facts]
        self.assertEqual([step for step in dict.fromkeys(steps) if not step.startswith("kal")],
                         ["asked", "read", "plan", "answer", "read again", "judged", "set back",
                          "set back's answer"])
        self.assertIn('plan: output "DP-1": to 1280x1024 at 60.000 Hz (mode 1), in place, '
                      "shows the size asked", facts)
        self.assertIn('plan: output "HDMI-1": its mode kept, to 1280,0 at scale 1', facts)
        self.assertIn("answer: the compositor: failed", facts)
        self.assertIn('set back: output "HDMI-1": its mode kept, to 1920,0 at scale 1', facts)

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
        return wayland.run_stand_in_through(FAKE + self.STYLE, "applies", "fake-kde",
                                            COMMAND + ["1280", "1024", "32", "60"], faults)


class RegistryStandInTest(StandInTest):
    """The same, its devices announced through the registry, as KWin 6.7 does."""

    STYLE = ["--registry"]

    def test_custom_modes(self):
        # DP-1 (1920x1080, and a custom 1366x768 listed at 59799 mHz) takes
        # custom modes, which the stand-in makes 100 mHz below the rate asked.
        # Where it looks like a real monitor it takes only what it lists.
        refused = "DP-1 offers no 1600x900 at 75 Hz; nearest: %s at 60 Hz"
        cases = [
            ("a size not listed is made, the custom modes kept at their whole rates, then shown",
             "virtual", (1600, 900, 32, 75), 0, None,
             ["create_configuration", "set_custom_modes DP-1 1366x768@60000 1600x900@75000",
              "apply", "create_configuration", "mode DP-1 1600x900@74900", "position DP-1 0 0",
              "position HDMI-1 1600 0", "apply",
              "shows DP-1 1600x900@74900 0,0 HDMI-1 1280x1024@60000 1600,0"]),
            ("the modes made, told well after the answer, are awaited", "virtual-late",
             (1600, 900, 32, 75), 0, None,
             ["create_configuration", "set_custom_modes DP-1 1366x768@60000 1600x900@75000",
              "apply", "create_configuration", "mode DP-1 1600x900@74900", "position DP-1 0 0",
              "position HDMI-1 1600 0", "apply",
              "shows DP-1 1600x900@74900 0,0 HDMI-1 1280x1024@60000 1600,0"]),
            ("any rate is sent as 60 Hz", "virtual", (1600, 900, 32, 0), 0, None,
             ["create_configuration", "set_custom_modes DP-1 1366x768@60000 1600x900@60000",
              "apply", "create_configuration", "mode DP-1 1600x900@59900", "position DP-1 0 0",
              "position HDMI-1 1600 0", "apply",
              "shows DP-1 1600x900@59900 0,0 HDMI-1 1280x1024@60000 1600,0"]),
            ("a custom mode listed is shown as it is", "virtual", (1366, 768, 32, 60), 0, None,
             ["create_configuration", "mode DP-1 1366x768@59799", "position DP-1 0 0",
              "position HDMI-1 1366 0", "apply",
              "shows DP-1 1366x768@59799 0,0 HDMI-1 1280x1024@60000 1366,0"]),
            ("a custom mode not shown is taken back", "virtual-failing", (1600, 900, 32, 75), -1,
             REFUSED_BY_COMPOSITOR,
             ["create_configuration", "set_custom_modes DP-1 1366x768@60000 1600x900@75000",
              "apply", "create_configuration", "mode DP-1 1600x900@74900", "position DP-1 0 0",
              "position HDMI-1 1600 0", "apply", "create_configuration",
              "set_custom_modes DP-1 1366x768@60000", "apply"]),
            ("a mirror's listed mode is found again among the modes made anew",
             "virtual-mirrored", (1600, 900, 32, 75), 0, None,
             ["create_configuration", "set_custom_modes DP-1 1366x768@60000 1600x900@75000",
              "apply", "create_configuration", "mode DP-1 1600x900@74900", "position DP-1 0 0",
              "mode HDMI-1 1600x900@60000", "position HDMI-1 0 0", "apply",
              "shows DP-1 1600x900@74900 0,0 HDMI-1 1600x900@60000 0,0"]),
            ("an EDID", "edid", (1600, 900, 32, 75), -2, refused % "1366x768", []),
            ("a physical size", "sized", (1600, 900, 32, 75), -2, refused % "1366x768", []),
            ("several modes of its own", "several", (1600, 900, 32, 75), -2,
             refused % "1280x1024", []),
            ("without the capability", "incapable", (1600, 900, 32, 75), -2,
             refused % "1366x768", []),
            ("a mode it did not make is not set, and the custom modes are set back",
             "virtual-unmade", (1600, 900, 32, 60), -1, REFUSED_BY_COMPOSITOR,
             ["create_configuration", "set_custom_modes DP-1 1366x768@60000 1600x900@60000",
              "apply", "create_configuration", "set_custom_modes DP-1 1366x768@60000", "apply"]),
            ("a mode removed as it is read is made anew, and the new one shown",
             "virtual-removed", (1600, 900, 32, 60), 0, None,
             ["create_configuration", "set_custom_modes DP-1 1366x768@60000 1600x900@60000",
              "apply", "create_configuration", "mode DP-1 1600x900@59900", "position DP-1 0 0",
              "position HDMI-1 1600 0", "apply",
              "shows DP-1 1600x900@59900 0,0 HDMI-1 1280x1024@60000 1600,0"]),
        ]
        self.assert_runs(cases)

    def test_a_kept_custom_mode_keeps_its_reduced_blanking(self):
        # DP-1's custom 1366x768, flagged reduced blanking or not, is sent back
        # so, and the mode made without it. The list lives until the answer.
        for scenario, blanking in (("virtual", ["0", "0"]), ("virtual-reduced", ["1", "0"])):
            with self.subTest(scenario):
                done, sent = wayland.run_stand_in(
                    FAKE + self.STYLE, scenario, "fake-kde",
                    ["env", "WAYLAND_DEBUG=client"] + COMMAND + ["1600", "900", "32", "75"])
                self.assertEqual((done.returncode, own_text(done)), (0, ""))
                self.assertIn("set_custom_modes DP-1 1366x768@60000 1600x900@75000", sent)
                self.assertEqual(requests(done, "set_reduced_blanking"), blanking)
                made = [line.split(" -> ")[1] for line in wayland.trace_lines(done)
                        if " -> " in line and re.search(r"(kde_mode_list_v2@\d+\.destroy|\.apply)\(",
                                                        line)]
                self.assertRegex(made[0], r"^kde_output_configuration_v2@\d+\.apply\(\)$", made)
                self.assertRegex(made[1], r"^kde_mode_list_v2@\d+\.destroy\(\)$", made)

    def test_a_cut_once_the_custom_mode_was_made(self):
        # The connection is cut right after the compositor answered that it
        # made the new custom mode: the change may have gone on, so a new
        # connection reads what is shown.
        command = ["env", "KALIVERO_TRACE=1"] + COMMAND + ["1600", "900", "32", "75"]
        _, _, proxy = wayland.run_stand_in_through(FAKE + self.STYLE, "virtual", "fake-kde",
                                                   command, {})
        made = proxy.messages.index(("<-", "kde_output_configuration_v2.applied")) + 1
        done, sent, _ = wayland.run_stand_in_through(FAKE + self.STYLE, "virtual", "fake-kde",
                                                     command, {"cut_after": made})
        cause = "the connection broke waiting for the compositor's answer to the change"
        facts = trace.split(self, done.stderr, refusal((1600, 900, 32, 75), -1, cause).encode())
        self.assertIn("answer: the compositor: no answer came", facts)
        self.assertIn('read again: output "DP-1": connected, lit, at 0,0, 0 quarter turns, '
                      'scale 1, shows mode 0: 1920x1080 at 60.000 Hz, modes listed: 3, '
                      'takes modes made to measure', facts)
        self.assertEqual(sent, ["create_configuration",
                                "set_custom_modes DP-1 1366x768@60000 1600x900@75000", "apply"])

    def test_what_a_device_leaves_untold(self):
        # DP-1 tells no geometry: at 0,0, unturned, of no physical size, so
        # it still takes custom modes; no scale: 1; its own mode no flags: not
        # custom, so not sent back; its custom mode no size: 0x0. HDMI-1 never
        # says it is enabled: dark, left out; its 800x600 tells no rate.
        done, sent = wayland.run_stand_in(
            FAKE + self.STYLE, "virtual-untold", "fake-kde",
            ["env", "KALIVERO_TRACE=1"] + COMMAND + ["1600", "900", "32", "75"])
        self.assertEqual((done.returncode, done.stdout), (0, b""))
        facts = trace.split(self, done.stderr, b"")
        for fact in ('read: output "DP-1": connected, lit, at 0,0, 0 quarter turns, scale 1, '
                     'shows mode 0: 1920x1080 at 60.000 Hz, modes listed: 2, '
                     'takes modes made to measure',
                     'read: output "DP-1" mode 1: 0x0 at 59.799 Hz',
                     'read: output "HDMI-1": connected, dark, at 1920,0, 0 quarter turns, '
                     'scale 1, shows mode 0: 1280x1024 at 60.000 Hz, modes listed: 3',
                     'read: output "HDMI-1" mode 2: 800x600 at no rate it tells'):
            self.assertIn(fact, facts)
        self.assertEqual(sent, [
            "create_configuration", "set_custom_modes DP-1 0x0@60000 1600x900@75000", "apply",
            "create_configuration", "mode DP-1 1600x900@74900", "position DP-1 0 0", "apply",
            "shows DP-1 1600x900@74900 0,0 HDMI-1 1280x1024@60000 1920,0"])


# The "applies" stand-in as it starts, and once DP-1 shows 1280x1024.
KDE_BEFORE = "shows DP-1 1920x1080@60000 0,0 HDMI-1 1280x1024@60000 1920,0"
KDE_ASKED = "shows DP-1 1280x1024@60000 0,0 HDMI-1 1280x1024@60000 1280,0"



class FoundSessionTest(unittest.TestCase):
    """Nothing named, as a script with a bare environment runs the command:
    KWin found in the caller's runtime dir, under a name of the kind its
    sessions take (this one's socket is named for the test)."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=SCRATCH.name)
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home)
        self.made = 0

    def runtime(self, **sockets):
        self.made += 1
        sockets = dict({"wayland-0": os.path.join(KWIN.runtime, KWIN.socket)}, **sockets)
        return wayland.joint_runtime(os.path.join(self.dir, "run-%d" % self.made), os.geteuid(),
                                     sockets)

    def kalivero(self, run_dir, *args):
        env = dict(wayland.bare_env(self.home, run_dir), WAYLAND_DEBUG="client")
        return subprocess.run(COMMAND + [str(a) for a in args], env=env, capture_output=True,
                              timeout=60)

    def test_the_one_session_in_a_bare_environment(self):
        # The mode shown sends nothing; a depth never shown is refused once
        # the outputs are read (KWin 6.7's virtual outputs take any size).
        done = self.kalivero(self.runtime(), 1280, 720, 32, 60)
        self.assertEqual((done.returncode, done.stdout, own_text(done)), (0, b"", ""))
        self.assertEqual(requests(done, "create_configuration"), [])
        done = self.kalivero(self.runtime(), 1024, 768, 12, 60)
        self.assertEqual((done.returncode, done.stdout, own_text(done)),
                         (1, b"", refusal((1024, 768, 12, 60), -2, DEPTH_NOT_SHOWN % 12)))
        self.assertTrue(requests(done, "bind"), "the command never read KWin's outputs")

    def test_two_sessions_are_named_and_neither_changes(self):
        with tempfile.TemporaryDirectory() as scratch:
            env = dict(os.environ, XDG_RUNTIME_DIR=scratch)
            other = subprocess.Popen(FAKE + ["applies"], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
            try:
                self.assertEqual(other.stdout.readline(), b"ready\n")
                done = self.kalivero(self.runtime(**{"wayland-1": os.path.join(scratch,
                                                                               "fake-kde")}),
                                     1280, 1024, 32, 60)
            finally:
                xserver.stop_process(other)
                taken = other.communicate()[0].decode().splitlines()
        self.assertEqual((done.returncode, done.stdout, own_text(done)),
                         (1, b"", refusal((1280, 1024, 32, 60), -1,
                                          "2 Wayland compositors run for this user, wayland-0 and "
                                          "wayland-1: name one in WAYLAND_DISPLAY")))
        self.assertEqual(taken, [])


# What runs against Debian 12's compositors only, and why.
tiers.on_debian12_only(globals(), {
    "StandInTest": "the stand-in compositor is this project's own, the same on every tier",
    "RegistryStandInTest": "the stand-in compositor is this project's own, the same on every tier",
})
tiers.not_on(("debian12", "debian13"), globals(), {
    "CustomModesTest": "KWin 5.27's and 6.3's virtual outputs take no custom modes",
})
tiers.not_on(("testing",), globals(), {
    "KdeTest.test_mode_not_offered_is_refused_and_changes_nothing":
        "KWin 6.7's virtual outputs take the sizes and rates they don't list "
        "(CustomModesTest switches and refuses there)",
})

if __name__ == "__main__":
    COMMAND = emulator.command(os.path.abspath(sys.argv.pop(1)))
    FAKE = emulator.command(os.path.abspath(sys.argv.pop(1)))
    unittest.main()
