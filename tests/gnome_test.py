"""kalivero against GNOME's compositor: a private mutter with two monitors of
several modes (nested on Xvfb, dummy monitors; mutter 50 headless, monitors a
ScreenCast session records), and on mutter 50 one with two of one mode each,
checked through its own DisplayConfig read with busctl, and what was sent seen
on the bus by busctl monitor. A stand-in service, which is
also the compositor the command connects to, as mutter is, gives the answers
and monitors mutter gives only in a race or never when nested (a stale serial,
an invalid mode, no reply, HDR, a mirror whose rates differ); one that owns no
name is a compositor beside mutter."""

import concurrent.futures
import glob
import json
import os
import re
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from xml.etree import ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import emulator  # noqa: E402
import modules  # noqa: E402
import tiers  # noqa: E402
import trace  # noqa: E402
import mutter  # noqa: E402
import wayland  # noqa: E402
import xserver  # noqa: E402
from parts import load_tests  # noqa: E402,F401 (ctest runs shares side by side)

COMMAND = FAKE = MODULES = None
REFUSED = "KALIVERO: mode %d x %d, %d bits_par_pixel, %d Hz refuse (code %d)\n"
# Why, as the user should read it after the code.
NO_OUTPUT_MANAGEMENT = "the compositor offers no output management"
NO_BUS = "the compositor offers no output management, and the session bus can't be reached"
MODULE_MISSING = "the back end can't be loaded: "
FIRST, SECOND, THIRD = mutter.connectors()
SIDE_BY_SIDE = [(0, 0, 1.0, True, [(FIRST, "640x480@60.000")]),
                (640, 0, 1.0, False, [(SECOND, "640x480@60.000")])]


def setUpModule():
    global MUTTER, SCRATCH
    xserver.require(*mutter.tools())
    SCRATCH = tempfile.TemporaryDirectory()
    unittest.addModuleCleanup(SCRATCH.cleanup)
    MUTTER = mutter.Mutter(SCRATCH.name)
    unittest.addModuleCleanup(MUTTER.stop)


def refused(request, code, cause):
    """The refusal line: the line without the cause, unchanged, then the cause."""
    line = REFUSED % (tuple(request) + (code,))
    return line[:-1] + ": " + cause + "\n"


def loaded(result):
    """The file names of the objects the dynamic linker mapped (LD_DEBUG=files)."""
    return {os.path.basename(path) for path in
            re.findall(r"file=(\S+) \[\d+\];  generating link map", result.stderr.decode())}


def kalivero(*args, wrap=(), stdin=None, **env):
    # sd-bus would print at this level if it ever printed.
    return subprocess.run(list(wrap) + COMMAND + [str(a) for a in args],
                          env=MUTTER.env(SYSTEMD_LOG_LEVEL="debug", **env), stdin=stdin,
                          capture_output=True, timeout=30)


def cpu_seconds(usage):
    return usage.ru_utime + usage.ru_stime


def settings(state):
    """Each monitor's settings that ApplyMonitorsConfig takes, as GetCurrentState
    reports them, under the names ApplyMonitorsConfig gives them."""
    kept = {}
    for (connector, *_), _, properties in state[1]:
        kept[connector] = {k: properties[k] for k in ("color-mode", "rgb-range") if k in properties}
        if properties.get("is-underscanning", {}).get("data"):
            kept[connector]["underscanning"] = properties["is-underscanning"]
    return kept


def home_files():
    return sorted(os.path.join(d, f) for d, _, files in os.walk(MUTTER.home) for f in files)


