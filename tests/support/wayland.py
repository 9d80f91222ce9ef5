"""Private Wayland compositors for the tests: sway headless and KWin virtual.

Each one gets its own runtime dir, HOME and socket under the test's scratch dir,
listens on no network, and is stopped by its process id. sway refuses to run as
root: as root, it runs as nobody, with the runtime dir owned by nobody."""

import glob
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import tiers
import wayland_proxy
import xserver

NOBODY = 65534
REFUSED = "KALIVERO: mode %d x %d, %d bits_par_pixel, %d Hz refuse (code %d)"
# Causes more than one file's tests give.
DEPTH_NOT_SHOWN = "%d bits per pixel is not a depth this command shows: 8, 16, 24 or 32"
REFUSED_BY_COMPOSITOR = "the compositor refused the change"
# Where the connection is cut at any point: what was being waited for then.
CUT_CAUSES = ("the connection broke waiting for the compositor's outputs",
              "the connection broke waiting for the compositor's answer to the change")
WAIT = 30  # seconds a compositor may take to start


def _as_nobody():
    return os.geteuid() == 0


def _private_dir(path, mode):
    os.makedirs(path, exist_ok=True)
    if _as_nobody():
        os.chown(path, NOBODY, NOBODY)
    os.chmod(path, mode)
    return path


def _tail(log):
    with open(log, "rb") as f:
        return f.read()[-3000:].decode(errors="replace")


def _wait_for(predicate, process, log):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("compositor exited with %d:\n%s" % (process.returncode, _tail(log)))
        found = predicate()
        if found:
            return found
        time.sleep(0.02)
    raise RuntimeError("compositor did not start within %d s:\n%s" % (WAIT, _tail(log)))


class Compositor:
    """A started compositor: its process, runtime dir and Wayland socket name."""

    def __init__(self, argv, env, scratch, socket_pattern):
        self.scratch = scratch
        self.log = os.path.join(scratch, "compositor.log")
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(argv, env=env, cwd=scratch, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log, start_new_session=True)
        try:
            self.socket = _wait_for(lambda: self._socket(socket_pattern), self.process, self.log)
        except RuntimeError:
            self.stop()
            raise

    def _socket(self, pattern):
        names = [os.path.basename(p) for p in glob.glob(os.path.join(self.runtime, pattern))
                 if not p.endswith(".lock")]
        return names[0] if names else None

    def client_env(self, **extra):
        """What a client in this session sees: no X display unless given."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": self.runtime,
               "WAYLAND_DISPLAY": self.socket}
        return xserver.client_environment(env, **extra)

    def stop(self):
        xserver.stop_process(self.process)


class Sway(Compositor):
    def __init__(self, scratch, outputs=1, xwayland=False):
        self.place = tiers.place(scratch)
        inside = self.place.inside
        self.runtime = _private_dir(os.path.join(scratch, "run"), 0o700)
        home = _private_dir(os.path.join(scratch, "home"), 0o700)
        os.chmod(scratch, 0o755)  # nobody reaches its runtime dir and config through it
        config = os.path.join(scratch, "sway.conf")
        with open(config, "w") as f:
            f.write("xwayland %s\n" % ("enable" if xwayland else "disable"))
        os.chmod(config, 0o644)
        env = {"PATH": "/usr/bin:/bin", "HOME": inside(home), "XDG_RUNTIME_DIR": inside(self.runtime),
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
               "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_HEADLESS_OUTPUTS": str(outputs)}
        argv = ["sway", "-c", inside(config)]
        if _as_nobody():
            argv = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                    "--clear-groups"] + argv
        super().__init__(self.place.argv(argv), env, scratch, "wayland-*")
        try:
            self.ipc = _wait_for(lambda: glob.glob(os.path.join(self.runtime, "sway-ipc.*.sock")),
                                 self.process, self.log)[0]
            # Until it answers on its socket, sway lets SIGTERM wait: stopped
            # that early, it ends only when killed.
            self.swaymsg("-t", "get_version")
            self.xdisplay = None
            if xwayland:
                self.xdisplay = self._xwayland_display()
        except RuntimeError:
            self.stop()
            raise

    def _xwayland_display(self):
        # sway gives its children the display of its Xwayland, which lets in
        # only its own user: root's clients are let in too.
        path = os.path.join(_private_dir(os.path.join(self.scratch, "x"), 0o755), "display")
        allow = "xhost +si:localuser:root >/dev/null && " if _as_nobody() else ""
        inside = self.place.inside(path)
        self.swaymsg("exec", "%sprintenv DISPLAY > %s.part && mv %s.part %s" %
                     (allow, inside, inside, inside))
        _wait_for(lambda: os.path.exists(path), self.process, self.log)
        with open(path) as f:
            return f.read().strip()

    def swaymsg(self, *args):
        argv = self.place.argv(["swaymsg", "-s", self.place.inside(self.ipc)] + list(args))
        done = subprocess.run(argv, capture_output=True, timeout=30)
        if done.returncode != 0:
            raise RuntimeError("swaymsg %s: %s" % (" ".join(args), done.stdout.decode()))
        return done.stdout.decode()

    def outputs(self):
        """sway's own view: name -> (active, (w, h, mHz), (x, y, logical w, logical h), scale)."""
        text = self.swaymsg("-t", "get_outputs", "-r")
        shown = {}
        for o in json.loads(text):
            mode = o.get("current_mode") or {}
            rect = o["rect"]
            shown[o["name"]] = (o["active"],
                                (mode.get("width"), mode.get("height"), mode.get("refresh")),
                                (rect["x"], rect["y"], rect["width"], rect["height"]),
                                o.get("scale"))
        return shown


