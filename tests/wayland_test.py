"""kalivero on a wlroots compositor: a private headless sway, checked through
sway's own IPC (swaymsg -t get_outputs) and libwayland's own trace of what the
command sent (WAYLAND_DEBUG=client), never through our own code."""

import fcntl
import json
import os
import re
import resource
import shutil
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
import tiers  # noqa: E402
import trace  # noqa: E402
import wayland  # noqa: E402
import wayland_proxy  # noqa: E402
import xserver  # noqa: E402
from parts import load_tests  # noqa: E402,F401 (ctest runs shares side by side)
from wayland import (CUT_CAUSES, REFUSED_BY_COMPOSITOR, DEPTH_NOT_SHOWN, cause_of,  # noqa: E402
                     own_text, refusal, requests, shows)

COMMAND = FAKE = None
# The run's one deadline is 10 s; the sanitizers and an emulated machine are slower.
SLOW = bool(os.environ.get("ASAN_OPTIONS")) or emulator.emulated()
# Both outputs at 60 Hz, side by side, unscaled, as every test starts.
LAYOUT = ("output HEADLESS-1 enable mode 1280x720@60Hz pos 0 0 scale 1 transform normal; "
          "output HEADLESS-2 enable mode 1024x768@60Hz pos 1280 0 scale 1 transform normal")


def setUpModule():
    global SWAY, SCRATCH
    xserver.require("sway", "swaymsg", "setpriv")
    SCRATCH = tempfile.TemporaryDirectory()
    unittest.addModuleCleanup(SCRATCH.cleanup)
    SWAY = wayland.Sway(SCRATCH.name, outputs=2)
    unittest.addModuleCleanup(SWAY.stop)


def run(args, env, trace=False):
    if trace:
        env = dict(env, WAYLAND_DEBUG="client")
    return subprocess.run(COMMAND + [str(a) for a in args], env=env, capture_output=True,
                          timeout=60)