class GnomeTest(unittest.TestCase):
    def setUp(self):
        mutter.apply(MUTTER, SIDE_BY_SIDE)

    def assertSwitched(self, result):
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

    def test_switches_and_the_neighbour_follows(self):
        cases = [
            ("a larger mode", (1024, 768, 32, 60), "1024x768@60.000", 1024),
            ("59.94 answers 60", (1920, 1080, 32, 60), "1920x1080@59.940", 1920),
            ("the rate asked among two", (800, 600, 32, 75), "800x600@75.000", 800),
            ("the other one", (800, 600, 32, 60), "800x600@60.000", 800),
        ]
        for name, request, mode, neighbour in cases:
            with self.subTest(name):
                self.setUp()
                self.assertSwitched(kalivero(*request))
                state = mutter.current_state(MUTTER)
                self.assertEqual(mutter.current_modes(state),
                                 {FIRST: mode, SECOND: "640x480@60.000"})
                self.assertEqual(mutter.layout(state),
                                 [(0, 0, 1.0, True, [FIRST]),
                                  (neighbour, 0, 1.0, False, [SECOND])])

    def test_the_trace_names_the_monitors_and_modes_mutter_lists(self):
        state = mutter.current_state(MUTTER)
        result = kalivero(1024, 768, 32, 60, KALIVERO_TRACE="1")
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        facts = trace.split(self, result.stderr, b"")
        read = trace.read_outputs(facts)
        self.assertEqual(sorted(read), sorted(monitor[0][0] for monitor in state[1]))
        for (connector, *_), modes, _ in state[1]:
            with self.subTest(connector=connector):
                self.assertEqual(read[connector][:2], (True, True))
                ours = read[connector][2]
                self.assertEqual([mode[:2] for mode in ours],
                                 [(mode[1], mode[2]) for mode in modes])
                for traced, listed in zip(ours, modes):
                    self.assertAlmostEqual(traced[2], listed[3], delta=0.0006)
                # The modes mutter marks preferred or interlaced, and only they,
                # are marked so.
                for mark, key in ((", preferred", "is-preferred"),
                                  (", interlaced", "is-interlaced")):
                    marked = [mark in fact for fact in facts
                              if fact.startswith('read: output "%s" mode ' % connector)]
                    self.assertEqual(marked, [bool(mode[6].get(key, {}).get("data"))
                                              for mode in modes], mark)
        for x, y, _, primary, connectors in mutter.layout(state):
            self.assertIn('read: output "%s": connected, lit%s, at %d,%d,' % (
                connectors[0], ", primary" if primary else "", x, y), "\n".join(facts))
        self.assertIn("answer: mutter: applied, by its word", facts)
        self.assertEqual(mutter.current_modes(mutter.current_state(MUTTER))[FIRST],
                         "1024x768@60.000")
        # Without the variable: nothing on success, the one line on a refusal.
        self.setUp()
        self.assertSwitched(kalivero(800, 600, 32, 60))
        request = (1234, 567, 32, 60)
        usual = kalivero(*request)
        self.assertEqual((usual.returncode, usual.stdout), (1, b""))
        self.assertEqual(usual.stderr.decode().count("\n"), 1)
        self.assertTrue(usual.stderr.startswith(b"KALIVERO: mode 1234 x 567"), usual.stderr)
        traced = kalivero(*request, KALIVERO_TRACE="1")
        trace.split(self, traced.stderr, usual.stderr)

    def test_the_neighbour_follows_a_shrinking_target(self):
        mutter.apply(MUTTER, [(0, 0, 1.0, True, [(FIRST, "1920x1080@59.940")]),
                              (1920, 0, 1.0, False, [(SECOND, "800x600@60.000")])])
        self.assertSwitched(kalivero(1024, 768, 32, 60))
        state = mutter.current_state(MUTTER)
        self.assertEqual(mutter.layout(state)[1], (1024, 0, 1.0, False, [SECOND]))
        self.assertEqual(mutter.current_modes(state)[SECOND], "800x600@60.000")

    def test_the_primary_is_the_target(self):
        mutter.apply(MUTTER, [(0, 0, 1.0, False, [(FIRST, "640x480@60.000")]),
                              (640, 0, 1.0, True, [(SECOND, "640x480@60.000")])])
        self.assertSwitched(kalivero(800, 600, 32, 60))
        state = mutter.current_state(MUTTER)
        self.assertEqual(mutter.current_modes(state),
                         {FIRST: "640x480@60.000", SECOND: "800x600@60.000"})
        self.assertEqual([lm[:2] for lm in mutter.layout(state)], [(0, 0), (640, 0)])

    def test_a_mirror_switches_with_the_target(self):
        mutter.apply(MUTTER, [(0, 0, 1.0, True, [(FIRST, "640x480@60.000"),
                                                 (SECOND, "640x480@60.000")])])
        self.assertSwitched(kalivero(1024, 768, 32, 60))
        state = mutter.current_state(MUTTER)
        self.assertEqual(mutter.current_modes(state),
                         {FIRST: "1024x768@60.000", SECOND: "1024x768@60.000"})
        self.assertEqual(mutter.layout(state), [(0, 0, 1.0, True, [FIRST, SECOND])])

    def test_a_scale_the_mode_lacks_becomes_one_it_has(self):
        # The neighbour touches the target at its width in the layout: nested
        # mutter lays out physically (2), the full 1920; headless mutter 50
        # logically (1), 1920 at scale 2 is 960 wide.
        physical = mutter.current_state(MUTTER)[3]["layout-mode"]["data"] == 2
        self.assertEqual(physical, not mutter.headless())
        mutter.apply(MUTTER, [(0, 0, 2.0, True, [(FIRST, "1920x1080@59.940")]),
                              (1920 if physical else 960, 0, 1.0, False,
                               [(SECOND, "640x480@60.000")])])
        # 1024x768 lacks scale 2 and takes the nearest it offers: 1 nested,
        # 4/3 (as mutter lists it) on mutter 50; 1920x1080 offers that too.
        scale, after, back = (1.0, 1024, 1920) if physical else (1.3333333730697632, 768, 1440)
        self.assertSwitched(kalivero(1024, 768, 32, 60))
        state = mutter.current_state(MUTTER)
        self.assertEqual(mutter.layout(state),
                         [(0, 0, scale, True, [FIRST]), (after, 0, 1.0, False, [SECOND])])
        self.assertSwitched(kalivero(1920, 1080, 32, 60))
        self.assertEqual(mutter.layout(mutter.current_state(MUTTER)),
                         [(0, 0, scale, True, [FIRST]), (back, 0, 1.0, False, [SECOND])])

    def test_a_refusal_changes_nothing(self):
        # The primary, the first, is the target.
        cases = [
            ("no such size", (1234, 768, 32, 60), -2,
             FIRST + " offers no 1234x768 at 60 Hz; nearest: 1024x768 at 60 Hz"),
            ("no such rate", (1024, 768, 32, 75), -2,
             FIRST + " offers 1024x768 at 60 Hz, not at 75 Hz"),
            ("59.94 is not 59", (1920, 1080, 32, 59), -2,
             FIRST + " offers 1920x1080 at 60 Hz, not at 59 Hz"),
            ("a depth Windows does not show", (1024, 768, 15, 60), -2,
             "15 bits per pixel is not a depth this command shows: 8, 16, 24 or 32"),
            ("a depth past the screen's", (1024, 768, 64, 60), -2,
             "64 bits per pixel is not a depth this command shows: 8, 16, 24 or 32"),
        ]
        before = mutter.current_state(MUTTER)
        for name, request, code, cause in cases:
            with self.subTest(name):
                result = kalivero(*request)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.decode(), refused(request, code, cause))
                self.assertEqual(mutter.current_state(MUTTER), before)

    def test_what_is_sent(self):
        # Each monitor with the settings mutter reports for it (mutter 48: its
        # color-mode), as a configuration without them would reset them.
        before = mutter.current_state(MUTTER)
        kept = settings(before)
        trace = mutter.BusTrace(MUTTER)
        self.assertSwitched(kalivero(1024, 768, 32, 60))
        calls = [c for c in trace.stop() if c.get("destination") == mutter.NAME]
        # The state asked for right behind the change is its reading back.
        self.assertEqual([c["member"] for c in calls],
                         ["GetCurrentState", "ApplyMonitorsConfig", "GetCurrentState"])
        serial, method, logical_monitors, properties = calls[1]["payload"]["data"]
        self.assertEqual(method, 1, "temporary: nothing stored, nothing to confirm")
        # mutter 50 lets a client change the layout mode, and falls back to its
        # default without one: the mode read goes back. Older ones refuse it.
        kept_mode = {"layout-mode": before[3]["layout-mode"]}
        self.assertEqual(properties, kept_mode if tiers.TIER == "testing" else {})
        self.assertEqual(logical_monitors,
                         [[0, 0, 1.0, 0, True, [[FIRST, "1024x768@60.000", kept[FIRST]]]],
                          [1024, 0, 1.0, 0, False, [[SECOND, "640x480@60.000", kept[SECOND]]]]])
        self.assertEqual(settings(mutter.current_state(MUTTER)), kept)

    def test_a_physical_layout_stays_physical(self):
        # A configuration without the layout mode would put mutter back in
        # its default, the logical layout.
        self.assertTrue(mutter.current_state(MUTTER)[3]["supports-changing-layout-mode"]["data"])
        mutter.apply(MUTTER, SIDE_BY_SIDE, layout_mode=2)
        self.assertEqual(mutter.current_state(MUTTER)[3]["layout-mode"]["data"], 2)
        self.assertSwitched(kalivero(1024, 768, 32, 60))
        state = mutter.current_state(MUTTER)
        self.assertEqual(state[3]["layout-mode"]["data"], 2)
        self.assertEqual(mutter.layout(state),
                         [(0, 0, 1.0, True, [FIRST]), (1024, 0, 1.0, False, [SECOND])])
        self.assertEqual(mutter.current_modes(state)[FIRST], "1024x768@60.000")

    def test_from_a_child_pid_namespace(self):
        # There the kernel gives no pid for mutter, and the bus gives its pid
        # outside: only pidfds, which the bus gives from dbus 1.15.7, can tell
        # the owner. Debian 12's bus gives none, so no owner is proven.
        wrap = ["unshare", "--pid", "--fork", "--"]
        if subprocess.run(wrap + ["true"], capture_output=True).returncode != 0:
            self.skipTest("needs a pid namespace (unshare as root)")
        before = mutter.current_state(MUTTER)
        trace = mutter.BusTrace(MUTTER)
        result = kalivero(1024, 768, 32, 60, wrap=wrap)
        sent = [c["member"] for c in trace.stop() if c.get("destination") == mutter.NAME]
        if tiers.TIER == "debian12":
            self.assertEqual((result.returncode, result.stderr.decode(), sent),
                             (1, refused((1024, 768, 32, 60), -1, NO_OUTPUT_MANAGEMENT), []))
            self.assertEqual(mutter.current_state(MUTTER), before)
        else:
            self.assertSwitched(result)
            self.assertIn("ApplyMonitorsConfig", sent)
            self.assertEqual(mutter.current_modes(mutter.current_state(MUTTER))[FIRST],
                             "1024x768@60.000")

    def test_the_mode_shown_sends_nothing(self):
        serial = mutter.current_state(MUTTER)[0]
        for request in [(640, 480, 32, 60), (640, 480, 32, 0), (640, 480, 8, 1)]:
            with self.subTest(request):
                trace = mutter.BusTrace(MUTTER)
                self.assertSwitched(kalivero(*request))
                sent = [c["member"] for c in trace.stop()
                        if c.get("destination") == mutter.NAME]
                self.assertEqual(sent, ["GetCurrentState"])
                self.assertEqual(mutter.current_state(MUTTER)[0], serial)

    def test_nothing_is_written_under_home(self):
        before = home_files()
        self.assertSwitched(kalivero(1024, 768, 32, 60))
        self.assertSwitched(kalivero(640, 480, 32, 60))
        self.assertEqual(home_files(), before)
        self.assertFalse(os.path.exists(os.path.join(MUTTER.home, ".config", "monitors.xml")))

    def test_the_compositors_pidfd_is_closed(self):
        # The pidfd the Wayland back end takes of the compositor is the
        # command's to close once GNOME's has used it: seen in the system
        # calls, as the process's end would close it anyway.
        xserver.require_in_test(self, "strace")
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "calls")
            done = subprocess.run(
                ["strace", "-f", "-qq", "-e", "trace=getsockopt,close", "-o", log] + COMMAND +
                ["1024", "768", "32", "60"], capture_output=True, timeout=30,
                # LeakSanitizer can't run under ptrace.
                env=MUTTER.env(ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                               ":detect_leaks=0"))
            with open(log) as f:
                calls = f.read()
        self.assertSwitched(done)
        # SO_PEERPIDFD is 77, which an older strace names only by its number.
        asked = re.search(r"SOL_SOCKET, (?:SO_PEERPIDFD|0x4d /\* SO_\?\?\? \*/), \[(\d+)\], "
                          r"\[4\]\) = 0", calls)
        self.assertIsNotNone(asked, calls)
        self.assertRegex(calls[asked.end():], r"close\(%s\) += 0" % asked[1])

    def test_a_pidfd_on_standard_input_is_no_owners(self):
        # Where the bus gives no ProcessFD (Debian 12's), the owner has no
        # pidfd and its pid tells: a pidfd the caller left on descriptor 0,
        # here of the test itself, is none of the bus's.
        pidfd = os.pidfd_open(os.getpid())
        try:
            self.assertSwitched(kalivero(1024, 768, 32, 60, stdin=pidfd))
        finally:
            os.close(pidfd)
        self.assertEqual(mutter.current_modes(mutter.current_state(MUTTER))[FIRST],
                         "1024x768@60.000")

    def test_another_compositor_is_refused(self):
        # A compositor without output management, not mutter, on the session
        # bus of this mutter (a kiosk or a nested compositor in a GNOME session).
        with tempfile.TemporaryDirectory() as scratch:
            other = StandIn("not-owner", scratch, "other", "unix:path=/nonexistent")
            try:
                before = mutter.current_state(MUTTER)
                trace = mutter.BusTrace(MUTTER)
                result = kalivero(1024, 768, 32, 60, WAYLAND_DISPLAY=other.path)
                calls = [c.get("member") for c in trace.stop()
                         if c.get("destination") == mutter.NAME]
            finally:
                other.stop()
        self.assertEqual((result.returncode, result.stderr.decode()),
                         (1, refused((1024, 768, 32, 60), -1, NO_OUTPUT_MANAGEMENT)))
        self.assertNotIn("ApplyMonitorsConfig", calls)
        self.assertEqual(mutter.current_state(MUTTER), before)

    def test_the_default_session_bus(self):
        # No address given: $XDG_RUNTIME_DIR/bus, where this session's bus listens.
        self.assertSwitched(kalivero(800, 600, 32, 60, DBUS_SESSION_BUS_ADDRESS=None))
        self.assertEqual(mutter.current_modes(mutter.current_state(MUTTER))[FIRST],
                         "800x600@60.000")

    def test_a_bus_address_of_several_entries(self):
        # sd-bus tries each in turn: where no runtime dir is set either, the
        # address still names the bus, past an entry where nothing listens.
        address = ("unix:path=" + os.path.join(SCRATCH.name, "none") + ";unix:path=" +
                   MUTTER.bus)
        self.assertSwitched(kalivero(
            800, 600, 32, 60, XDG_RUNTIME_DIR=None, DBUS_SESSION_BUS_ADDRESS=address,
            WAYLAND_DISPLAY=os.path.join(MUTTER.runtime, mutter.WAYLAND_NAME)))
        self.assertEqual(mutter.current_modes(mutter.current_state(MUTTER))[FIRST],
                         "800x600@60.000")

    def test_what_each_run_loads(self):
        # GNOME's run: its module and libsystemd, no X library. With no Wayland
        # session named, X11 answers (mutter's Xvfb: no 640x480 there) though
        # this bus stays named, as on GNOME on Xorg or over ssh: neither loads.
        gnome = kalivero(640, 480, 32, 60, LD_DEBUG="files")
        x11 = kalivero(640, 480, 32, 60, LD_DEBUG="files", WAYLAND_DISPLAY=None,
                       DISPLAY=MUTTER.xvfb.display)
        lines = [line + "\n" for line in x11.stderr.decode().splitlines()
                 if line.startswith("KALIVERO")]
        on_x11 = refused((640, 480, 32, 60), -2, "screen offers no 640x480 at 60 Hz; nearest: 2560x1600")
        self.assertEqual((gnome.returncode, x11.returncode, lines), (0, 1, [on_x11]))
        # No other module than these, whichever the build declares.
        others = set(MODULES)
        self.assertLessEqual({"kalivero-wayland.so", "kalivero-gnome.so", "libsystemd.so.0"},
                             loaded(gnome))
        self.assertFalse((others - {"kalivero-wayland.so", "kalivero-gnome.so"}
                          | {"libxcb.so.1"}) & loaded(gnome))
        self.assertIn("kalivero-x11.so", loaded(x11))
        self.assertFalse((others - {"kalivero-x11.so"} | {"libsystemd.so.0"}) & loaded(x11))