class Phoc(Compositor):
    """phoc headless, a wlroots compositor with no IPC of its own: its state is
    read with wlr-randr."""

    def __init__(self, scratch, outputs=2):
        self.runtime = _private_dir(os.path.join(scratch, "run"), 0o700)
        home = _private_dir(os.path.join(scratch, "home"), 0o700)
        if _as_nobody():
            os.chown(self.runtime, 0, 0)
            os.chown(home, 0, 0)
        config = os.path.join(scratch, "phoc.ini")
        with open(config, "w") as f:
            f.write("[core]\nxwayland=false\n")
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": self.runtime,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
               "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_HEADLESS_OUTPUTS": str(outputs)}
        super().__init__(["phoc", "-C", config], env, scratch, "wayland-*")

    def outputs(self):
        """wlr-randr's view: name -> ((w, h, Hz) current, (x, y), scale)."""
        text = subprocess.run(["wlr-randr"], env=self.client_env(), capture_output=True,
                              timeout=30, check=True).stdout.decode()
        shown = {}
        for block in re.split(r"\n(?=\S)", text.strip()):
            name = block.split()[0]
            mode = re.search(r"(\d+)x(\d+) px(?:, ([\d.]+) Hz)? \(current", block)
            position = re.search(r"Position: (-?\d+),(-?\d+)", block)
            scale = re.search(r"Scale: ([\d.]+)", block)
            shown[name] = ((int(mode[1]), int(mode[2]), float(mode[3] or 0)),
                           (int(position[1]), int(position[2])), float(scale[1]))
        return shown


