"""A private GNOME compositor for the tests, and what its DisplayConfig says.

mutter runs under dbus-run-session with a bus of its own that listens at
$XDG_RUNTIME_DIR/bus (the default session bus), a private HOME and runtime dir.
mutter 43 and 48 run nested on a private Xvfb, with dummy monitors that list
several modes. mutter 50 (the testing tier) has no --nested: it runs headless,
its monitors either --virtual-monitor's, one mode each, or virtual monitors of
several modes that a ScreenCast session records (screen_cast_monitor.cpp), with
a PipeWire of its own. Its state is read with busctl, never with our own code.
Stopped by process id: mutter first, then Xvfb (the other way round, mutter
spins at full CPU) or PipeWire."""

import json
import os
import subprocess
import time

import tiers
import xserver

NAME = "org.gnome.Mutter.DisplayConfig"
PATH = "/org/gnome/Mutter/DisplayConfig"
MODES = "640x480@60:800x600@60:800x600@75:1024x768@60:1920x1080@59.94"
WAYLAND_NAME = "kalivero-test"


def headless():
    """Whether this tier's mutter runs headless: 50 and later have no --nested
    (their X11 back end is gone)."""
    return tiers.TIER == "testing"


def tools():
    """The tools a run needs on the host; mutter 50's tier takes the rest from its root."""
    return ("busctl",) if headless() else ("Xvfb", "mutter", "dbus-run-session", "busctl")


def connectors():
    """The monitors of several modes, as mutter names them, in the order made."""
    return ("Meta-0", "Meta-1", "Meta-2") if headless() else ("LVDS1", "LVDS2", "LVDS3")


# screen_cast_monitor's path, set by whoever runs a headless mutter.
SCREEN_CAST_MONITOR = None