class SignatureTest(unittest.TestCase):
    """The D-Bus signatures the command and the stand-in share
    (display_config_signatures.h), against what this tier's mutter declares."""

    def test_the_shared_signatures_are_mutters(self):
        shared = json.loads(subprocess.run(FAKE + ["signatures"], capture_output=True, check=True,
                                           timeout=30).stdout)
        reply = mutter.busctl(MUTTER, "call", mutter.NAME, mutter.PATH,
                              "org.freedesktop.DBus.Introspectable", "Introspect")
        node = ElementTree.fromstring(json.loads(reply.stdout)["data"][0])
        interface = node.find("interface[@name='%s']" % mutter.NAME)
        declared = {}
        for method in interface.findall("method"):
            declared[method.get("name")] = [
                "".join(arg.get("type") for arg in method.findall("arg")
                        if arg.get("direction", "in") == direction) for direction in ("in", "out")]
        for signal in interface.findall("signal"):
            declared[signal.get("name")] = ["".join(arg.get("type") for arg in
                                                    signal.findall("arg")), ""]
        self.assertEqual(sorted(shared), ["ApplyMonitorsConfig", "GetCurrentState",
                                          "MonitorsChanged"])
        for member, signatures in shared.items():
            with self.subTest(member):
                self.assertEqual(declared.get(member), signatures)