class Kwin(Compositor):
    """kwin_wayland --virtual under its own D-Bus session. On this machine the
    installed binary carries a file capability that containers may not grant:
    a copy runs. KWin 6 runs only as /usr/bin/kwin_wayland: the root's own,
    whose capability the root maker removed."""

    def __init__(self, scratch, outputs=2):
        self.place = tiers.place(scratch)
        inside = self.place.inside
        self.runtime = _private_dir(os.path.join(scratch, "run"), 0o700)
        home = _private_dir(os.path.join(scratch, "home"), 0o700)
        if _as_nobody():
            os.chown(self.runtime, 0, 0)
            os.chown(home, 0, 0)
        binary = "/usr/bin/kwin_wayland"
        if tiers.TIER == "debian12":
            binary = os.path.join(scratch, "kwin_wayland")
            shutil.copyfile(shutil.which("kwin_wayland"), binary)
            os.chmod(binary, 0o755)
        env = {"PATH": "/usr/bin:/bin", "HOME": inside(home), "XDG_RUNTIME_DIR": inside(self.runtime),
               "QT_QPA_PLATFORM": "offscreen",
               "XDG_CONFIG_HOME": inside(os.path.join(home, ".config"))}
        argv = ["dbus-run-session", "--", binary, "--virtual", "--socket", "kalivero-kwin",
                "--output-count", str(outputs), "--width", "1280", "--height", "720",
                "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"]
        super().__init__(self.place.argv(argv), env, scratch, "kalivero-kwin")
        # Its socket comes before its outputs: wait until every one is announced.
        try:
            _wait_for(lambda: self._devices() == outputs, self.process, self.log)
        except RuntimeError:
            self.stop()
            raise

    def _devices(self):
        # KWin 6.7 announces its devices through one registry, and a wl_output
        # for each once it is shown.
        done = subprocess.run(["wayland-info"], env=self.client_env(), capture_output=True,
                              timeout=30)
        text = done.stdout.decode()
        if "'kde_output_device_registry_v2'" in text:
            return text.count("'wl_output'")
        return text.count("'kde_output_device_v2'")

    def stop(self):
        # dbus-run-session leads a process group of its own: KWin, the bus and
        # whatever they started go with it, and are waited for, so that nothing
        # still writes into the scratch dir once this returns.
        group = self.process.pid
        for signal, patience in ((15, 10), (9, 10)):
            try:
                os.killpg(group, signal)
            except ProcessLookupError:
                break
            deadline = time.monotonic() + patience
            while time.monotonic() < deadline:
                self.process.poll()
                try:
                    os.killpg(group, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.02)
            else:
                continue
            break
        super().stop()


def refusal(values, code, cause):
    """The command's refusal of values (width, height, depth, rate): the line
    with its code, as it has always begun, then why."""
    return REFUSED % (tuple(values) + (code,)) + ": " + cause + "\n"


def cause_of(text, values, code):
    """The cause in text where text is that refusal and nothing else, one
    line with its end; else None."""
    prefix = REFUSED % (tuple(values) + (code,)) + ": "
    if not text.startswith(prefix) or text.find("\n") != len(text) - 1:
        return None
    return text[len(prefix):-1]


# What a client sent and wrote, read from a run with WAYLAND_DEBUG=client.

def trace_lines(done):
    return [line for line in done.stderr.decode().splitlines() if line.startswith("[")]


def own_text(done):
    """What the command itself wrote on standard error, the trace left out:
    each line with its end, if it had one."""
    return "".join(line for line in done.stderr.decode().splitlines(keepends=True)
                   if not line.startswith("["))


def requests(done, name):
    """The requests of that name the command sent, with their arguments."""
    found = []
    for line in trace_lines(done):
        if " -> " in line and ("." + name + "(") in line:
            found.append(line.split("." + name + "(", 1)[1].rstrip(")"))
    return found


def run_stand_in(compositor, scenario, socket, command, timeout=60):
    """command run against a stand-in compositor (its argv, as a list) serving
    scenario on socket, in a runtime dir of its own; its result, and the
    requests the stand-in took, a line each."""
    done, taken, _ = run_stand_in_through(compositor, scenario, socket, command, None, timeout)
    return done, taken


def shows(taken):
    """What a stand-in showed after each configuration it took."""
    return [line for line in taken if line.startswith("shows ")]


def check_cuts_and_lost_answers(test, through, values, answered, before, asked):
    """through(faults) runs the command against the "applies" stand-in, the
    request values, through a proxy: a cut after every message it saw on a
    clean run, then the answer event `answered` dropped, late past the
    margin, or a protocol error in its place. Each must show what was asked
    with nothing on stderr, or (a cut) refuse with a plausible cause, the
    desktop as before."""
    clean, taken, proxy = through({})
    test.assertEqual((clean.returncode, shows(taken)), (0, [asked]))
    cases = [{"cut_after": k} for k in range(1, len(proxy.messages) + 1)]
    for faults in cases + [{"drop": answered}, {"delay": (answered, 11)}, {"error": answered}]:
        with test.subTest(**faults):
            done, taken, _ = through(faults)
            shown = (shows(taken) or [before])[-1]
            text = done.stderr.decode()
            if "cut_after" in faults and done.returncode == 0:
                test.assertEqual((text, shown), ("", asked))
            elif "cut_after" in faults:
                test.assertEqual((done.returncode, shown), (1, before))
                test.assertIn(cause_of(text, values, -1), CUT_CAUSES, text)
            else:
                test.assertEqual((done.returncode, text, shown), (0, "", asked))