class SwayTest(unittest.TestCase):
    def setUp(self):
        SWAY.swaymsg(LAYOUT)
        self.assertEqual(SWAY.outputs()["HEADLESS-1"][1], (1280, 720, 60000))

    def kalivero(self, *args, trace=True, **env):
        return run(args, SWAY.client_env(**env), trace)

    def assertSwitched(self, done):
        self.assertEqual((done.returncode, done.stdout, own_text(done)), (0, b"", ""),
                         done.stderr.decode()[-2000:])

    def assertRefused(self, done, values, code, cause):
        self.assertEqual((done.returncode, done.stdout, own_text(done)),
                         (1, b"", refusal(values, code, cause)))

    def shown(self, name):
        active, mode, rect, scale = SWAY.outputs()[name]
        return active, mode, rect, scale

    def test_switch_lists_every_head_and_moves_the_neighbour(self):
        done = self.kalivero(800, 600, 32, 75)
        self.assertSwitched(done)
        self.assertEqual(self.shown("HEADLESS-1")[:3], (True, (800, 600, 75000), (0, 0, 800, 600)))
        self.assertEqual(self.shown("HEADLESS-2")[:3],
                         (True, (1024, 768, 60000), (800, 0, 1024, 768)))
        self.assertEqual(len(requests(done, "create_configuration")), 1)
        self.assertEqual(len(requests(done, "enable_head")), 2)
        self.assertEqual(requests(done, "disable_head"), [])
        self.assertEqual(requests(done, "set_custom_mode"), ["800, 600, 75000"])
        self.assertEqual(sorted(requests(done, "set_position")), ["0, 0", "800, 0"])
        # At the version the listeners take, whatever sway offers (1.10: 4).
        self.assertEqual(re.findall(r'\.bind\(\d+, "zwlr_output_manager_v1", (\d+),',
                                    done.stderr.decode()), ["2"])

    def test_the_answer_is_checked_at_no_cost(self):
        # sway sends the new state with its answer (sway 1.7 on the wl_outputs,
        # kept bound for it): after the apply, nothing is asked of it again.
        done = self.kalivero(1024, 768, 32, 60)
        self.assertSwitched(done)
        sent = [line for line in wayland.trace_lines(done) if " -> " in line]
        applied = [i for i, line in enumerate(sent) if "zwlr_output_configuration_v1" in line and
                   ".apply(" in line]
        self.assertEqual(len(applied), 1)
        self.assertEqual([line for line in sent[applied[0] + 1:]
                          if not re.search(r"\.(destroy|release)\(\)", line)], [])

    def test_the_heads_and_what_is_shown_are_read_in_one_round_trip(self):
        # The globals' sync is the one round trip before the heads'. sway 1.7
        # reports its headless heads disabled, and offers the output manager
        # at version 2: both wl_outputs are bound before it, and read with its
        # heads. The later sways report them enabled: no wl_output is bound.
        done = self.kalivero(1024, 768, 32, 60)
        self.assertSwitched(done)
        text = done.stderr.decode()
        offered = int(re.search(r'\.global\(\d+, "zwlr_output_manager_v1", (\d+)\)', text)[1])
        self.assertEqual(offered, {"debian12": 2}.get(tiers.TIER, 4))
        bound = re.findall(r' -> wl_registry@\d+\.bind\(\d+, "(\w+)"', text)
        self.assertEqual(bound, ["zxdg_output_manager_v1", "wl_output", "wl_output",
                                 "zwlr_output_manager_v1"] if offered < 3
                         else ["zwlr_output_manager_v1"])
        self.assertEqual(len(requests(done, "sync")), 1)

    def test_mode_already_shown_sends_nothing(self):
        for args in ((1280, 720, 32, 60), (1280, 720, 16, 1), (1280, 720, 8, 60)):
            with self.subTest(args=args):
                done = self.kalivero(*args)
                self.assertSwitched(done)
                self.assertEqual(requests(done, "create_configuration"), [])
        self.assertEqual(self.shown("HEADLESS-1")[1], (1280, 720, 60000))

    def test_rate_one_sends_a_rate_named(self):
        # Any rate will do: 60 Hz is named, as a rate of 0 is refused elsewhere.
        done = self.kalivero(1024, 768, 32, 1)
        self.assertSwitched(done)
        self.assertEqual(requests(done, "set_custom_mode"), ["1024, 768, 60000"])
        self.assertEqual(self.shown("HEADLESS-1")[1][:2], (1024, 768))

    def test_the_trace_names_the_outputs_and_modes_swaymsg_lists(self):
        listed = {o["name"]: o for o in json.loads(SWAY.swaymsg("-t", "get_outputs", "-r"))}
        done = self.kalivero(800, 600, 32, 75, trace=False, KALIVERO_TRACE="1")
        self.assertEqual((done.returncode, done.stdout), (0, b""))
        facts = trace.split(self, done.stderr, b"")
        read = trace.read_outputs(facts)
        text = "\n".join(facts)
        self.assertEqual(sorted(read), sorted(listed))
        for name, output in listed.items():
            with self.subTest(name=name):
                self.assertEqual(read[name][:2], (True, output["active"]))
                # Headless sway lists no modes over IPC; its heads offer the one shown.
                mode, rect = output["current_mode"], output["rect"]
                self.assertEqual([(w, h, round(hz * 1000)) for w, h, hz in read[name][2]],
                                 [(m["width"], m["height"], m["refresh"])
                                  for m in output["modes"] or [mode]])
                self.assertRegex(text, r'read: output "%s": connected, lit, at %d,%d, .*'
                                 r'shows mode \d+: %dx%d at %.3f Hz' % (
                                     name, rect["x"], rect["y"], mode["width"], mode["height"],
                                     mode["refresh"] / 1000))
        self.assertIn('plan: output "HEADLESS-1": to 800x600 at 75.000 Hz', text)
        self.assertIn('plan: output "HEADLESS-2": its mode kept, to 800,0', text)
        self.assertIn("answer: the compositor: applied, by its word", facts)
        self.assertIn("judged: success", facts)
        self.assertEqual(self.shown("HEADLESS-1")[1], (800, 600, 75000))
        # Without the variable: nothing on success, the one line on a refusal.
        self.assertEqual(self.kalivero(1024, 768, 32, 60, trace=False).stderr, b"")
        values = (1024, 768, 64, 60)
        refused = self.kalivero(*values, trace=False)
        self.assertEqual(refused.stderr.decode(), refusal(values, -2, DEPTH_NOT_SHOWN % 64))
        done = self.kalivero(*values, trace=False, KALIVERO_TRACE="1")
        self.assertEqual(done.returncode, 1)
        trace.split(self, done.stderr, refused.stderr)

    def test_what_cannot_be_sent_is_refused_before_anything_is(self):
        # HEADLESS-1 takes sizes of its own, but none the protocol can't carry.
        before = SWAY.outputs()
        for args, shown, cause in (
                ((2147483648, 600, 32, 60), (2147483648, 600, 32, 60),
                 "HEADLESS-1 offers no 2147483648x600 at 60 Hz"),
                ((800, -1, 32, 60), (800, 4294967295, 32, 60),
                 "HEADLESS-1 offers no 800x4294967295 at 60 Hz"),
                ((800, 600, 32, 2147484), (800, 600, 32, 2147484),
                 "HEADLESS-1 offers no 800x600 at 2147484 Hz"),
                ((800, 600, 12, 60), (800, 600, 12, 60), DEPTH_NOT_SHOWN % 12),
                ((800, 600, 64, 60), (800, 600, 64, 60), DEPTH_NOT_SHOWN % 64)):
            with self.subTest(args=args):
                done = self.kalivero(*args)
                self.assertRefused(done, shown, -2, cause)
                self.assertEqual(requests(done, "create_configuration"), [])
                self.assertEqual(SWAY.outputs(), before)  # and sway still answers

    def test_target_is_the_output_at_the_origin(self):
        SWAY.swaymsg("output HEADLESS-2 pos 0 0; output HEADLESS-1 pos 1024 0")
        self.assertSwitched(self.kalivero(800, 600, 32, 60))
        self.assertEqual(self.shown("HEADLESS-2")[1:3], ((800, 600, 60000), (0, 0, 800, 600)))
        self.assertEqual(self.shown("HEADLESS-1")[1:3], ((1280, 720, 60000), (800, 0, 1280, 720)))

    def test_layout_in_logical_coordinates(self):
        # At scale 2 the first output spans 640x360 of the layout, then 400x300.
        SWAY.swaymsg("output HEADLESS-1 scale 2; output HEADLESS-2 pos 640 0")
        done = self.kalivero(800, 600, 32, 60)
        self.assertSwitched(done)
        self.assertEqual(self.shown("HEADLESS-1")[1:], ((800, 600, 60000), (0, 0, 400, 300), 2.0))
        self.assertEqual(self.shown("HEADLESS-2")[2], (400, 0, 1024, 768))

    def test_fractional_scales_keep_the_neighbour_touching(self):
        # sway lays an output out at its mode over its scale, truncated: 1366 at
        # 1.5 is 910 wide, and 1024 then 682. The neighbour stands where sway
        # ends the target, before and after. sway 1.7 tells the scale only
        # through that width (1024 at 1.25 is 819 wide, at 1.375 744).
        for mode, scale, args, before, after in (
                ("1366x768", 1.5, (1024, 768), 910, 682),
                ("1366x768", 1.25, (1152, 864), 1092, 921),
                ("1366x768", 1.75, (1440, 900), 780, 822),
                ("1366x768", 2, (1024, 768), 683, 512),
                ("1024x768", 1.25, (1280, 720), 819, 1024),
                ("1024x768", 1.375, (800, 600), 744, 581)):
            with self.subTest(mode=mode, scale=scale):
                SWAY.swaymsg(LAYOUT)
                SWAY.swaymsg("output HEADLESS-1 mode %s@60Hz scale %s; output HEADLESS-2 pos %d 0"
                             % (mode, scale, before))
                self.assertEqual(self.shown("HEADLESS-1")[2][2], before)
                self.assertEqual(self.shown("HEADLESS-2")[2][:2], (before, 0))
                self.assertSwitched(self.kalivero(*args, 32, 60))
                target = self.shown("HEADLESS-1")
                self.assertEqual((target[1][:2], target[2][2], target[3]), (args, after, scale))
                self.assertEqual(self.shown("HEADLESS-2")[2][:2], (after, 0))

    def test_layout_of_a_turned_output(self):
        SWAY.swaymsg("output HEADLESS-1 transform 90; output HEADLESS-2 pos 720 0")
        self.assertSwitched(self.kalivero(800, 600, 32, 60))
        self.assertEqual(self.shown("HEADLESS-1")[1:3], ((800, 600, 60000), (0, 0, 600, 800)))
        self.assertEqual(self.shown("HEADLESS-2")[2], (600, 0, 1024, 768))

    def test_without_its_wayland_module_a_named_session_is_refused(self):
        # Missing, the module was last looked for where it is installed; one
        # beside the command that is no library says so itself.
        for name, beside, cause in (
                ("missing", None, r"\S+/kalivero-wayland\.so: cannot open shared object file: "
                                  "No such file or directory"),
                ("no library", b"", r"kalivero-wayland\.so: file too short")):
            with self.subTest(name), tempfile.TemporaryDirectory() as alone:
                command = COMMAND[:-1] + [os.path.join(alone, "kalivero")]
                shutil.copy(COMMAND[-1], command[-1])
                if beside is not None:
                    with open(os.path.join(alone, "kalivero-wayland.so"), "wb") as f:
                        f.write(beside)
                done = subprocess.run(command + ["800", "600", "32", "60"],
                                      env=SWAY.client_env(), capture_output=True, timeout=60)
                self.assertEqual((done.returncode, done.stdout), (1, b""))
                self.assertRegex(cause_of(done.stderr.decode(), (800, 600, 32, 60), -1) or "",
                                 "^the back end can't be loaded: " + re.escape(alone) + "/" +
                                 cause + "$", done.stderr.decode())
                # The trace says whose answer it was, and finds no compositor.
                traced = subprocess.run(command + ["800", "600", "32", "60"],
                                        env=SWAY.client_env(KALIVERO_TRACE="1"),
                                        capture_output=True, timeout=60)
                self.assertIn("\nkalivero trace: kalivero-wayland.so: the session is its own\n",
                              traced.stderr.decode())
        self.assertEqual(self.shown("HEADLESS-1")[1], (1280, 720, 60000))

    def test_session_named_by_an_inherited_socket(self):
        # Under number 90, its digits the two ends of those read.
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.connect(os.path.join(SWAY.runtime, SWAY.socket))
        with connection:
            number = fcntl.fcntl(connection.fileno(), fcntl.F_DUPFD, 90)
            self.addCleanup(os.close, number)
            self.assertEqual(number, 90)
            env = SWAY.client_env(WAYLAND_DISPLAY=None, WAYLAND_SOCKET=str(number))
            done = subprocess.run(COMMAND + ["800", "600", "32", "60"], env=env,
                                  capture_output=True, timeout=60, pass_fds=[number])
        self.assertSwitched(done)
        self.assertEqual(self.shown("HEADLESS-1")[1], (800, 600, 60000))


    def test_an_empty_inherited_socket_names_nothing(self):
        # Beside it, WAYLAND_DISPLAY still names sway: X11 there would be Xwayland.
        self.assertSwitched(run((800, 600, 32, 60), SWAY.client_env(WAYLAND_SOCKET="")))
        self.assertEqual(self.shown("HEADLESS-1")[1], (800, 600, 60000))

    def test_session_named_by_an_absolute_path(self):
        # sway's own, and a link to it of 107 bytes, the longest path a socket
        # address holds with its end.
        longest = tempfile.mkdtemp(dir=SCRATCH.name)
        longest = os.path.join(longest, "w" * (107 - len(longest) - 1))
        os.link(os.path.join(SWAY.runtime, SWAY.socket), longest)
        for path in (os.path.join(SWAY.runtime, SWAY.socket), longest):
            with self.subTest(length=len(path)):
                self.setUp()
                env = SWAY.client_env(WAYLAND_DISPLAY=path, XDG_RUNTIME_DIR=None)
                self.assertSwitched(run((800, 600, 32, 60), env))
                self.assertEqual(self.shown("HEADLESS-1")[1], (800, 600, 60000))
        self.assertEqual(len(longest), 107)


# sway as LAYOUT leaves it, and once HEADLESS-1 shows 800x600 at 60 Hz.
SWAY_BEFORE = {"HEADLESS-1": (True, (1280, 720, 60000), (0, 0, 1280, 720), 1.0),
               "HEADLESS-2": (True, (1024, 768, 60000), (1280, 0, 1024, 768), 1.0)}
SWAY_ASKED = {"HEADLESS-1": (True, (800, 600, 60000), (0, 0, 800, 600), 1.0),
              "HEADLESS-2": (True, (1024, 768, 60000), (800, 0, 1024, 768), 1.0)}
# The answer lost in each way the proxy has, after sway applied.
LOST = [{"drop": "zwlr_output_configuration_v1.succeeded"},
        {"delay": ("zwlr_output_configuration_v1.succeeded", 11)},
        {"error": "zwlr_output_configuration_v1.succeeded"}]