class ThreeMonitorsTest(unittest.TestCase):
    """A mutter of its own with three monitors, for layouts two cannot make."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.scratch.cleanup)
        cls.mutter = mutter.Mutter(cls.scratch.name, monitors=3)
        cls.addClassCleanup(cls.mutter.stop)

    def test_a_t_keeps_touching(self):
        # The third touches the target's bottom edge and its right neighbour's: it
        # follows the target down, the neighbour moves right, and mutter takes it.
        mutter.apply(self.mutter, [(0, 0, 1.0, True, [(FIRST, "640x480@60.000")]),
                                   (640, 0, 1.0, False, [(SECOND, "640x480@60.000")]),
                                   (0, 480, 1.0, False, [(THIRD, "1920x1080@59.940")])])
        result = subprocess.run(COMMAND + ["800", "600", "32", "60"], env=self.mutter.env(),
                                capture_output=True, timeout=30)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        state = mutter.current_state(self.mutter)
        self.assertEqual(mutter.layout(state),
                         [(0, 0, 1.0, True, [FIRST]), (800, 0, 1.0, False, [SECOND]),
                          (0, 600, 1.0, False, [THIRD])])
        self.assertEqual(mutter.current_modes(state)[FIRST], "800x600@60.000")


class OneModeTest(unittest.TestCase):
    """mutter 50 headless with two --virtual-monitor monitors of one mode each:
    read, the mode shown taken as done, every other mode refused, nothing sent
    but the reading."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.scratch.cleanup)
        cls.mutter = mutter.Mutter(cls.scratch.name, monitors=0,
                                   virtual=("1280x720@60", "1024x768@60"))
        cls.addClassCleanup(cls.mutter.stop)

    def setUp(self):
        mutter.apply(self.mutter, [(0, 0, 1.0, True, [("Meta-0", "1280x720@60.000")]),
                                   (1280, 0, 1.0, False, [("Meta-1", "1024x768@60.000")])])

    def run_traced(self, request, **env):
        """The command's result, and the DisplayConfig methods it called."""
        trace = mutter.BusTrace(self.mutter)
        result = subprocess.run(COMMAND + [str(a) for a in request],
                                env=self.mutter.env(**env), capture_output=True, timeout=30)
        sent = [c["member"] for c in trace.stop() if c.get("destination") == mutter.NAME]
        return result, sent

    def test_the_monitors_as_mutter_shows_them(self):
        # What the cases below stand on, read with busctl.
        state = mutter.current_state(self.mutter)
        self.assertEqual([(monitor[0][0], [mode[0] for mode in monitor[1]])
                          for monitor in state[1]],
                         [("Meta-0", ["1280x720@60.000"]), ("Meta-1", ["1024x768@60.000"])])

    def test_the_mode_shown_sends_nothing(self):
        serial = mutter.current_state(self.mutter)[0]
        for request in [(1280, 720, 32, 60), (1280, 720, 32, 0), (1280, 720, 8, 1)]:
            with self.subTest(request):
                result, sent = self.run_traced(request)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(sent, ["GetCurrentState"])
                self.assertEqual(mutter.current_state(self.mutter)[0], serial)

    def test_every_other_mode_is_refused(self):
        # The primary, Meta-0, is the target: its neighbour's size is no help.
        cases = [
            ("the neighbour's size", (1024, 768, 32, 60), -2, 
             "Meta-0 offers no 1024x768 at 60 Hz; nearest: 1280x720 at 60 Hz"),
            ("another rate", (1280, 720, 32, 75), -2, "Meta-0 offers 1280x720 at 60 Hz, not at 75 Hz"),
            ("any rate, but not the size", (800, 600, 32, 1), -2, 
             "Meta-0 offers no 800x600; nearest: 1280x720 at 60 Hz"),
            ("a depth Windows does not show", (1280, 720, 15, 60), -2,
             "15 bits per pixel is not a depth this command shows: 8, 16, 24 or 32"),
        ]
        before = mutter.current_state(self.mutter)
        for name, request, code, cause in cases:
            with self.subTest(name):
                result, sent = self.run_traced(request)
                self.assertEqual((result.returncode, result.stdout, result.stderr.decode()),
                                 (1, b"", refused(request, code, cause)))
                self.assertEqual(sent, ["GetCurrentState"])
                self.assertEqual(mutter.current_state(self.mutter), before)

    def test_the_primary_is_the_target(self):
        mutter.apply(self.mutter, [(0, 0, 1.0, False, [("Meta-0", "1280x720@60.000")]),
                                   (1280, 0, 1.0, True, [("Meta-1", "1024x768@60.000")])])
        before = mutter.current_state(self.mutter)
        cases = [((1024, 768, 32, 60), 0, ""),
                 ((1280, 720, 32, 60), 1, refused((1280, 720, 32, 60), -2,
                                                  "Meta-1 offers no 1280x720 at 60 Hz; "
                                                  "nearest: 1024x768 at 60 Hz"))]
        for request, status, line in cases:
            with self.subTest(request):
                result, sent = self.run_traced(request)
                self.assertEqual((result.returncode, result.stderr.decode(), sent),
                                 (status, line, ["GetCurrentState"]))
        self.assertEqual(mutter.current_state(self.mutter), before)

    def test_only_the_compositor_that_owns_the_name(self):
        # mutter reached by its socket's path or on an inherited connection is
        # the owner of DisplayConfig; a compositor beside it on its bus is not,
        # and DisplayConfig is not even read for it.
        socket_path = os.path.join(self.mutter.runtime, mutter.WAYLAND_NAME)
        with tempfile.TemporaryDirectory() as scratch:
            other = StandIn("not-owner", scratch, "other", "unix:path=/nonexistent")
            try:
                owner = ["GetCurrentState"]
                beside = refused((1280, 720, 32, 60), -1, NO_OUTPUT_MANAGEMENT)
                cases = [("mutter, by its path", socket_path, False, 0, "", owner),
                         ("mutter, inherited", socket_path, True, 0, "", owner),
                         ("another compositor", other.path, False, 1, beside, [])]
                for name, path, inherited, status, line, calls in cases:
                    with self.subTest(name):
                        trace = mutter.BusTrace(self.mutter)
                        result = self.run_on(path, inherited)
                        sent = [c["member"] for c in trace.stop()
                                if c.get("destination") == mutter.NAME]
                        self.assertEqual((result.returncode, result.stderr.decode(), sent),
                                         (status, line, calls))
            finally:
                other.stop()

    def run_on(self, path, inherited):
        """kalivero 1280 720 32 60 against the compositor at path: by name, or
        on a connection made here and inherited."""
        if not inherited:
            return subprocess.run(COMMAND + ["1280", "720", "32", "60"],
                                  env=self.mutter.env(WAYLAND_DISPLAY=path),
                                  capture_output=True, timeout=30)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.connect(path)
            return subprocess.run(
                COMMAND + ["1280", "720", "32", "60"],
                env=self.mutter.env(WAYLAND_DISPLAY=None, WAYLAND_SOCKET=str(connection.fileno())),
                pass_fds=[connection.fileno()], capture_output=True, timeout=30)