# Only what mutter needs from the bus: no service activation, so nothing else
# starts and writes on our behalf.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Mutter:
    """monitors: how many monitors list MODES, each showing its first.
    virtual: headless only, the --virtual-monitor monitors (WxH@R each, one
    mode), made before those."""

    def __init__(self, scratch, monitors=2, virtual=()):
        self.scratch = scratch
        place = tiers.place(scratch)
        inside = place.inside
        self.home = os.path.join(scratch, "home")
        self.runtime = os.path.join(scratch, "run")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        self.bus = os.path.join(self.runtime, "bus")
        config = os.path.join(scratch, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % inside(self.bus))
        self.xvfb = self.pipewire = self.screen_cast = None
        self.session = None
        self.pid = None
        env = {"PATH": "/usr/bin:/bin", "HOME": inside(self.home),
               "XDG_RUNTIME_DIR": inside(self.runtime)}
        try:
            if headless():
                argv = ["mutter", "--headless"]
                for mode in virtual:
                    argv += ["--virtual-monitor", mode]
                if monitors:
                    self._start_pipewire(place, env)
            else:
                xvfb_scratch = os.path.join(scratch, "xvfb")
                os.makedirs(xvfb_scratch)
                self.xvfb = xserver.XServer(place.argv(
                    ["Xvfb", "-nolisten", "tcp", "-screen", "0", "2560x1600x24"]), xvfb_scratch)
                argv = ["mutter", "--nested"]
                env.update({"DISPLAY": self.xvfb.display,
                            "MUTTER_DEBUG_NUM_DUMMY_MONITORS": str(monitors),
                            "MUTTER_DEBUG_DUMMY_MODE_SPECS": MODES})
            pid_file = os.path.join(scratch, "mutter.pid")
            log = open(os.path.join(scratch, "mutter.log"), "wb")
            try:
                # The shell leaves its pid, then becomes mutter: mutter is stopped
                # by that pid, and dbus-run-session then ends its bus and itself.
                self.session = subprocess.Popen(place.argv(
                    ["dbus-run-session", "--config-file=" + inside(config), "--", "sh", "-c",
                     'echo $$ > "$0" && exec "$@"', inside(pid_file)] + argv +
                    ["--wayland", "--no-x11", "--wayland-display", WAYLAND_NAME]),
                    env=env, cwd=scratch, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            finally:
                log.close()
            self.pid = self._wait_for_pid(pid_file)
            self._wait_until_answering()
            if headless() and monitors:
                self._add_monitors(monitors, len(virtual))
        except BaseException:
            self.stop()
            raise

    def _start_pipewire(self, place, env):
        # The ScreenCast session's stream needs PipeWire; no session manager
        # takes part, nor is needed: the monitor is made with the stream.
        log = open(os.path.join(self.scratch, "pipewire.log"), "wb")
        try:
            self.pipewire = subprocess.Popen(place.argv(["pipewire"]), env=env, cwd=self.scratch,
                                             stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        finally:
            log.close()
        socket = os.path.join(self.runtime, "pipewire-0")
        for _ in range(300):
            if os.path.exists(socket) or self.pipewire.poll() is not None:
                break
            time.sleep(0.02)
        if not os.path.exists(socket):
            raise RuntimeError("PipeWire did not start; see " + self.scratch)

    def _add_monitors(self, count, before):
        # One ScreenCast session records them all, while its client lives.
        log = open(os.path.join(self.scratch, "screen_cast_monitor.log"), "wb")
        try:
            self.screen_cast = subprocess.Popen([SCREEN_CAST_MONITOR] + [MODES] * count,
                                                env=self.env(), stdin=subprocess.PIPE,
                                                stdout=subprocess.PIPE, stderr=log)
        finally:
            log.close()
        if self.screen_cast.stdout.readline() != b"ready\n":
            raise RuntimeError("no ScreenCast monitors; see " + self.scratch)
        for _ in range(300):
            if len(current_state(self)[1]) == before + count:
                return
            time.sleep(0.02)
        raise RuntimeError("the ScreenCast monitors did not show; see " + self.scratch)

    def _wait_for_pid(self, pid_file):
        for _ in range(300):
            if os.path.exists(pid_file):
                with open(pid_file) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            if self.session.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("mutter did not start; see " + self.scratch)

    def _wait_until_answering(self):
        for _ in range(300):
            if self.session.poll() is not None:
                break
            if busctl(self, "call", NAME, PATH, NAME, "GetCurrentState", check=False).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("mutter's DisplayConfig did not answer; see " + self.scratch)

    def env(self, **extra):
        """A client's environment in this session: the bus given by address."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
               "XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": WAYLAND_NAME,
               "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + self.bus}
        return xserver.client_environment(env, **extra)

    def stop(self):
        if self.screen_cast is not None:
            # Its input closed, it stops the session and ends.
            self.screen_cast.stdin.close()
            try:
                self.screen_cast.wait(10)
            except subprocess.TimeoutExpired:
                xserver.stop_process(self.screen_cast)
            self.screen_cast.stdout.close()
        if self.session is not None:
            if self.pid is not None and self.session.poll() is None:
                _terminate(self.pid)
            if self.session.poll() is None:
                try:
                    self.session.wait(15)
                except subprocess.TimeoutExpired:
                    self.session.kill()
                    self.session.wait()
        if self.xvfb is not None:
            self.xvfb.stop()
        if self.pipewire is not None:
            xserver.stop_process(self.pipewire)


def _terminate(pid):
    try:
        os.kill(pid, 15)
    except ProcessLookupError:
        pass


def busctl(mutter, *args, check=True):
    return subprocess.run(["busctl", "--user", "--json=short"] + list(args),
                          env=mutter.env(), capture_output=True, timeout=30, check=check)


def current_state(mutter):
    """GetCurrentState as busctl decodes it: serial, monitors, logical monitors,
    properties."""
    reply = busctl(mutter, "call", NAME, PATH, NAME, "GetCurrentState")
    return json.loads(reply.stdout)["data"]


def current_modes(state):
    """Each monitor's connector and the id of its current mode."""
    return {monitor[0][0]: next((mode[0] for mode in monitor[1] if mode[6].get("is-current", {})
                                 .get("data")), None) for monitor in state[1]}


def layout(state):
    """Each logical monitor as (x, y, scale, primary, connectors)."""
    return [(lm[0], lm[1], lm[2], lm[4], [monitor[0] for monitor in lm[5]]) for lm in state[2]]


def apply(mutter, logical_monitors, layout_mode=None):
    """ApplyMonitorsConfig, method 1, with busctl: logical_monitors as
    (x, y, scale, primary, [(connector, mode id)]); the layout mode among the
    properties where given, else none."""
    args = [str(current_state(mutter)[0]), "1", str(len(logical_monitors))]
    for x, y, scale, primary, monitors in logical_monitors:
        args += [str(x), str(y), str(scale), "0", "true" if primary else "false",
                 str(len(monitors))]
        for connector, mode in monitors:
            args += [connector, mode, "0"]
    args += ["1", "layout-mode", "u", str(layout_mode)] if layout_mode is not None else ["0"]
    busctl(mutter, "call", NAME, PATH, NAME, "ApplyMonitorsConfig",
           "uua(iiduba(ssa{sv}))a{sv}", *args)


class BusTrace:
    """Every message on the bus while it runs, from busctl monitor."""

    def __init__(self, mutter):
        self.mutter = mutter
        self.path = os.path.join(mutter.scratch, "trace.json")
        self.file = open(self.path, "wb")
        self.process = subprocess.Popen(["busctl", "--user", "--json=short", "monitor"],
                                        env=mutter.env(), stdout=self.file,
                                        stderr=subprocess.STDOUT)
        for _ in range(200):
            if "Monitoring" in self._text():
                return
            time.sleep(0.05)
        self.process.kill()
        raise RuntimeError("busctl monitor did not start")

    def _text(self):
        with open(self.path, "rb") as f:
            return f.read().decode(errors="replace")

    def _messages(self):
        # Complete lines only: busctl may be writing the last one as it is read.
        text = self._text()
        complete = text[:text.rfind("\n") + 1]
        return [json.loads(line) for line in complete.splitlines() if line.startswith("{")]

    def _wait_for(self, found):
        for _ in range(200):
            if any(found(m) for m in self._messages()):
                return
            time.sleep(0.05)
        raise RuntimeError("busctl monitor saw nothing")

    def stop(self):
        """The method calls made meanwhile, once a marker call shows all arrived."""
        busctl(self.mutter, "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
               "org.freedesktop.DBus", "GetId")
        self._wait_for(lambda m: m.get("member") == "GetId")
        self.process.terminate()
        self.process.wait(10)
        self.file.close()
        return [m for m in self._messages() if m.get("type") == "method_call"]