class SwayFaultTest(unittest.TestCase):
    """sway through a proxy that cuts the connection after each message in
    turn, or loses the answer: the command gives 0 with the change shown, or
    -1 with the desktop as it was, as swaymsg tells."""

    def through(self, **faults):
        SWAY.swaymsg(LAYOUT)
        proxy = wayland_proxy.WaylandProxy(os.path.join(SWAY.runtime, SWAY.socket), SWAY.runtime,
                                           **faults)
        try:
            done = run((800, 600, 32, 60), SWAY.client_env(WAYLAND_DISPLAY=proxy.name))
        finally:
            proxy.close()
        return done, SWAY.outputs(), proxy

    def assertTruthful(self, done, shown):
        if done.returncode == 0:
            self.assertEqual((done.stderr, shown), (b"", SWAY_ASKED))
        else:
            self.assertEqual((done.returncode, shown), (1, SWAY_BEFORE))
            self.assertIn(cause_of(done.stderr.decode(), (800, 600, 32, 60), -1), CUT_CAUSES,
                          done.stderr.decode())

    def test_a_cut_after_any_message(self):
        done, shown, proxy = self.through()
        self.assertEqual((done.returncode, shown), (0, SWAY_ASKED))
        self.assertIn("zwlr_output_configuration_v1.apply", proxy.names("->"))
        for k in range(1, len(proxy.messages) + 1):
            with self.subTest(cut_after=k, message=proxy.messages[k - 1]):
                done, shown, _ = self.through(cut_after=k)
                self.assertTruthful(done, shown)

    def test_a_lost_answer_is_read_back(self):
        for faults in LOST:
            with self.subTest(**faults):
                start = time.monotonic()
                done, shown, proxy = self.through(**faults)
                self.assertIn("zwlr_output_configuration_v1.succeeded", proxy.names("<-"))
                self.assertEqual((done.returncode, done.stderr, shown), (0, b"", SWAY_ASKED))
                self.assertLess(time.monotonic() - start, 10.5)


class PhocTest(unittest.TestCase):
    """phoc headless echoes each output's mode back as its one mode, as today's
    wlroots does: a fresh phoc for each test, read back through wlr-randr."""

    def setUp(self):
        xserver.require_in_test(self, "phoc", "wlr-randr")
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.phoc = wayland.Phoc(scratch.name, outputs=2)
        self.addCleanup(self.phoc.stop)
        self.before = self.phoc.outputs()
        # phoc puts its second head first.
        self.assertEqual(self.before, {"HEADLESS-2": ((1280, 720, 60.0), (0, 0), 1.0),
                                       "HEADLESS-1": ((1280, 720, 60.0), (1280, 0), 1.0)})

    def kalivero(self, *args):
        return run(args, self.phoc.client_env(), trace=True)

    def test_a_size_it_did_not_list_and_the_neighbour_follows(self):
        done = self.kalivero(800, 600, 32, 60)
        self.assertEqual((done.returncode, own_text(done)), (0, ""), done.stderr.decode()[-2000:])
        self.assertEqual(requests(done, "set_custom_mode"), ["800, 600, 60000"])
        self.assertEqual(self.phoc.outputs(), {"HEADLESS-2": ((800, 600, 60.0), (0, 0), 1.0),
                                               "HEADLESS-1": ((1280, 720, 60.0), (800, 0), 1.0)})

    def test_the_mode_shown_and_a_refusal_send_nothing(self):
        for args, cause in (((1280, 720, 32, 60), None),
                            ((800, 600, 12, 60), DEPTH_NOT_SHOWN % 12)):
            with self.subTest(args=args):
                done = self.kalivero(*args)
                self.assertEqual(own_text(done), refusal(args, -2, cause) if cause else "")
                self.assertEqual(requests(done, "create_configuration"), [])
                self.assertEqual(self.phoc.outputs(), self.before)