def run_stand_in_through(compositor, scenario, socket, command, faults, timeout=60):
    """As run_stand_in, through a wayland_proxy.WaylandProxy given faults (its
    keyword arguments; None: no proxy), which is returned third, closed."""
    proxy = None
    with tempfile.TemporaryDirectory() as scratch:
        runtime = os.path.join(scratch, "run")
        os.mkdir(runtime, 0o700)
        env = xserver.client_environment(
            {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": runtime})
        server = subprocess.Popen(compositor + [scenario], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        try:
            ready = server.stdout.readline()
            if ready != b"ready\n":
                raise RuntimeError("stand-in compositor did not start: %r" % ready)
            if faults is not None:
                proxy = wayland_proxy.WaylandProxy(os.path.join(runtime, socket), runtime,
                                                   **faults)
                socket = proxy.name
            done = subprocess.run(command, env=dict(env, WAYLAND_DISPLAY=socket),
                                  capture_output=True, timeout=timeout)
        finally:
            if proxy is not None:
                proxy.close()
            xserver.stop_process(server)
            taken = server.communicate()[0].decode().splitlines()
    return done, taken, proxy


# A session nobody names, as a script with a bare environment meets it.

def as_user(uid, argv):
    """argv run as uid, with no supplementary groups; as it is when uid is ours."""
    if uid == os.geteuid():
        return list(argv)
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"] + list(argv)


def bare_env(home, runtime=None):
    """What ssh, cron or systemd give a command: HOME and PATH, and the
    runtime dir where given. No DISPLAY, no WAYLAND_DISPLAY."""
    env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    if runtime is not None:
        env["XDG_RUNTIME_DIR"] = runtime
    return env


def joint_runtime(path, owner, sockets):
    """A runtime dir of owner's, mode 0700, that holds each socket given
    (name -> path) under that name, by a hard link to its inode: as a user's
    /run/user/UID holds the sockets of all its sessions."""
    os.makedirs(path)
    for name, target in sockets.items():
        os.link(target, os.path.join(path, name))
    os.chown(path, owner, owner)
    os.chmod(path, 0o700)
    return path


class MuteSockets:
    """Sockets at paths, listened at by one process of uid's, that take every
    connection and never answer; stop() says how many each took."""

    CODE = """
import select, socket, sys
listening = []
for path in sys.argv[1:]:
    listening.append(socket.socket(socket.AF_UNIX))
    listening[-1].bind(path)
    listening[-1].listen(8)
print("ready", flush=True)
taken = [[] for _ in listening]
while True:
    ready = select.select(listening + [sys.stdin], [], [])[0]
    waiting = [i for i, s in enumerate(listening) if s in ready]
    for i in waiting:
        taken[i].append(listening[i].accept()[0])
    if not waiting:
        break
print(" ".join(str(len(t)) for t in taken), flush=True)
"""

    def __init__(self, paths, uid):
        self.process = subprocess.Popen(as_user(uid, [sys.executable, "-c", self.CODE] + paths),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if self.process.stdout.readline() != b"ready\n":
            raise RuntimeError("the mute sockets did not start")

    def stop(self):
        """The connections each path took, in order."""
        self.process.stdin.close()
        taken = self.process.stdout.read()
        self.process.wait(timeout=30)
        self.process.stdout.close()
        return [int(n) for n in taken.split()]


def dead_socket(path):
    """The socket a compositor that died leaves: bound, and nobody listens."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as left:
        left.bind(path)
    return path