class PrivateBus:
    """A session bus of its own for one test, stopped by process id. Its
    scratch and env() let mutter.BusTrace watch it."""

    def __init__(self, scratch, uid=None, auth="EXTERNAL", place=None):
        """auth: the one mechanism it takes; place: a root's (tiers.Inside)
        whose dbus-daemon it is, else this machine's."""
        place = place or tiers.Host()
        self.scratch = scratch
        config = os.path.join(scratch, "bus.conf")
        self.path = os.path.join(scratch, "bus")
        with open(config, "w") as f:
            f.write(mutter.BUS_CONFIG.replace("<auth>EXTERNAL</auth>", "<auth>%s</auth>" % auth)
                    % place.inside(self.path))
        argv = place.argv(["dbus-daemon", "--config-file=" + place.inside(config), "--nofork"])
        # Its home is the scratch, where a cookie's keyring would go.
        self.daemon = subprocess.Popen(argv if uid is None else wayland.as_user(uid, argv),
                                       env=dict(os.environ, HOME=scratch),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(self.path):
                break
            time.sleep(0.05)
        self.address = "unix:path=" + self.path

    def env(self, **extra):
        return MUTTER.env(DBUS_SESSION_BUS_ADDRESS=self.address, **extra)

    def stop(self):
        self.daemon.terminate()
        self.daemon.wait(10)


class StandIn:
    """The stand-in service, a compositor of its own as mutter is: its Wayland
    socket in scratch, and DisplayConfig on the bus given (not-owner: none)."""

    def __init__(self, behaviour, scratch, name, bus_address):
        self.path = os.path.join(scratch, name)
        env = dict(os.environ, XDG_RUNTIME_DIR=scratch, WAYLAND_DISPLAY=name,
                   DBUS_SESSION_BUS_ADDRESS=bus_address)
        self.process = subprocess.Popen(FAKE + [behaviour], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        if self.process.stdout.readline() != b"ready\n":
            self.stop()
            raise RuntimeError("the stand-in service did not start")

    def stop(self):
        """Each configuration it was sent: (connector, mode, properties) per monitor.
        What it showed as it ended is left in self.state: "X,Y:CONNECTOR=MODE[+...]"
        per logical monitor (None if it ended before)."""
        self.process.terminate()
        lines = self.process.communicate(timeout=10)[0].decode().splitlines()
        self.state = None
        if lines and lines[-1].startswith("state"):
            self.state = lines.pop().split()[1:]
        return [configuration(line) for line in lines]


def configuration(line):
    words = line.split()
    assert words[0] == "apply", line
    monitors = []
    for word in words[3:]:
        connector, rest = word.split("=", 1)
        mode, *properties = rest.split(",")
        monitors.append((connector, mode, dict(p.split("=", 1) for p in properties)))
    return (int(words[1]), int(words[2]), monitors)


class StandInTest(unittest.TestCase):
    """Answers and monitors mutter gives only in a race, or never nested, from a
    stand-in service that is also the compositor the command connects to: what
    the command sends is read from the service's log."""

    def run_against(self, behaviour, request=(1024, 768, 32, 60), calls=None, **env):
        """calls: a list, where given, that takes every DisplayConfig call the
        bus carried (busctl monitor's records)."""
        with tempfile.TemporaryDirectory() as scratch:
            bus = PrivateBus(scratch)
            try:
                service = StandIn(behaviour, scratch, "stand-in", bus.address)
                watch = None
                try:
                    watch = mutter.BusTrace(bus) if calls is not None else None
                    start = time.monotonic()
                    used = resource.getrusage(resource.RUSAGE_CHILDREN)
                    result = kalivero(*request, DBUS_SESSION_BUS_ADDRESS=bus.address,
                                      WAYLAND_DISPLAY=service.path, **env)
                    elapsed = time.monotonic() - start
                    self.cpu = cpu_seconds(resource.getrusage(resource.RUSAGE_CHILDREN)) - \
                        cpu_seconds(used)
                finally:
                    if watch is not None:
                        calls += [c for c in watch.stop() if c.get("destination") == mutter.NAME]
                    sent = service.stop()
            finally:
                bus.stop()
        return result, sent, elapsed, service.state

    def assertResult(self, result, code, cause=None, request=(1024, 768, 32, 60)):
        expected = b"" if code == 0 else refused(request, code, cause).encode()
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (int(code != 0), b"", expected))

    def test_answers(self):
        config = [("LVDS1", "1024x768@60.000", {}), ("LVDS2", "800x600@60.000", {})]
        # mutter's own words follow "mutter refused the change: ".
        cases = [
            ("a stale serial: read again and try once more", "stale-once", 0,
             [(1, 1, config), (2, 1, config)], None),
            ("stale twice: a refusal, no third try", "stale-always", -1,
             [(1, 1, config), (2, 1, config)],
             "the compositor's outputs changed while the change was made"),
            ("configuration over D-Bus turned off: the same error name, no second try",
             "dbus-disabled", -1, [(1, 1, config)],
             "mutter refused the change: Monitor configuration via D-Bus is disabled"),
            ("mutter says the mode is invalid", "invalid-mode", -2, [(1, 1, config)],
             "mutter refused the change: Invalid mode '1024x768@60.000' specified"),
            ("mutter refuses otherwise: not a bad mode", "not-adjacent", -1, [(1, 1, config)],
             "mutter refused the change: Logical monitors not adjacent"),
            # Its words are the compositor's: no escape reaches the terminal,
            # and no second line follows.
            ("mutter's words hold control characters and a line break", "hostile-words", -1,
             [(1, 1, config)],
             "mutter refused the change: Logical  [2Jmonitors not  31madjacent"),
            # Cut to the line's room, at a whole character: 254 bytes of cause.
            ("mutter's words are longer than the line", "long-words", -1, [(1, 1, config)],
             "mutter refused the change: x" + "\u00e9" * 113),
            # 253 bytes, the cut having left two of a euro sign's three.
            ("mutter's words are longer than the line, in characters of three bytes",
             "long-wide-words", -1, [(1, 1, config)],
             "mutter refused the change: x" + "\u20ac" * 75),
        ]
        for name, behaviour, code, applies, cause in cases:
            with self.subTest(name):
                result, sent, _, _ = self.run_against(behaviour)
                self.assertResult(result, code, cause)
                self.assertEqual(sent, applies)

    def test_a_done_change_is_read_back(self):
        # mutter's answer is believed only once GetCurrentState shows the change.
        calls = []
        result, sent, elapsed, state = self.run_against("places-only", calls=calls)
        asked = [("LVDS1", "1024x768@60.000", {}), ("LVDS2", "800x600@60.000", {})]
        earlier = [("LVDS1", "800x600@60.000", {}), ("LVDS2", "800x600@60.000", {})]
        self.assertResult(result, -1, "mutter accepted the change, but LVDS1 shows 800x600 at "
                                      "60 Hz")
        # Neither as before nor as asked (LVDS2 moved): set back once. The
        # change is read right behind it and once more; the setting back is
        # not read, and its answer ends the run.
        self.assertEqual(sent, [(1, 1, asked), (1, 1, earlier)])
        self.assertEqual(state, ["0,0:LVDS1=800x600@60.000", "800,0:LVDS2=800x600@60.000"])
        self.assertEqual([c["member"] for c in calls],
                         ["GetCurrentState", "ApplyMonitorsConfig", "GetCurrentState",
                          "GetCurrentState", "ApplyMonitorsConfig"])
        # All on the one connection, which lived throughout.
        self.assertEqual(len({c["sender"] for c in calls}), 1, calls)
        self.assertLess(elapsed, 5)

    def test_a_setting_back_that_names_no_mode_is_not_sent(self):
        # After the yes LVDS1 lists other modes: its earlier one has no name
        # to be set back by, so nothing goes, and the trace says why.
        request = (1024, 768, 32, 60)
        result, sent, _, state = self.run_against("other-modes", KALIVERO_TRACE="1")
        line = refused(request, -1, "mutter accepted the change, but LVDS1 shows 640x480 at "
                                    "60 Hz").encode()
        facts = trace.split(self, result.stderr, line)
        self.assertEqual(result.returncode, 1)
        self.assertIn("set back's answer: mutter: not sent: mutter gave no name to a mode the "
                      "change needs", facts)
        # What came with the answer is the state read right behind it; no
        # round trip brings more (mutter sends nothing unasked).
        self.assertTrue(any(f.startswith("received with the answer: ") for f in facts), facts)
        self.assertFalse(any(f.startswith("received after a round trip") for f in facts), facts)
        self.assertEqual(sent, [(1, 1, [("LVDS1", "1024x768@60.000", {}),
                                        ("LVDS2", "800x600@60.000", {})])])
        self.assertEqual(state, ["0,0:LVDS1=640x480@60.000", "1024,0:LVDS2=800x600@60.000"])

    def test_a_physical_layout_stays_physical(self):
        # Where mutter lets a client change the layout mode, the configuration
        # carries the one read; elsewhere none (test_what_is_sent).
        calls = []
        result, _, _, state = self.run_against("physical", calls=calls)
        self.assertResult(result, 0)
        self.assertEqual([c["member"] for c in calls],
                         ["GetCurrentState", "ApplyMonitorsConfig", "GetCurrentState"])
        self.assertEqual(calls[1]["payload"]["data"][3], {"layout-mode": {"type": "u", "data": 2}})
        self.assertEqual(state, ["0,0:LVDS1=1024x768@60.000", "1024,0:LVDS2=800x600@60.000"])

    def test_a_reading_past_the_margin_sends_nothing(self):
        # The state comes 8.5 s in, past the 2 s kept for the answer: the
        # change is never sent, and the cause says what was late.
        result, sent, elapsed, _ = self.run_against("slow-state")
        self.assertResult(result, -1, "the deadline passed waiting for mutter's monitors")
        self.assertEqual(sent, [])
        self.assertLess(elapsed, 10.5)

    def test_a_state_of_another_shape_is_not_read(self):
        # A serial and properties alone are no desktop without monitors; the
        # monitors without the properties, no desktop either.
        for behaviour in ("odd-shape", "no-properties"):
            with self.subTest(behaviour):
                result, sent, _, _ = self.run_against(behaviour)
                self.assertResult(result, -1, "the desktop's outputs can't be read")
                self.assertEqual(sent, [])

    def test_no_reading_is_given_up(self):
        result, _, elapsed, _ = self.run_against("silent-state")
        self.assertResult(result, -1, "the deadline passed waiting for mutter's monitors")
        self.assertGreater(elapsed, 9)
        self.assertLess(elapsed, 15)

    def test_a_bus_that_restarts_is_connected_anew(self):
        # The bus restarts while the answer is awaited, the service owning the
        # name on the new one: the change is read back there, and shown.
        with tempfile.TemporaryDirectory() as scratch:
            old = PrivateBus(scratch)
            new = None
            try:
                service = StandIn("rejoin", scratch, "stand-in", old.address)
                try:
                    env = MUTTER.env(SYSTEMD_LOG_LEVEL="debug", WAYLAND_DISPLAY=service.path,
                                     DBUS_SESSION_BUS_ADDRESS=old.address)
                    run = subprocess.Popen(COMMAND + ["1024", "768", "32", "60"], env=env,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    applied = configuration(service.process.stdout.readline().decode())
                    os.unlink(old.path)
                    new = PrivateBus(scratch)
                    service.process.send_signal(signal.SIGUSR1)
                    self.assertEqual(service.process.stdout.readline(), b"rejoined\n")
                    # Killed, so that it leaves the new bus's socket in place.
                    old.daemon.kill()
                    old.daemon.wait(10)
                    stdout, stderr = run.communicate(timeout=30)
                finally:
                    sent = service.stop()
            finally:
                old.stop()
                if new is not None:
                    new.stop()
        self.assertEqual((run.returncode, stdout, stderr), (0, b"", b""))
        self.assertEqual((applied, sent), ((1, 1, [("LVDS1", "1024x768@60.000", {}),
                                                   ("LVDS2", "800x600@60.000", {})]), []))
        self.assertEqual(service.state,
                         ["0,0:LVDS1=1024x768@60.000", "1024,0:LVDS2=800x600@60.000"])

    def test_a_lost_answer_is_read_back(self):
        # Once the configuration is sent, what the service shows decides: the
        # change, the desktop as before, or neither, which is undone.
        before = ["0,0:LVDS1=800x600@60.000", "800,0:LVDS2=800x600@60.000"]
        after = ["0,0:LVDS1=1024x768@60.000", "1024,0:LVDS2=800x600@60.000"]
        asked = [("LVDS1", "1024x768@60.000", {}), ("LVDS2", "800x600@60.000", {})]
        earlier = [("LVDS1", "800x600@60.000", {}), ("LVDS2", "800x600@60.000", {})]
        # The restart ends the wait for the answer at once; the others, the deadline.
        broke = "the connection broke waiting for mutter's answer to the change"
        late = "the deadline passed waiting for mutter's answer to the change"
        cases = [
            ("applied, answered after the deadline", "late-answer", 0, after, None),
            ("applied, never answered", "silent-apply", 0, after, None),
            ("applied, then the service restarts", "die-after-apply", 0, after, None),
            ("the service restarts before applying", "die-before-apply", -1, before, broke),
            ("neither applied nor answered", "ignore-apply", -1, before, late),
            ("neither, while other messages come", "chatty-ignore-apply", -1, before, late),
            # Another process's DisplayConfig is not the compositor's: neither
            # read as the change, nor set back.
            ("neither, and the name passes to a process showing the change", "handover-asked",
             -1, after, late),
            ("neither, and the name passes to a process showing another layout",
             "handover-other", -1, ["0,0:LVDS1=1024x768@60.000", "0,768:LVDS2=800x600@60.000"],
             late),
            ("modes applied, not places, never answered", "half-apply", -1, before, late),
        ]
        # Each waits most of the deadline on a stand-in of its own: side by side.
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            runs = list(pool.map(lambda b: self.run_against(b, KALIVERO_TRACE="1"),
                                 [case[1] for case in cases]))
        for (name, behaviour, code, state, cause), run in zip(cases, runs):
            result, sent, elapsed, shown = run
            with self.subTest(name):
                line = b"" if code == 0 else refused((1024, 768, 32, 60), code, cause).encode()
                self.assertEqual((result.returncode, result.stdout), (int(code != 0), b""))
                facts = trace.split(self, result.stderr, line)
                # The new owner of the name is not asked what it shows.
                if behaviour.startswith("handover-"):
                    self.assertIn("read again: the compositor offers no output management", facts)
                self.assertEqual(shown, state)
                undone = [(1, 1, earlier)] if behaviour == "half-apply" else []
                self.assertEqual(sent, [(1, 1, asked)] + undone)
                self.assertLess(elapsed, 10.5)

    def test_the_bound(self):
        # 64 monitors of 1024 modes are read and switched; 50,000 monitors are
        # refused, sooner than they could be read: in the command's own CPU
        # time, as the stand-in's time to write them, and a loaded machine's,
        # count in the wall time. The sanitizers and an emulated machine read
        # the message slower; still within the 10 s deadline, whose cause
        # would differ anyway.
        slow = bool(os.environ.get("KALIVERO_SANITIZED")) or emulator.emulated()
        cases = [("at the bound", "at-the-bound", 0, 64, 10, None),
                 # Read up to the bound, and unreadable for another reason.
                 ("at the bound, naming a monitor it lacks", "at-the-bound-unnamed", -1, 0, 10,
                  "the desktop's outputs can't be read"),
                 ("50,000 monitors", "huge", -1, 0, 9 if slow else 2,
                  "the desktop has over 64 outputs, or an output over 1024 modes")]
        for name, behaviour, code, monitors, seconds, cause in cases:
            with self.subTest(name):
                result, sent, elapsed, state = self.run_against(behaviour)
                late = b"the deadline passed waiting for mutter's monitors\n"
                if slow and behaviour == "huge" and result.stderr.endswith(late):
                    # Emulated on a busy machine, the stand-in's writing may
                    # outlast the deadline: that refusal is as true.
                    cause = late.decode().rstrip("\n")
                self.assertResult(result, code, cause)
                self.assertEqual([len(monitors) for _, _, monitors in sent],
                                 [monitors] if monitors else [])
                self.assertLess(elapsed, 10.5 if cause == late.decode().rstrip("\n") else 10)
                self.assertLess(self.cpu, seconds)
                if code == 0:
                    self.assertEqual(state[:2], ["0,0:DP-1=1024x768@60.000",
                                                 "1024,0:DP-2=800x600@60.000"])

    def test_the_owner_by_its_pidfd_from_a_child_pid_namespace(self):
        # There no pid names the compositor: a bus that gives pidfds (dbus
        # 1.15.7 on; Debian 13's, from its root) proves the owner all the same.
        wrap = ["unshare", "--pid", "--fork", "--"]
        root = tiers.root_path("debian13")
        namespaces = subprocess.run(wrap + ["true"], capture_output=True).returncode == 0
        if not namespaces or not os.path.exists(os.path.join(root, "kalivero-root")):
            self.skipTest("needs a pid namespace and the Debian 13 root (test.sh, as root)")
        with tempfile.TemporaryDirectory() as scratch:
            bus = PrivateBus(scratch, place=tiers.Inside(root, scratch))
            try:
                service = StandIn("", scratch, "stand-in", bus.address)
                try:
                    result = kalivero(1024, 768, 32, 60, wrap=wrap,
                                      DBUS_SESSION_BUS_ADDRESS=bus.address,
                                      WAYLAND_DISPLAY=service.path)
                finally:
                    sent = service.stop()
            finally:
                bus.stop()
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(sent, [(1, 1, [("LVDS1", "1024x768@60.000", {}),
                                        ("LVDS2", "800x600@60.000", {})])])

    def test_every_monitor_keeps_its_settings(self):
        # An HDR monitor in full range beside an underscanned one in limited
        # range (mutter's 2 and 3): a configuration without them resets them.
        result, sent, _, _ = self.run_against("colour")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(sent, [(1, 1, [
            ("LVDS1", "1024x768@60.000", {"color-mode": "1", "rgb-range": "2"}),
            ("LVDS2", "800x600@60.000",
             {"underscanning": "true", "color-mode": "0", "rgb-range": "3"})])])

    def test_an_interlaced_mode_is_read_as_one(self):
        # mutter marks it with is-interlaced, only where it holds; a property
        # of another type than its own (here a number) is passed over.
        result, sent, _, _ = self.run_against("interlaced", (800, 600, 32, 60),
                                              KALIVERO_TRACE="1")
        self.assertEqual(result.returncode, 0)
        facts = trace.split(self, result.stderr, b"")
        marked = [", interlaced" in fact for fact in facts
                  if fact.startswith('read: output "LVDS1" mode ')]
        self.assertEqual(marked, [False, False, True])
        self.assertEqual(sent, [])

    def test_a_mirror_takes_its_own_best_rate(self):
        # LVDS1 offers 800x600 at 75 and 60 Hz, its mirror LVDS2 at 60 only.
        result, sent, _, _ = self.run_against("mirror", (800, 600, 32, 75))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(sent, [(1, 1, [("LVDS1", "800x600@75.000", {}),
                                        ("LVDS2", "800x600@60.000", {})])])

    def test_only_the_compositor_that_owns_the_name(self):
        # Beside the owner, a compositor without output management whose
        # connection is named, or inherited: it is refused, and the owner is
        # sent nothing.
        cases = [("the owner, by name", True, False), ("the owner, inherited", True, True),
                 ("another compositor, by name", False, False),
                 ("another compositor, inherited", False, True)]
        with tempfile.TemporaryDirectory() as scratch:
            bus = PrivateBus(scratch)
            owner = other = None
            try:
                owner = StandIn("", scratch, "owner", bus.address)
                other = StandIn("not-owner", scratch, "other", bus.address)
                for name, to_owner, inherited in cases:
                    with self.subTest(name):
                        result = connect_and_run(owner if to_owner else other, inherited,
                                                 DBUS_SESSION_BUS_ADDRESS=bus.address)
                        line = b"" if to_owner else refused((1024, 768, 32, 60), -1,
                                                            NO_OUTPUT_MANAGEMENT).encode()
                        self.assertEqual((result.returncode, result.stderr),
                                         (int(not to_owner), line))
            finally:
                sent = owner.stop() if owner else None
                if other:
                    other.stop()
                bus.stop()
        # The first run to the owner switched it to 1024x768; the second found it shown.
        self.assertEqual([monitors[0][1] for _, _, monitors in sent], ["1024x768@60.000"])


class FoundSessionTest(unittest.TestCase):
    """Nothing named, as a script with a bare environment runs the command:
    mutter found in the caller's runtime dir, and its bus beside it."""

    def setUp(self):
        mutter.apply(MUTTER, SIDE_BY_SIDE)
        self.assertNotEqual(mutter.current_modes(mutter.current_state(MUTTER))[FIRST],
                            "800x600@60.000")
        # Another user reaches what the tests give it through these, never
        # mutter's runtime dir (0700).
        os.chmod(SCRATCH.name, 0o755)
        self.dir = tempfile.mkdtemp(dir=SCRATCH.name)
        os.chmod(self.dir, 0o755)
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home)

    def runtime(self, **sockets):
        """A runtime dir of the caller's, as /run/user/UID: mutter's socket
        under a name of the kind its sessions take, its bus, and those given."""
        sockets = dict({"wayland-0": os.path.join(MUTTER.runtime, mutter.WAYLAND_NAME),
                        "bus": MUTTER.bus}, **sockets)
        return wayland.joint_runtime(os.path.join(self.dir, "run"), os.geteuid(), sockets)

    def kalivero(self, env, argv_prefix=()):
        return subprocess.run(list(argv_prefix) + COMMAND + ["800", "600", "32", "60"], env=env,
                              capture_output=True, timeout=30)

    def test_the_one_session_in_a_bare_environment(self):
        done = self.kalivero(wayland.bare_env(self.home, self.runtime()))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertEqual(mutter.current_modes(mutter.current_state(MUTTER))[FIRST],
                         "800x600@60.000")

    def test_two_sessions_are_named_and_neither_changes(self):
        # A nested compositor beside mutter, as in a GNOME session.
        with tempfile.TemporaryDirectory() as scratch:
            other = StandIn("not-owner", scratch, "other", "unix:path=/nonexistent")
            try:
                run_dir = self.runtime(**{"wayland-1": other.path})
                before = mutter.current_state(MUTTER)
                done = self.kalivero(wayland.bare_env(self.home, run_dir))
            finally:
                other.stop()
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refused((800, 600, 32, 60), -1,
                                          "2 Wayland compositors run for this user, wayland-0 and "
                                          "wayland-1: name one in WAYLAND_DISPLAY")))
        self.assertEqual(mutter.current_state(MUTTER), before)

    def test_no_runtime_dir_set_the_bus_under_run_user(self):
        # /run/user/UID, made in a mount namespace of the test's own over a
        # tmpfs: sd-bus alone would find no bus there.
        if os.geteuid() != 0 or subprocess.run(["unshare", "--mount", "true"]).returncode != 0:
            self.skipTest("needs a mount namespace of its own (unshare as root)")
        run_dir = self.runtime()
        base = "/run/user" if os.path.isdir("/run/user") else "/run"
        own = "/run/user/%d" % os.geteuid()
        script = ('set -e; mount -t tmpfs -o mode=0755 kalivero "%s"; mkdir -p "%s"; '
                  'mount --bind "%s" "%s"; exec "$@"' % (base, own, run_dir, own))
        done = self.kalivero(wayland.bare_env(self.home),
                             ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh",
                              "-c", script, "sh"])
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertEqual(mutter.current_modes(mutter.current_state(MUTTER))[FIRST],
                         "800x600@60.000")

    def test_root_against_another_users_bus(self):
        # sudo against a user's session: the bus takes the connection, then
        # turns root away. Its socket's peer tells whose it is.
        if os.geteuid() != 0:
            self.skipTest("needs root")
        scratch = os.path.join(self.dir, "nobody")
        os.mkdir(scratch)
        os.chown(scratch, wayland.NOBODY, wayland.NOBODY)
        bus = PrivateBus(scratch, uid=wayland.NOBODY)
        try:
            before = mutter.current_state(MUTTER)
            done = kalivero(800, 600, 32, 60, DBUS_SESSION_BUS_ADDRESS=bus.address)
        finally:
            bus.stop()
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refused((800, 600, 32, 60), -1,
                                          "the session bus at %s belongs to uid %d, not to uid 0: "
                                          "run as the session's user" % (bus.path, wayland.NOBODY))))
        self.assertEqual(mutter.current_state(MUTTER), before)

    def test_another_user_against_a_runtime_dir_it_cannot_enter(self):
        # mutter's runtime dir is root's, mode 0700: nobody is turned away
        # before any bus.
        if os.geteuid() != 0:
            self.skipTest("needs root, to run as another user")
        os.chown(self.home, wayland.NOBODY, wayland.NOBODY)
        env = MUTTER.env(HOME=self.home)
        done = self.kalivero(env, wayland.as_user(wayland.NOBODY, []))
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refused((800, 600, 32, 60), -1,
                                          "permission denied on the Wayland socket %s/%s, which "
                                          "belongs to uid 0, not to uid %d: run as the session's "
                                          "user" % (MUTTER.runtime, mutter.WAYLAND_NAME,
                                                    wayland.NOBODY))))