class ChoiceTest(unittest.TestCase):
    """Where no compositor answers, X11 takes the call; where one is there but
    mute, the call fails after the deadline rather than hang or reach X11."""

    @classmethod
    def setUpClass(cls):
        xserver.require("Xvfb")
        cls.scratch = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.scratch.cleanup)
        cls.x = xserver.XServer(["Xvfb", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                                cls.scratch.name)
        cls.addClassCleanup(cls.x.stop)
        cls.runtime = os.path.join(cls.scratch.name, "run")
        os.mkdir(cls.runtime, 0o700)

    def env(self, **extra):
        env = {"PATH": os.environ.get("PATH", ""), "XDG_RUNTIME_DIR": self.runtime,
               "DISPLAY": self.x.display}
        env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        env.update(extra)
        return {k: v for k, v in env.items() if v is not None}

    def test_a_socket_closed_to_its_own_user(self):
        # The caller's own socket, mode 0: the cause names the socket and the
        # uid, with no other owner to blame.
        if os.geteuid() != 0:
            self.skipTest("needs root, to run as another user")
        with tempfile.TemporaryDirectory() as scratch:
            os.chmod(scratch, 0o711)
            runtime = os.path.join(scratch, "run")
            os.mkdir(runtime, 0o700)
            os.chown(runtime, wayland.NOBODY, wayland.NOBODY)
            path = os.path.join(runtime, "closed-0")
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as listener:
                listener.bind(path)
                listener.listen(1)
                os.chown(path, wayland.NOBODY, wayland.NOBODY)
                os.chmod(path, 0)
                args = (1280, 1024, 32, 1)
                done = subprocess.run(
                    wayland.as_user(wayland.NOBODY, COMMAND + [str(a) for a in args]),
                    env=self.env(DISPLAY=None, XDG_RUNTIME_DIR=runtime,
                                 WAYLAND_DISPLAY="closed-0"),
                    capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refusal(args, -1, "permission denied on the Wayland socket "
                                          "%s to uid %d" % (path, wayland.NOBODY))))

    def test_a_socket_out_of_reach_names_whose_it_is_where_that_can_be_told(self):
        # The owner named is the socket's; where the socket can't be looked
        # at, its directory's; where neither can, none.
        if os.geteuid() != 0:
            self.skipTest("needs root, to run as another user")
        other = 1  # neither root nor the caller
        for name, (mode, owner), inner, cause in (
                ("the socket is its user's, its directory root's",
                 (0o711, 0), False, " to uid %d" % wayland.NOBODY),
                ("the directory is another user's, closed",
                 (0o700, other), False,
                 ", which belongs to uid %d, not to uid %d: run as the session's user"
                 % (other, wayland.NOBODY)),
                ("the directory's own directory is closed",
                 (0o700, 0), True, " to uid %d" % wayland.NOBODY)):
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                os.chmod(scratch, 0o711)
                runtime = os.path.join(scratch, "run")
                os.mkdir(runtime)
                directory = os.path.join(runtime, "in") if inner else runtime
                if inner:
                    os.mkdir(directory, 0o755)
                path = os.path.join(directory, "closed-0")
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as listener:
                    listener.bind(path)
                    listener.listen(1)
                    os.chown(path, wayland.NOBODY, wayland.NOBODY)
                    os.chmod(path, 0)
                    os.chown(runtime, owner, owner)
                    os.chmod(runtime, mode)
                    args = (1280, 1024, 32, 1)
                    done = subprocess.run(
                        wayland.as_user(wayland.NOBODY, COMMAND + [str(a) for a in args]),
                        env=self.env(DISPLAY=None, WAYLAND_DISPLAY=path),
                        capture_output=True, timeout=60)
                self.assertEqual((done.returncode, done.stdout, done.stderr.decode()), (
                    1, b"", refusal(args, -1, "permission denied on the Wayland socket " +
                                    path + cause)))

    def test_no_compositor_answering_leaves_it_to_x11(self):
        # Xvfb shows its one mode: X11's answer is success with nothing sent.
        stale = os.path.join(self.runtime, "stale-0")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as left:
            left.bind(stale)
        for name, env in (("none named", {}), ("empty", {"WAYLAND_DISPLAY": ""}),
                          ("no such socket", {"WAYLAND_DISPLAY": "wayland-99"}),
                          ("nobody listening", {"WAYLAND_DISPLAY": "stale-0"}),
                          ("no runtime dir", {"WAYLAND_DISPLAY": "stale-0",
                                              "XDG_RUNTIME_DIR": None}),
                          # 108 bytes: one past what a socket address holds.
                          ("a path too long", {"WAYLAND_DISPLAY": "/" + "w" * 107})):
            with self.subTest(name):
                done = run((1280, 1024, 32, 1), self.env(**env))
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))

    def test_an_inherited_socket_that_is_no_connection_is_refused(self):
        # Refused before libwayland sees it, which would keep the number's low
        # 32 bits and take standard error as its connection, closing it on the
        # way out: then no line at all. X11 is not tried in its place.
        listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listening.bind(os.path.join(self.runtime, "listening-0"))
        listening.listen(1)
        datagram = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        paired, paired_peer = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
        connected, peer = socket.socketpair()
        # A TCP stream connected to itself on the loopback, listening nowhere.
        tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        tcp.bind(("127.0.0.1", 0))
        tcp.connect(tcp.getsockname())
        reader, writer = os.pipe()
        self.addCleanup(listening.close)
        self.addCleanup(datagram.close)
        self.addCleanup(paired.close)
        self.addCleanup(paired_peer.close)
        self.addCleanup(connected.close)
        self.addCleanup(peer.close)
        self.addCleanup(tcp.close)
        for fd in (reader, writer):
            self.addCleanup(os.close, fd)
        for name, number, passed in (
                ("standard input", "0", []), ("standard output", "1", []),
                ("standard error", "2", []), ("2 past 32 bits", "4294967298", []),
                ("past 64 bits", "18446744073709551618", []), ("signed", "+5", []),
                ("not open", "99", []), ("a pipe", str(writer), [writer]),
                ("a listening socket", str(listening.fileno()), [listening.fileno()]),
                ("a datagram socket", str(datagram.fileno()), [datagram.fileno()]),
                ("a TCP connection", str(tcp.fileno()), [tcp.fileno()]),
                ("a connected datagram socket", str(paired.fileno()), [paired.fileno()]),
                # A connection's own number once its low 32 bits are kept.
                ("a connection's number past 32 bits", str(connected.fileno() + 2**32),
                 [connected.fileno()])):
            with self.subTest(name):
                start = time.monotonic()
                done = subprocess.run(COMMAND + ["1280", "1024", "32", "1"],
                                      env=self.env(WAYLAND_SOCKET=number), capture_output=True,
                                      timeout=60, pass_fds=passed)
                self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                                 (1, b"", refusal((1280, 1024, 32, 1), -1,
                                                  "WAYLAND_SOCKET names no connected Unix socket "
                                                  "beyond the standard streams")))
                self.assertLess(time.monotonic() - start, 10.5)
        # Standard error a connected Unix socket, as systemd gives a service
        # for the journal: still the command's own stream, where its line goes.
        journal, given = socket.socketpair()
        self.addCleanup(journal.close)
        with given:
            done = subprocess.run(COMMAND + ["1280", "1024", "32", "1"],
                                  env=self.env(WAYLAND_SOCKET="2"), stdout=subprocess.PIPE,
                                  stderr=given.fileno(), timeout=60)
        journal.settimeout(10)
        written = b"".join(iter(lambda: journal.recv(4096), b""))
        self.assertEqual((done.returncode, done.stdout, written.decode()),
                         (1, b"", refusal((1280, 1024, 32, 1), -1,
                                          "WAYLAND_SOCKET names no connected Unix socket beyond "
                                          "the standard streams")))

    def run_against_bare(self, name, **env):
        """The command against a compositor, at name in the runtime dir, that
        advertises no global and answers the first sync at once."""
        path = os.path.join(self.runtime, name)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as listener:
            listener.bind(path)
            listener.listen(1)
            server = threading.Thread(target=answer_sync_late, args=(listener, 0), daemon=True)
            server.start()
            try:
                return run((1280, 1024, 32, 1), self.env(WAYLAND_DISPLAY=name, **env))
            finally:
                os.unlink(path)

    def test_a_session_bus_over_tcp_is_refused(self):
        # sd-bus would look its host up outside any deadline, then could never
        # authenticate: refused before either.
        done = self.run_against_bare("bare-1", DBUS_SESSION_BUS_ADDRESS=(
            "unix:path=/nonexistent;tcp:host=never.invalid,port=1"))
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refusal((1280, 1024, 32, 1), -1,
                                          "the session bus is reached over TCP, where it can't "
                                          "tell who connects")))

    def test_with_no_x_display_either_nothing_is_reachable(self):
        for name, env, cause in (
                ("none named", {}, NOTHING_FOUND % (os.geteuid(), self.runtime)),
                ("empty", {"WAYLAND_DISPLAY": ""}, NOTHING_FOUND % (os.geteuid(), self.runtime)),
                ("none named, a runtime dir that is not there",
                 {"XDG_RUNTIME_DIR": self.runtime + "/gone"},
                 NOTHING_FOUND % (os.geteuid(), self.runtime + "/gone")),
                ("no such socket", {"WAYLAND_DISPLAY": "wayland-99"},
                 "no Wayland compositor answers where one is named, and no X display is named"),
                # A whole path needs no runtime dir.
                ("no such path, no runtime dir", {"WAYLAND_DISPLAY": "/nonexistent/wayland-99",
                                                  "XDG_RUNTIME_DIR": None},
                 "no Wayland compositor answers where one is named, and no X display is named")):
            with self.subTest(name):
                done = run((1280, 1024, 32, 1), self.env(DISPLAY=None, **env))
                self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                                 (1, b"", refusal((1280, 1024, 32, 1), -1, cause)))

    def test_compositor_without_output_management_nor_gnome_bus(self):
        # There X11 would be Xwayland: it is not tried. The compositor may be
        # mutter, whose bus is out of reach, or one with no output management
        # at all: the cause says both.
        done = self.run_against_bare("bare-0")
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refusal((1280, 1024, 32, 1), -1,
                                          "the compositor offers no output management, and the "
                                          "session bus can't be reached")))

    def test_compositor_that_never_answers_fails_at_the_deadline(self):
        def takes_and_never_reads(listener):
            listener.listen(1)

        def accepts_nothing_more(listener):
            # Its backlog full, a connect would block until it accepted one.
            listener.listen(0)
            waiting = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            waiting.setblocking(False)
            waiting.connect(listener.getsockname())
            return waiting

        for name, mute, awaited in (
                ("it takes the connection, never reads it", takes_and_never_reads,
                 "the compositor's outputs"),
                ("its backlog is full", accepts_nothing_more,
                 "the compositor to accept the connection")):
            with self.subTest(name), socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as listener:
                path = os.path.join(self.runtime, "mute-0")
                listener.bind(path)
                held = mute(listener)
                try:
                    start = time.monotonic()
                    used = resource.getrusage(resource.RUSAGE_CHILDREN)
                    done = run((1280, 1024, 32, 1), self.env(WAYLAND_DISPLAY="mute-0"))
                    elapsed = time.monotonic() - start
                    after = resource.getrusage(resource.RUSAGE_CHILDREN)
                finally:
                    if held:
                        held.close()
                    os.unlink(path)
                self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                                 (1, b"", refusal((1280, 1024, 32, 1), -1,
                                                  "the deadline passed waiting for " + awaited)))
                self.assertTrue(9.5 < elapsed < 12, elapsed)
                # The wait sleeps: a full backlog is tried again every 10 ms, in
                # 0.1 s of CPU time natively; the bound leaves room for qemu-user.
                cpu = (after.ru_utime + after.ru_stime) - (used.ru_utime + used.ru_stime)
                self.assertLess(cpu, 2.0)

    def test_one_deadline_for_the_whole_run(self):
        # A compositor with no output protocol answers its globals after 6 s;
        # GNOME's bus then takes the connection and never answers: the run
        # still ends 10 s after it started, not 10 s after the globals.
        path = os.path.join(self.runtime, "slow-0")
        bus_path = os.path.join(self.runtime, "silent-bus")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as listener, \
                socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as bus:
            listener.bind(path)
            listener.listen(1)
            bus.bind(bus_path)
            bus.listen(1)
            server = threading.Thread(target=answer_sync_late, args=(listener, 6), daemon=True)
            server.start()
            try:
                start = time.monotonic()
                done = run((1280, 1024, 32, 1), self.env(
                    WAYLAND_DISPLAY="slow-0", DBUS_SESSION_BUS_ADDRESS="unix:path=" + bus_path))
                elapsed = time.monotonic() - start
            finally:
                os.unlink(path)
                os.unlink(bus_path)
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refusal((1280, 1024, 32, 1), -1,
                                          "the deadline passed waiting for the session bus")))
        self.assertTrue(9.5 < elapsed < 12, elapsed)


def answer_sync_late(listener, delay):
    """A Wayland compositor that advertises no global and answers the client's
    first wl_display.sync after delay seconds, on one connection."""
    connection, _ = listener.accept()
    with connection:
        received = b""
        while True:
            data = connection.recv(4096)
            if not data:
                return
            received += data
            while len(received) >= 8:
                sender, word = struct.unpack("<II", received[:8])
                size, opcode = word >> 16, word & 0xFFFF
                if size < 8 or len(received) < size:
                    break
                message, received = received[:size], received[size:]
                if sender == 1 and opcode == 0:  # wl_display.sync(callback)
                    callback = struct.unpack("<I", message[8:12])[0]
                    time.sleep(delay)
                    # wl_callback.done(0), then wl_display.delete_id(callback)
                    connection.sendall(struct.pack("<III", callback, 12 << 16, 0) +
                                       struct.pack("<III", 1, 12 << 16 | 1, callback))


class StandInTest(unittest.TestCase):
    """What this machine's sway never does, from a stand-in compositor that
    writes down every request it takes: a mode withdrawn while it is read, an
    output lost between a reading and its configuration, an older wl_output,
    virtual heads as newer wlroots and phoc list them, and DRM-like heads with
    one mode. A head reported disabled is read on its wl_output too: in the
    heads' round trip where the output manager is older than version 3,
    one round trip later elsewhere."""

    def run_against(self, scenario, request):
        return wayland.run_stand_in(FAKE, scenario, "fake-wlr",
                                    COMMAND + [str(a) for a in request])

    def test_a_withdrawn_mode_is_never_set(self):
        # OUT-0 lists 800x600 (shown), 1024x768 (withdrawn at once), 640x480.
        done, taken = self.run_against("withdrawn", (1024, 768, 32, 60))
        self.assertEqual((done.returncode, done.stderr.decode()),
                         (1, refusal((1024, 768, 32, 60), -2, "OUT-0 offers no 1024x768 at 60 Hz; nearest: 800x600 at 60 Hz")))
        self.assertEqual(taken, [])
        done, taken = self.run_against("withdrawn", (640, 480, 32, 60))
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(taken, ["create_configuration 1", "enable_head OUT-0",
                                 "set_mode OUT-0 640x480@60000", "set_position OUT-0 0 0",
                                 "apply"])

    def test_an_output_lost_meanwhile_is_read_again(self):
        # OUT-1, right of OUT-0, is unplugged as the first configuration
        # arrives, which is cancelled: the second lists OUT-0 alone.
        done, taken = self.run_against("unplugged", (1024, 768, 32, 60))
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(taken, [
            "create_configuration 1", "enable_head OUT-0", "set_mode OUT-0 1024x768@60000",
            "set_position OUT-0 0 0", "enable_head OUT-1", "set_mode OUT-1 1024x768@60000",
            "set_position OUT-1 1024 0", "apply",
            "create_configuration 2", "enable_head OUT-0", "set_mode OUT-0 1024x768@60000",
            "set_position OUT-0 0 0", "apply"])

    def test_the_output_manager_gone_before_the_second_try(self):
        # The first configuration is cancelled as the manager's global goes:
        # there is nothing to try again with.
        done, taken = self.run_against("manager-gone", (1024, 768, 32, 60))
        self.assertEqual((done.returncode, done.stderr.decode()),
                         (1, refusal((1024, 768, 32, 60), -1,
                                     "the compositor offers no output management")))
        self.assertEqual(taken[-1], "apply")
        self.assertEqual(taken.count("create_configuration 1"), 1)

    def test_a_disabled_head_shown_by_an_older_wl_output(self):
        # As sway reports headless heads, disabled; its wl_output (version 3)
        # names itself only through its xdg_output. It is shown: never disabled.
        # The xdg_output manager is bound at the version our listeners take,
        # also where the compositor offers a later one. Below the output
        # manager's version 3, as sway 1.7 offers it, the wl_outputs are bound
        # before the manager and read with its heads: the globals' sync is the
        # only one. From version 3 on they are bound once a head is reported
        # disabled, and read in a round trip of their own. The wl_output is
        # bound at the version offered up to 4, and released; one that names
        # itself needs no xdg_output, and its geometry places it (at 200,0).
        # The output manager is bound at 2, whatever is offered. A
        # physical size beside its one mode, which tells no size, lists no
        # mode of its own either.
        first = ["zxdg_output_manager_v1", "wl_output", "zwlr_output_manager_v1"]
        later = ["zwlr_output_manager_v1", "zxdg_output_manager_v1", "wl_output"]
        for scenario, bound, syncs, version, x in (
                ("headless-v3", first, 1, "3", 0), ("headless-newer-xdg", first, 1, "3", 0),
                ("headless-physical", first, 1, "3", 0),
                ("headless-newer-manager", later, 2, "3", 0),
                ("headless-manager-v3", later, 2, "3", 0),
                ("headless-newer-output", first, 1, "4", 0),
                ("headless-alone", ["wl_output", "zwlr_output_manager_v1"], 1, "4", 200)):
            with self.subTest(scenario):
                done, taken = wayland.run_stand_in(
                    FAKE, scenario, "fake-wlr",
                    ["env", "WAYLAND_DEBUG=client"] + COMMAND + ["1024", "768", "32", "60"])
                self.assertEqual((done.returncode, own_text(done)), (0, ""))
                xdg = "zxdg_output_manager_v1" in bound
                self.assertEqual(taken, ["bind zxdg_output_manager_v1"] * xdg + [
                    "bind wl_output HEADLESS-1", "create_configuration 1",
                    "enable_head HEADLESS-1", "set_custom_mode HEADLESS-1 1024x768@60000",
                    "set_position HEADLESS-1 %d 0" % x, "apply"])
                text = done.stderr.decode()
                self.assertEqual(re.findall(r'\.bind\(\d+, "(\w+)", \d+,', text), bound)
                self.assertEqual(len(requests(done, "sync")), syncs)
                self.assertEqual(re.findall(r'\.bind\(\d+, "zxdg_output_manager_v1", (\d+),',
                                            text), ["3"] * xdg)
                self.assertEqual(re.findall(r'\.bind\(\d+, "zwlr_output_manager_v1", (\d+),',
                                            text), ["2"])
                self.assertEqual(re.findall(r'\.bind\(\d+, "wl_output", (\d+),', text), [version])
                self.assertEqual(len(re.findall(r" -> wl_output@\d+\.release\(\)", text)), 1)

    def test_headless_outputs_are_placed_by_their_xdg_outputs(self):
        # Their wl_outputs say 0,0, as wlroots' do, also after the change,
        # when each tells its geometry after its xdg_output's position.
        done, taken = wayland.run_stand_in(FAKE, "headless-pair", "fake-wlr", [
            "env", "KALIVERO_TRACE=1"] + COMMAND + ["1024", "768", "32", "60"])
        self.assertEqual((done.returncode, done.stdout), (0, b""))
        facts = trace.split(self, done.stderr, b"")
        self.assertEqual(taken[3:], [
            "create_configuration 1", "enable_head HEADLESS-1",
            "set_custom_mode HEADLESS-1 1024x768@60000", "set_position HEADLESS-1 0 0",
            "enable_head HEADLESS-2", "set_mode HEADLESS-2 800x600@60000",
            "set_position HEADLESS-2 1024 0", "apply"])
        self.assertEqual(re.findall(r'^received with the answer: output "(.*)": connected, lit, '
                                    r'at (\d+,\d+), 0 quarter turns, scale 1,',
                                    "\n".join(facts), re.MULTILINE),
                         [("HEADLESS-1", "0,0"), ("HEADLESS-2", "1024,0")])

    def test_what_a_head_leaves_untold(self):
        # OUT-0 tells no position, transform nor scale: at 0,0, unturned, at
        # scale 1; a mode of it no size: 0x0, another no rate. OUT-1 never
        # says it is enabled: its wl_output is read. A wl_output that never
        # tells its scale, with no xdg_output to give its size in the layout,
        # is at scale 1, where its geometry says; one that tells nothing but
        # its name shows a mode of no size nor rate at 0,0.
        for scenario, facts, bound in (
                ("untold", ['read: output "OUT-0": connected, lit, at 0,0, 0 quarter turns, '
                            'scale 1, shows mode 0: 800x600 at 60.000 Hz, preferred, '
                            'modes listed: 3',
                            'read: output "OUT-0" mode 1: 0x0 at 60.000 Hz',
                            'read: output "OUT-0" mode 2: 640x480 at no rate it tells'],
                 ["bind zxdg_output_manager_v1", "bind wl_output OUT-0",
                  "bind wl_output OUT-1"]),
                ("headless-alone", ['read: output "HEADLESS-1": connected, lit, at 200,0, '
                                    '0 quarter turns, scale 1, shows mode 0: 800x600 at '
                                    '60.000 Hz, modes listed: 1, takes modes made to measure'],
                 ["bind wl_output HEADLESS-1"]),
                ("headless-silent", ['read: output "HEADLESS-1": connected, lit, at 0,0, '
                                     '0 quarter turns, scale 1, shows mode 0: 0x0 at no rate '
                                     'it tells, modes listed: 1, takes modes made to measure'],
                 ["bind wl_output HEADLESS-1"])):
            with self.subTest(scenario):
                done, taken = wayland.run_stand_in(
                    FAKE, scenario, "fake-wlr",
                    ["env", "KALIVERO_TRACE=1"] + COMMAND + ["1024", "768", "12", "60"])
                read = trace.split(self, done.stderr, refusal((1024, 768, 12, 60), -2,
                                                              DEPTH_NOT_SHOWN % 12).encode())
                for fact in facts:
                    self.assertIn(fact, read)
                self.assertEqual(taken, bound)
        # OUT-0's wl_output says it is turned; enabled, its head's own
        # transform (none) is what goes back.
        done, taken = self.run_against("untold", (640, 480, 32, 60))
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(taken, ["bind zxdg_output_manager_v1", "bind wl_output OUT-0",
                                 "bind wl_output OUT-1", "create_configuration 1",
                                 "enable_head OUT-0", "set_mode OUT-0 640x480@0",
                                 "set_position OUT-0 0 0", "enable_head OUT-1",
                                 "set_mode OUT-1 1024x768@60000", "set_position OUT-1 640 0",
                                 "apply"])

    def test_a_compositor_gone_as_it_applies(self):
        # It exits before it answers: the connection broke, and no new one
        # can be made to read what it showed.
        done, taken = wayland.run_stand_in(FAKE, "dies", "fake-wlr", [
            "env", "KALIVERO_TRACE=1"] + COMMAND + ["1024", "768", "32", "60"])
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        facts = trace.split(self, done.stderr,
                            refusal((1024, 768, 32, 60), -1, CUT_CAUSES[1]).encode())
        self.assertIn("read again: " + CUT_CAUSES[0], facts)
        self.assertEqual(taken[-1], "apply")

    def test_a_head_echoing_its_custom_mode_takes_any_size(self):
        # HEADLESS-1 (1280x720, refresh 60000, as phoc) and on its right
        # HEADLESS-2 (1024x768, no refresh event, as sway 1.10) each list only
        # the mode they show: unmarked, with no physical size. Both are
        # enabled, so no wl_output is bound.
        neighbour = ["enable_head HEADLESS-2", "set_mode HEADLESS-2 1024x768@0"]
        for request, sent in (
                ((800, 600, 32, 60), ["set_custom_mode HEADLESS-1 800x600@60000",
                                      "set_position HEADLESS-1 0 0"] + neighbour +
                 ["set_position HEADLESS-2 800 0"]),
                ((1280, 720, 32, 75), ["set_custom_mode HEADLESS-1 1280x720@75000",
                                       "set_position HEADLESS-1 0 0"] + neighbour +
                 ["set_position HEADLESS-2 1280 0"]),
                ((640, 480, 32, 1), ["set_custom_mode HEADLESS-1 640x480@60000",
                                     "set_position HEADLESS-1 0 0"] + neighbour +
                 ["set_position HEADLESS-2 640 0"]),
                ((1280, 720, 32, 60), None),  # already shown
                ((1280, 720, 16, 1), None)):
            with self.subTest(request=request):
                done, taken = self.run_against("echoed", request)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
                expected = [] if sent is None else (
                    ["create_configuration 1", "enable_head HEADLESS-1"] + sent + ["apply"])
                self.assertEqual(taken, expected)

    def test_a_disabled_head_that_tells_a_mode_is_dark(self):
        # OUT-1 says it is disabled, yet tells its current mode; it has no
        # wl_output to show it: dark, and kept so.
        done, taken = wayland.run_stand_in(
            FAKE, "dark-told", "fake-wlr",
            ["env", "KALIVERO_TRACE=1"] + COMMAND + ["1024", "768", "32", "60"])
        facts = trace.split(self, done.stderr, b"")
        self.assertIn('read: output "OUT-1": connected, dark, at 0,0, 0 quarter turns, scale 1, '
                      'shows mode 1: 1024x768 at 60.000 Hz, modes listed: 3', facts)
        self.assertEqual(taken, ["bind zxdg_output_manager_v1", "bind wl_output OUT-0",
                                 "create_configuration 1", "enable_head OUT-0",
                                 "set_mode OUT-0 1024x768@60000", "set_position OUT-0 0 0",
                                 "disable_head OUT-1", "apply"])

    def test_a_head_removed_before_the_first_reading_is_done_is_left_out(self):
        done, taken = self.run_against("removed-early", (1024, 768, 32, 60))
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(taken, ["create_configuration 1", "enable_head OUT-0",
                                 "set_mode OUT-0 1024x768@60000", "set_position OUT-0 0 0",
                                 "apply"])

    def test_a_head_past_the_bound_of_modes(self):
        # Or a head past the bound of outputs; neither is read (no output
        # traced). Or a head past the bound of modes once the change is
        # applied, which is not believed.
        too_large = "the desktop has over 64 outputs, or an output over 1024 modes"
        changed = ["create_configuration 1", "enable_head OUT-0", "set_mode OUT-0 1024x768@60000",
                   "set_position OUT-0 0 0", "enable_head OUT-1",
                   "set_mode OUT-1 1024x768@60000", "set_position OUT-1 1024 0", "apply"]
        for scenario, sent in (("too-many-modes", []), ("too-many-heads", []),
                               ("crowded-later", changed)):
            with self.subTest(scenario):
                done, taken = wayland.run_stand_in(
                    FAKE, scenario, "fake-wlr",
                    ["env", "KALIVERO_TRACE=1"] + COMMAND + ["1024", "768", "32", "60"])
                self.assertEqual((done.returncode, done.stdout), (1, b""))
                facts = trace.split(self, done.stderr,
                                    refusal((1024, 768, 32, 60), -1, too_large).encode())
                if not sent:
                    self.assertEqual([f for f in facts if f.startswith("read")],
                                     ["read: " + too_large])
                self.assertEqual(taken, sent)

    def test_a_flood_of_events_ends_by_the_deadline(self):
        # One head, 2048 modes, then 1024 events a millisecond, and never a done:
        # a refusal past the bound of modes, at the deadline at the latest; or
        # sooner, where the command reads slower than the flood comes and the
        # stand-in's libwayland lets the connection go.
        start = time.monotonic()
        done, taken = self.run_against("flood", (1024, 768, 32, 60))
        elapsed = time.monotonic() - start
        self.assertEqual((done.returncode, done.stdout, taken), (1, b"", ["flood"]))
        self.assertIn(cause_of(done.stderr.decode(), (1024, 768, 32, 60), -1),
                      ("the desktop has over 64 outputs, or an output over 1024 modes",
                       "the connection broke waiting for the compositor's outputs",
                       "the deadline passed waiting for the compositor's outputs"),
                      done.stderr.decode())
        self.assertLess(elapsed, 12)

    def test_events_without_end_are_cut_at_the_deadline(self):
        # A few events a millisecond, which the command keeps up with, and never
        # a done: only the wait's own deadline ends it.
        start = time.monotonic()
        done, taken = self.run_against("endless", (1024, 768, 32, 60))
        elapsed = time.monotonic() - start
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode(), taken),
                         (1, b"", refusal((1024, 768, 32, 60), -1, "the deadline passed waiting "
                                          "for the compositor's outputs"), ["endless"]))
        self.assertTrue(9.5 < elapsed < (12 if SLOW else 10.5), elapsed)

    def test_globals_past_the_bound_send_nothing(self):
        done, taken = self.run_against("many-globals", (1024, 768, 32, 60))
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode(), taken),
                         (1, b"", refusal((1024, 768, 32, 60), -1,
                                          "the desktop has over 64 outputs, or an output over "
                                          "1024 modes"), []))

    def test_a_head_named_in_raw_c1_bytes_is_shown_clean(self):
        # 0x9b is CSI, 0x9d OSC, 0x85 NEL to a terminal in 8-bit mode; as bytes
        # that are not UTF-8 each becomes "?".
        done, taken = self.run_against("raw-name", (999, 777, 32, 60))
        self.assertEqual((done.returncode, done.stdout, done.stderr, taken),
                         (1, b"", refusal((999, 777, 32, 60), -2,
                                          "OUT?2J?0;x?? offers no 999x777 at 60 Hz; "
                                          "nearest: 1024x768 at 60 Hz").encode(), []))

    def test_a_head_named_in_raw_c1_bytes_is_traced_clean(self):
        done, _ = wayland.run_stand_in(FAKE, "raw-name", "fake-wlr", [
            "env", "KALIVERO_TRACE=1"] + COMMAND + ["999", "777", "32", "60"])
        facts = trace.split(self, done.stderr, refusal(
            (999, 777, 32, 60), -2,
            "OUT?2J?0;x?? offers no 999x777 at 60 Hz; nearest: 1024x768 at 60 Hz").encode())
        self.assertIn("OUT?2J?0;x??", trace.read_outputs(facts))

    def test_a_half_applied_failure_is_set_back(self):
        # OUT-1 moves first, then OUT-0's new mode fails: the earlier
        # configuration is sent once.
        done, taken = self.run_against("half-failed", (1024, 768, 32, 60))
        self.assertEqual((done.returncode, done.stderr.decode()),
                         (1, refusal((1024, 768, 32, 60), -1, REFUSED_BY_COMPOSITOR)))
        self.assertEqual(shows(taken), [WLR_BEFORE.replace("800,0", "1024,0"), WLR_BEFORE])
        self.assertEqual(taken.count("apply"), 2)

    def test_a_failure_after_all_was_applied_is_set_back(self):
        # Every head takes the change, then the compositor answers failed.
        done, taken = self.run_against("fails-after-all", (1024, 768, 32, 60))
        self.assertEqual((done.returncode, done.stderr.decode()),
                         (1, refusal((1024, 768, 32, 60), -1, REFUSED_BY_COMPOSITOR)))
        self.assertEqual(shows(taken), [WLR_ASKED, WLR_BEFORE])
        self.assertEqual(taken.count("apply"), 2)

    def test_succeeded_is_believed_once_it_shows(self):
        # As other compositors' code answers: (scenario, request, cause or
        # None for a success, what it shows after each configuration).
        asked = (1024, 768, 32, 60)
        answered = "the compositor answered succeeded, but "
        single = "shows HEADLESS-1 1280x720@60000 0,0"
        cases = [
            ("nothing changed", "unchanged", asked, answered + "OUT-0 shows 800x600 at 60 Hz",
             [WLR_BEFORE]),
            # Neither as before nor as asked: set back once.
            ("another mode taken", "another-mode", asked,
             answered + "OUT-0 shows 640x480 at 60 Hz",
             [WLR_ASKED.replace("1024x768@60000 0,0", "640x480@60000 0,0"), WLR_BEFORE]),
            ("the new state after the answer, with no done", "late", asked, None, [WLR_ASKED]),
            ("the new state from an idle callback", "idle", asked, None, [WLR_ASKED]),
            ("the new state told only to a new reading", "never", asked, None, [WLR_ASKED]),
            ("a custom rate snapped to the listed one", "snapped", (1280, 720, 32, 75),
             answered + "HEADLESS-1 shows 1280x720 at 60 Hz", [single]),
            ("a custom size it lists no mode of: failed, rolled back", "snapped",
             (800, 600, 32, 60), REFUSED_BY_COMPOSITOR, [single]),
        ]
        for name, scenario, request, cause, shown in cases:
            with self.subTest(name):
                done, taken = self.run_against(scenario, request)
                expected = (0, "") if cause is None else (1, refusal(request, -1, cause))
                self.assertEqual((done.returncode, done.stderr.decode()), expected)
                self.assertEqual(shows(taken), shown)
                self.assertEqual(taken.count("apply"), len(shown))

    def test_a_cut_after_any_message_or_a_lost_answer(self):
        wayland.check_cuts_and_lost_answers(self, self.through, (1024, 768, 32, 60),
                                            "zwlr_output_configuration_v1.succeeded", WLR_BEFORE,
                                            WLR_ASKED)

    def through(self, faults):
        return wayland.run_stand_in_through(FAKE, "applies", "fake-wlr",
                                            COMMAND + ["1024", "768", "32", "60"], faults)

    def test_a_drm_like_head_refuses_what_it_does_not_list(self):
        # 1152x864 is nearer 1280x720 than 1024x768 in area; each at 60 Hz.
        for scenario, head, nearest in (
                ("preferred-among-others", "DP-1", "1024x768"),  # 800x600 shown, 1024x768 preferred
                ("others", "DP-1", "1024x768"),                  # 800x600 shown, two more unmarked
                ("one-preferred", "eDP-1", "1280x720"),          # 1280x720 alone, preferred
                ("physical-size", "HDMI-A-1", "1280x720"),       # 1280x720 alone, 600x340 mm
                ("tiny", "OUT-0", "1x1")):                       # 1x1 alone, 600x340 mm
            with self.subTest(scenario=scenario):
                done, taken = self.run_against(scenario, (1152, 864, 32, 60))
                self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                                 (1, b"", refusal((1152, 864, 32, 60), -2,
                                                  head + " offers no 1152x864 at 60 Hz; nearest: " +
                                                  nearest + " at 60 Hz")))
                self.assertEqual(taken, [])