def connect_and_run(compositor, inherited, **env):
    """kalivero 1024 768 32 60 against the compositor: by its socket's path, or
    on a connection made here and inherited."""
    if not inherited:
        return kalivero(1024, 768, 32, 60, WAYLAND_DISPLAY=compositor.path, **env)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.connect(compositor.path)
        return subprocess.run(
            COMMAND + ["1024", "768", "32", "60"],
            env=MUTTER.env(WAYLAND_DISPLAY=None, WAYLAND_SOCKET=str(connection.fileno()), **env),
            pass_fds=[connection.fileno()], capture_output=True, timeout=30)


class WithoutGnomeTest(unittest.TestCase):
    """Where no DisplayConfig answers: -1 and the one line, within 10 seconds."""

    def assertFailed(self, result, cause):
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), refused((800, 600, 32, 60), -1, cause))

    def test_no_bus_or_no_display_config(self):
        # mutter is reached by the path of its socket where no runtime dir
        # resolves its name; without either, no compositor is.
        cases = [
            ("a bus address where nothing listens",
             {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(SCRATCH.name, "none")},
             NO_BUS),
            # Refused before any connection is tried.
            ("a bus address over TCP",
             {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(SCRATCH.name, "none") +
              ";tcp:host=127.0.0.1,port=1"},
             "the session bus is reached over TCP, where it can't tell who connects"),
            ("no bus address and no runtime dir",
             {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": None,
              "WAYLAND_DISPLAY": os.path.join(MUTTER.runtime, mutter.WAYLAND_NAME)}, NO_BUS),
            ("no runtime dir for the compositor's name, no X display",
             {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": None},
             "WAYLAND_DISPLAY names kalivero-test but XDG_RUNTIME_DIR, where it would be, is "
             "unset: set XDG_RUNTIME_DIR, or WAYLAND_DISPLAY to the socket's whole path"),
        ]
        # Without a runtime dir the command looks under /run/user: a tmpfs of
        # its own there keeps this machine's sessions out of the answer.
        wrap = []
        if os.geteuid() == 0 and os.path.isdir("/run/user"):
            wrap = ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                    'mount -t tmpfs kalivero /run/user && exec "$@"', "sh"]
        for name, env, cause in cases:
            with self.subTest(name):
                self.assertFailed(kalivero(800, 600, 32, 60, wrap=wrap, **env), cause)

    def test_a_caller_not_root_where_no_bus_listens(self):
        # No process listens at the bus's path, so none owns it: the caller's
        # uid is no other owner's (root's own is 0), and the cause is the same.
        uid = wayland.NOBODY if os.geteuid() == 0 else os.geteuid()
        os.chmod(SCRATCH.name, 0o755)
        scratch = tempfile.mkdtemp(dir=SCRATCH.name)
        os.chmod(scratch, 0o755)
        other = StandIn("not-owner", scratch, "other", "unix:path=/nonexistent")
        try:
            # The compositor's socket, reachable by that caller.
            os.chmod(other.path, 0o777)
            result = subprocess.run(
                wayland.as_user(uid, COMMAND + ["800", "600", "32", "60"]),
                env=MUTTER.env(HOME=scratch, WAYLAND_DISPLAY=other.path,
                               DBUS_SESSION_BUS_ADDRESS="unix:path=" +
                               os.path.join(scratch, "none")),
                capture_output=True, timeout=30)
        finally:
            other.stop()
        self.assertFailed(result, NO_BUS)

    def test_a_bus_without_mutter(self):
        # A bus of its own, on which nobody owns DisplayConfig.
        with tempfile.TemporaryDirectory() as scratch:
            bus = PrivateBus(scratch)
            try:
                self.assertFailed(kalivero(800, 600, 32, 60,
                                           DBUS_SESSION_BUS_ADDRESS=bus.address),
                                  NO_OUTPUT_MANAGEMENT)
            finally:
                bus.stop()

    def test_a_bus_that_turns_the_command_away(self):
        # It takes DBUS_COOKIE_SHA1 alone, where sd-bus offers EXTERNAL: its
        # refusal ends the wait at once, long before the deadline.
        with tempfile.TemporaryDirectory() as scratch:
            bus = PrivateBus(scratch, auth="DBUS_COOKIE_SHA1")
            try:
                start = time.monotonic()
                result = kalivero(800, 600, 32, 60, DBUS_SESSION_BUS_ADDRESS=bus.address)
                elapsed = time.monotonic() - start
            finally:
                bus.stop()
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertTrue(result.stderr.startswith(
            refused((800, 600, 32, 60), -1, "")[:-1].encode()), result.stderr)
        self.assertEqual(result.stderr.count(b"\n"), 1)
        self.assertLess(elapsed, 5)

    def test_a_bus_path_that_fills_the_socket_address(self):
        # 108 bytes, the whole of sun_path with no room for its end: sd-bus
        # can't reach it, and whose process listens there is not asked
        # either, though another user's does.
        if os.geteuid() != 0:
            self.skipTest("needs root, to listen as another user")
        folder = os.path.join(SCRATCH.name, "room")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "b" * (108 - len(folder) - 1))
        self.assertEqual(len(path.encode()), 108)
        bound = socket.socket(socket.AF_UNIX)
        # Bound by its name in the folder: Python turns the whole path down.
        here = os.getcwd()
        os.chdir(folder)
        try:
            bound.bind(os.path.basename(path))
        finally:
            os.chdir(here)
        # The peer's credentials are those of the process that listens.
        listener = subprocess.Popen(
            wayland.as_user(wayland.NOBODY, [
                sys.executable, "-c", "import socket, sys; "
                "socket.socket(fileno=int(sys.argv[1])).listen(1); print(flush=True); "
                "sys.stdin.read()", str(bound.fileno())]),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, pass_fds=[bound.fileno()])
        try:
            listener.stdout.readline()
            result = kalivero(800, 600, 32, 60, DBUS_SESSION_BUS_ADDRESS="unix:path=" + path)
        finally:
            listener.stdin.close()
            listener.wait(timeout=10)
            listener.stdout.close()
            bound.close()
            os.unlink(path)
        self.assertFailed(result, NO_BUS)

    def test_a_silent_bus_is_given_up(self):
        # It accepts the connection and never answers.
        path = os.path.join(SCRATCH.name, "silent")
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(path)
        listener.listen(1)
        try:
            start = time.monotonic()
            result = kalivero(800, 600, 32, 60, DBUS_SESSION_BUS_ADDRESS="unix:path=" + path)
            elapsed = time.monotonic() - start
        finally:
            listener.close()
            os.unlink(path)
        self.assertFailed(result, "the deadline passed waiting for the session bus")
        self.assertGreater(elapsed, 9)
        self.assertLess(elapsed, 15)

    def test_without_libsystemd(self):
        # Every libsystemd.so.0 hidden in a mount namespace of its own: a refusal,
        # no crash.
        libraries = sorted({os.path.realpath(path) for pattern in (
            "/lib/*/libsystemd.so.0", "/usr/lib/*/libsystemd.so.0", "/lib*/libsystemd.so.0")
            for path in glob.glob(pattern)})
        namespaces = subprocess.run(["unshare", "--mount", "--", "true"],
                                    capture_output=True).returncode == 0
        if not libraries or not namespaces:
            self.skipTest("needs libsystemd.so.0 and a mount namespace (unshare as root)")
        before = mutter.current_state(MUTTER)
        hide = " && ".join('mount --bind /dev/null "%s"' % path for path in libraries)
        result = subprocess.run(
            ["unshare", "--mount", "--", "sh", "-c", hide + ' && exec "$@"', "sh"] + COMMAND +
            ["800", "600", "32", "60"], env=MUTTER.env(), capture_output=True, timeout=30)
        # What follows is the dynamic linker's own account of the library.
        prefix = refused((800, 600, 32, 60), -1, MODULE_MISSING)[:-1]
        line = result.stderr.decode()
        self.assertEqual(result.returncode, 1)
        self.assertTrue(line.startswith(prefix), line)
        self.assertRegex(line[len(prefix):], r"\A\S*/libsystemd\.so\.0: [^\n]+\n\Z")
        self.assertEqual(mutter.current_state(MUTTER), before)


# What runs against Debian 12's compositors only, and why.
tiers.on_debian12_only(globals(), {
    "GnomeTest.test_what_each_run_loads": "mutter's Xvfb is inside the root's namespaces there, "
                                          "out of the command's reach",
    "StandInTest": "the stand-in DisplayConfig service is this project's own, the same on both "
                   "tiers",
    "WithoutGnomeTest": "no mutter takes part",
})
# What runs against mutter 50 only, and why.
tiers.only_on(("testing",), globals(), {
    "OneModeTest": "monitors of one mode each are --virtual-monitor's, which only headless "
                   "mutter has; nested mutter's dummy monitors all list several",
    "GnomeTest.test_a_physical_layout_stays_physical": "only mutter 50 lets a client change "
                                                       "the layout mode",
})

if __name__ == "__main__":
    MODULES = modules.beside(sys.argv[1])["modules"]
    COMMAND = emulator.command(os.path.abspath(sys.argv.pop(1)))
    FAKE = emulator.command(os.path.abspath(sys.argv.pop(1)))
    mutter.SCREEN_CAST_MONITOR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