# The "applies" stand-in as it starts, and once OUT-0 shows 1024x768.
WLR_BEFORE = "shows OUT-0 800x600@60000 0,0 OUT-1 1024x768@60000 800,0"
WLR_ASKED = "shows OUT-0 1024x768@60000 0,0 OUT-1 1024x768@60000 1024,0"



class XwaylandTest(unittest.TestCase):
    """sway with Xwayland: its X display changes no real screen."""

    @classmethod
    def setUpClass(cls):
        xserver.require("sway", "swaymsg", "setpriv", "Xwayland", "xhost")
        cls.scratch = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.scratch.cleanup)
        cls.sway = wayland.Sway(cls.scratch.name, xwayland=True)
        cls.addClassCleanup(cls.sway.stop)

    def setUp(self):
        self.sway.swaymsg("output HEADLESS-1 mode 1280x720@60Hz")

    def test_xwayland_alone_is_refused(self):
        done = run((800, 600, 32, 60), self.sway.client_env(WAYLAND_DISPLAY=None,
                                                            DISPLAY=self.sway.xdisplay))
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refusal((800, 600, 32, 60), -1,
                                          "the X server is Xwayland, whose modes change no "
                                          "screen: name the Wayland session in "
                                          "WAYLAND_DISPLAY")))
        self.assertEqual(self.sway.outputs()["HEADLESS-1"][1], (1280, 720, 60000))

    def test_with_the_compositor_named_it_changes(self):
        done = run((800, 600, 32, 60), self.sway.client_env(DISPLAY=self.sway.xdisplay))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertEqual(self.sway.outputs()["HEADLESS-1"][1], (800, 600, 60000))


class FoundSessionTest(unittest.TestCase):
    """Nothing named, as an ssh loop, a cron job or a systemd unit runs the
    command: the caller's own compositor is found in its runtime dir. sway
    runs as nobody, so the command runs as nobody too, with HOME and PATH and
    at most XDG_RUNTIME_DIR; a second sway makes two sessions."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.scratch.cleanup)
        os.chmod(cls.scratch.name, 0o755)
        cls.other = wayland.Sway(os.path.join(cls.scratch.name, "other"))
        cls.addClassCleanup(cls.other.stop)
        cls.uid = wayland.NOBODY if os.geteuid() == 0 else os.geteuid()
        cls.home = os.path.join(cls.scratch.name, "home")
        os.mkdir(cls.home)
        os.chown(cls.home, cls.uid, cls.uid)

    def setUp(self):
        SWAY.swaymsg(LAYOUT)
        self.other.swaymsg("output HEADLESS-1 mode 1280x720@60Hz")
        self.dir = tempfile.mkdtemp(dir=self.scratch.name)
        os.chmod(self.dir, 0o755)

    def runtime(self, owner=None, **sockets):
        self.made = getattr(self, "made", 0) + 1
        return wayland.joint_runtime(os.path.join(self.dir, "run-%d" % self.made),
                                     self.uid if owner is None else owner, sockets)

    def kalivero(self, env, *args, uid=None):
        argv = wayland.as_user(self.uid if uid is None else uid,
                               COMMAND + [str(a) for a in (args or (800, 600, 32, 60))])
        return subprocess.run(argv, env=env, capture_output=True, timeout=60)

    def assertShown(self, sway, mode):
        self.assertEqual(sway.outputs()["HEADLESS-1"][1], mode)

    def test_the_one_session_in_a_bare_environment(self):
        run_dir = self.runtime(**{"wayland-1": os.path.join(SWAY.runtime, SWAY.socket)})
        done = self.kalivero(wayland.bare_env(self.home, run_dir))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertShown(SWAY, (800, 600, 60000))

    def test_two_sessions_are_named_and_neither_changes(self):
        run_dir = self.runtime(**{"wayland-1": os.path.join(SWAY.runtime, SWAY.socket),
                                  "wayland-0": os.path.join(self.other.runtime, self.other.socket)})
        done = self.kalivero(wayland.bare_env(self.home, run_dir))
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refusal((800, 600, 32, 60), -1,
                                          "2 Wayland compositors run for this user, wayland-0 and "
                                          "wayland-1: name one in WAYLAND_DISPLAY")))
        self.assertShown(SWAY, (1280, 720, 60000))
        self.assertShown(self.other, (1280, 720, 60000))
        # Named, the one given is changed, as before.
        env = dict(wayland.bare_env(self.home, run_dir), WAYLAND_DISPLAY="wayland-0")
        self.assertEqual(self.kalivero(env).returncode, 0)
        self.assertShown(self.other, (800, 600, 60000))
        self.assertShown(SWAY, (1280, 720, 60000))

    def test_a_dead_and_a_mute_socket_beside_the_live_one(self):
        # wayland-0 is left by a compositor that died, wayland-2 takes the
        # connection and never answers; a lock, a plain file and a symbolic link
        # (here to the live one's socket) are no sockets, and a lock's name is no
        # session's, even on a live compositor's socket.
        run_dir = self.runtime(**{"wayland-1": os.path.join(SWAY.runtime, SWAY.socket),
                                  "wayland-0.lock": os.path.join(self.other.runtime,
                                                                 self.other.socket)})
        wayland.dead_socket(os.path.join(run_dir, "wayland-0"))
        os.symlink(os.path.join(SWAY.runtime, SWAY.socket), os.path.join(run_dir, "wayland-3"))
        open(os.path.join(run_dir, "wayland-1.lock"), "w").close()
        open(os.path.join(run_dir, "wayland-9"), "w").close()
        mute = wayland.MuteSockets([os.path.join(run_dir, "wayland-2")], self.uid)
        try:
            done = self.kalivero(wayland.bare_env(self.home, run_dir))
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
            self.assertShown(SWAY, (800, 600, 60000))
            os.unlink(os.path.join(run_dir, "wayland-1"))
            done = self.kalivero(wayland.bare_env(self.home, run_dir))
        finally:
            mute.stop()
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refusal((800, 600, 32, 60), -1, NOTHING_FOUND %
                                          (self.uid, run_dir))))

    def test_no_socket_is_tried_past_the_deadline(self):
        # Ten sockets that take the connection and never answer spend the
        # run's deadline, a probe's bound each: the next one is never connected.
        run_dir = self.runtime()
        names = ["wayland-%d" % i for i in range(10)] + ["wayland-x"]
        mute = wayland.MuteSockets([os.path.join(run_dir, name) for name in names], self.uid)
        try:
            start = time.monotonic()
            done = self.kalivero(wayland.bare_env(self.home, run_dir))
            elapsed = time.monotonic() - start
        finally:
            taken = mute.stop()
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refusal((800, 600, 32, 60), -1, NOTHING_FOUND %
                                          (self.uid, run_dir))))
        self.assertTrue(9.5 < elapsed < 12, elapsed)
        self.assertEqual(dict(zip(names, taken)), dict.fromkeys(names[:-1], 1) | {"wayland-x": 0})

    def test_another_users_compositor_does_not_count(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to run as a user other than sway's")
        run_dir = self.runtime(owner=0, **{"wayland-1": os.path.join(SWAY.runtime, SWAY.socket)})
        done = self.kalivero(wayland.bare_env("/root", run_dir), uid=0)
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refusal((800, 600, 32, 60), -1, NOTHING_FOUND % (0, run_dir))))
        self.assertShown(SWAY, (1280, 720, 60000))

    def in_own_run_user(self, mode, env, as_file=False):
        """The command as nobody, in a mount namespace of its own whose
        /run/user is a tmpfs holding /run/user/UID, the joint runtime dir with
        that mode (or, as_file, a file of nobody's with that mode): the
        machine's /run is never touched."""
        run_dir = self.runtime(**{"wayland-1": os.path.join(SWAY.runtime, SWAY.socket)})
        os.chmod(run_dir, mode)
        base = "/run/user" if os.path.isdir("/run/user") else "/run"
        own = "/run/user/%d" % self.uid
        script = 'set -e; mount -t tmpfs -o mode=0755 kalivero "%s"; ' % base
        if as_file:
            script += ('mkdir -p /run/user; : > "%s"; chown %d "%s"; chmod %o "%s"; exec "$@"'
                       % (own, self.uid, own, mode, own))
        else:
            script += 'mkdir -p "%s"; mount --bind "%s" "%s"; exec "$@"' % (own, run_dir, own)
        argv = ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c", script,
                "sh"] + wayland.as_user(self.uid, COMMAND + ["800", "600", "32", "60"])
        return subprocess.run(argv, env=env, capture_output=True, timeout=60)

    def test_no_runtime_dir_set_the_users_own_under_run_user(self):
        if os.geteuid() != 0 or subprocess.run(["unshare", "--mount", "true"]).returncode != 0:
            self.skipTest("needs a mount namespace of its own (unshare as root)")
        done = self.in_own_run_user(0o700, wayland.bare_env(self.home))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertShown(SWAY, (800, 600, 60000))
        SWAY.swaymsg(LAYOUT)
        # Open to others, if only to enter it, it is no user's own; nor is a
        # file, even of mode 0700.
        for mode, as_file in ((0o755, False), (0o701, False), (0o700, True)):
            with self.subTest(mode=oct(mode), as_file=as_file):
                done = self.in_own_run_user(mode, wayland.bare_env(self.home), as_file)
                self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                                 (1, b"", refusal((800, 600, 32, 60), -1, NO_RUNTIME_DIR %
                                                  (self.uid, self.uid))))
                self.assertShown(SWAY, (1280, 720, 60000))

    def test_a_relative_name_without_a_runtime_dir(self):
        env = dict(wayland.bare_env(self.home), WAYLAND_DISPLAY="wayland-1")
        done = self.kalivero(env)
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", refusal((800, 600, 32, 60), -1,
                                          "WAYLAND_DISPLAY names wayland-1 but XDG_RUNTIME_DIR, "
                                          "where it would be, is unset: set XDG_RUNTIME_DIR, or "
                                          "WAYLAND_DISPLAY to the socket's whole path")))


def readme_block(language, containing):
    """The README's fenced block in that language that holds the text given."""
    with open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                           "README.md")) as f:
        blocks = re.findall(r"^```%s\n(.*?)^```$" % language, f.read(), re.MULTILINE | re.DOTALL)
    found = [block for block in blocks if containing in block]
    if len(found) != 1:
        raise AssertionError("the README has %d %s blocks with %r" % (len(found), language,
                                                                       containing))
    return found[0]


class ReadmeExamplesTest(unittest.TestCase):
    """The README's examples for scripts, run as they are written against sway:
    as its user (nobody), with what ssh, Ansible's become and a systemd user
    unit give. ssh itself is a shell function here that runs the command on
    this machine with a bare environment, as sshd would on the kiosk; the
    user's /run/user/UID is made in a mount namespace of the test's own."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.scratch.cleanup)
        os.chmod(cls.scratch.name, 0o755)
        cls.uid = wayland.NOBODY if os.geteuid() == 0 else os.geteuid()
        cls.home = os.path.join(cls.scratch.name, "home")
        os.mkdir(cls.home)
        os.chown(cls.home, cls.uid, cls.uid)

    def setUp(self):
        SWAY.swaymsg("output HEADLESS-1 mode 1024x768@60Hz")
        self.assertEqual(SWAY.outputs()["HEADLESS-1"][1], (1024, 768, 60000))
        self.dir = tempfile.mkdtemp(dir=self.scratch.name)
        os.chmod(self.dir, 0o755)
        # kalivero on PATH, as the package installs it.
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin, 0o755)
        with open(os.path.join(self.bin, "kalivero"), "w") as f:
            f.write('#!/bin/sh\nexec %s "$@"\n' % " ".join(COMMAND))
        os.chmod(os.path.join(self.bin, "kalivero"), 0o755)
        self.path = self.bin + ":/usr/bin:/bin"
        self.run_dir = wayland.joint_runtime(os.path.join(self.dir, "run"), self.uid, {
            "wayland-1": os.path.join(SWAY.runtime, SWAY.socket)})

    def as_user_with_run_user(self, argv, bound=True):
        """argv as sway's user, in a mount namespace whose /run/user/UID is
        the runtime dir holding sway's socket (bound) or missing."""
        if os.geteuid() != 0 or subprocess.run(["unshare", "--mount", "true"]).returncode != 0:
            self.skipTest("needs a mount namespace of its own (unshare as root)")
        base = "/run/user" if os.path.isdir("/run/user") else "/run"
        own = "/run/user/%d" % self.uid
        script = 'set -e; mount -t tmpfs -o mode=0755 kalivero "%s"; ' % base
        if bound:
            script += 'mkdir -p "%s"; mount --bind "%s" "%s"; ' % (own, self.run_dir, own)
        argv = ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                script + 'exec "$@"', "sh"] + wayland.as_user(self.uid, argv)
        return subprocess.run(argv, env={"HOME": self.home, "PATH": self.path},
                              capture_output=True, timeout=120)

    def test_the_ssh_loop(self):
        loop = readme_block("sh", "ssh ")
        # As sshd runs the remote command: HOME and PATH, nothing of the session.
        script = 'ssh() { shift; env -i HOME="$HOME" PATH="$PATH" "$@"; }\n' + loop
        done = self.as_user_with_run_user(["/bin/sh", "-c", script])
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertEqual(SWAY.outputs()["HEADLESS-1"][1], (1280, 720, 60000))
        # Where the user has no session, each kiosk is reported, with the status.
        done = self.as_user_with_run_user(["/bin/sh", "-c", script], bound=False)
        self.assertEqual(done.stdout.decode(), "".join(
            "kiosk-%d: not switched (status 1)\n" % n for n in (1, 2, 3)))
        self.assertEqual(done.stderr.decode().count("refuse (code -1)"), 3)

    def test_the_ansible_task(self):
        task = readme_block("yaml", "become_user")
        self.assertRegex(task, r"(?m)^  become: true$")
        command = re.search(r"(?m)^  ansible\.builtin\.command: (.*)$", task)[1]
        # become gives the user HOME and PATH; the command module runs no shell.
        done = self.as_user_with_run_user(command.split())
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertEqual(SWAY.outputs()["HEADLESS-1"][1], (1280, 720, 60000))

    def test_the_systemd_user_unit(self):
        unit = readme_block("ini", "ExecStart=")
        self.assertRegex(unit, r"(?m)^Type=oneshot$")
        argv = re.search(r"(?m)^ExecStart=(\S+) (.*)$", unit)
        self.assertEqual(argv[1], "/usr/bin/kalivero")
        # The user manager gives HOME, PATH and XDG_RUNTIME_DIR, no display.
        env = wayland.bare_env(self.home, self.run_dir)
        done = subprocess.run(wayland.as_user(self.uid, COMMAND + argv[2].split()), env=env,
                              capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertEqual(SWAY.outputs()["HEADLESS-1"][1], (1280, 720, 60000))


NOTHING_FOUND = ("no X display or Wayland compositor is named: WAYLAND_DISPLAY, WAYLAND_SOCKET "
                 "and DISPLAY are unset, and no compositor of uid %d answers in %s")
NO_RUNTIME_DIR = ("no X display or Wayland compositor is named: WAYLAND_DISPLAY, WAYLAND_SOCKET "
                  "and DISPLAY are unset, so is XDG_RUNTIME_DIR, and /run/user/%d is no "
                  "directory of uid %d's with mode 0700")


# What runs against Debian 12's compositors only, and why.
tiers.on_debian12_only(globals(), {
    "ChoiceTest": "no compositor takes part: the choice is made against Xvfb and bare sockets",
    "PhocTest": "the root holds no phoc: Debian 12's already echoes modes as today's wlroots do",
    "StandInTest": "the stand-in compositor is this project's own, the same on both tiers",
    "XwaylandTest": "the root's Xwayland listens in the root's own /tmp and network namespace, "
                    "out of the command's reach",
})

if __name__ == "__main__":
    COMMAND = emulator.command(os.path.abspath(sys.argv.pop(1)))
    FAKE = emulator.command(os.path.abspath(sys.argv.pop(1)))
    unittest.main()
