"""Private X servers for the tests, and what RandR says about them.

Each server is started by the tests themselves, listens on a Unix socket only,
picks a free display with -displayfd, and is stopped by its process id."""

import os
import re
import select
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77  # ctest's SKIP_RETURN_CODE


def missing(*tools):
    """What is missing of the tools, as a message, or None."""
    absent = [tool for tool in tools if shutil.which(tool) is None]
    return "missing " + ", ".join(absent) if absent else None


def require(*tools):
    """Skips the whole run outside CI when a tool is missing; fails inside it."""
    message = missing(*tools)
    if message is None:
        return
    if os.environ.get("CI"):
        sys.exit("CI needs these tests: " + message)
    print("SKIPPED: " + message + " (the README's test command installs them)")
    sys.exit(SKIP)


def require_in_test(test, *tools):
    """The same for one test: skipped outside CI, failed inside it."""
    message = missing(*tools)
    if message is None:
        return
    if os.environ.get("CI"):
        test.fail("CI needs this test: " + message)
    test.skipTest(message + " (the README's test command installs them)")


class XServer:
    def __init__(self, argv, scratch):
        self.scratch = scratch
        read_end, write_end = os.pipe()
        log = open(os.path.join(scratch, "server.log"), "wb")
        try:
            self.process = subprocess.Popen(
                argv + ["-displayfd", str(write_end)], pass_fds=(write_end,),
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        finally:
            os.close(write_end)
            log.close()
        self.display = ":" + self._read_display(read_end)

    def _read_display(self, read_end):
        text = b""
        try:
            while not text.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], 30)
                chunk = os.read(read_end, 64) if ready else b""
                if not chunk:
                    self.stop()
                    raise RuntimeError("X server did not start; see " + self.scratch)
                text += chunk
        finally:
            os.close(read_end)
        return text.decode().strip()

    def env(self, **extra):
        env = dict(os.environ, DISPLAY=self.display)
        env.update(extra)
        return env

    def stop(self):
        stop_process(self.process)


def stop_process(process):
    """Ends a process the tests started, by its own handle: asked first, then killed."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def client_environment(env, **extra):
    """A client's environment: the sanitizers' options carried over, extra on top,
    and a variable given as None left out."""
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(extra)
    return {k: v for k, v in env.items() if v is not None}


XORG_CONF = os.path.join(HERE, "xorg.conf")


def start_xorg(scratch, *extra, config=XORG_CONF):
    """Xorg with the dummy video driver and our configuration (or another), and
    extra arguments."""
    confdir = os.path.join(scratch, "xorg.conf.d")
    os.makedirs(confdir, exist_ok=True)
    return XServer(["Xorg", "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts",
                    "-config", config, "-configdir", confdir,
                    "-logfile", os.path.join(scratch, "Xorg.log")] + list(extra), scratch)


def start_xvfb_without_randr(scratch):
    return XServer(["Xvfb", "-nolisten", "tcp", "-extension", "RANDR"], scratch)


def xrandr(server, *args):
    return subprocess.run(["xrandr"] + list(args), env=server.env(), check=True,
                          capture_output=True, timeout=30).stdout.decode()


SCREEN = re.compile(r"Screen \d+: minimum \d+ x \d+, current (\d+) x (\d+), maximum (\d+) x (\d+)")
OUTPUT = re.compile(r"(\S+) (connected|disconnected)( primary)?(?: (\d+)x(\d+)\+(\d+)\+(\d+))?")
MODE = re.compile(r"  (\S+) \((0x[0-9a-f]+)\) +[\d.]+MHz(.*)")
HORIZONTAL = re.compile(r"\s+h: width\s+(\d+)")
VERTICAL = re.compile(r"\s+v: height\s+(\d+).*clock\s+([\d.]+)Hz")
PANNING = re.compile(r"\s+Panning:\s+(\d+)x(\d+)\+(\d+)\+(\d+)")


def randr_state(server, probe=True):
    """The screen as RandR reports it: screen size, and for each output whether it
    is connected and primary, its geometry (its panning area when it pans), its
    panning area if any, and the name, id, size, rate and flags of its current
    mode. Without probe, the server's current configuration as it stands."""
    state = {"screen": None, "outputs": {}}
    output = mode = None
    args = ["--verbose"] if probe else ["--current", "--verbose"]
    for line in xrandr(server, *args).splitlines():
        if match := SCREEN.match(line):
            state["screen"] = (int(match[1]), int(match[2]))
        elif match := OUTPUT.match(line):
            geometry = tuple(int(match[i]) for i in range(4, 8)) if match[4] else None
            output = state["outputs"][match[1]] = {
                "connected": match[2] == "connected", "primary": bool(match[3]),
                "geometry": geometry, "mode": None}
        elif output is not None and (match := MODE.match(line)):
            mode = None
            if "*current" in match[3]:
                mode = output["mode"] = {"name": match[1], "id": match[2],
                                         "interlaced": "Interlace" in match[3]}
        elif mode is not None and (match := HORIZONTAL.match(line)):
            mode["width"] = int(match[1])
        elif mode is not None and (match := VERTICAL.match(line)):
            mode["height"] = int(match[1])
            mode["rate"] = float(match[2])
            mode = None
        elif output is not None and (match := PANNING.match(line)):
            output["panning"] = tuple(int(match[i]) for i in range(1, 5))
        elif output is not None and line.strip().startswith("Timestamp:"):
            output["timestamp"] = line.split()[-1]
    return state


def screen_millimetres(server):
    text = subprocess.run(["xdpyinfo"], env=server.env(), check=True, capture_output=True,
                          timeout=30).stdout.decode()
    match = re.search(r"dimensions:\s+(\d+)x(\d+) pixels \((\d+)x(\d+) millimeters\)", text)
    return (int(match[1]), int(match[2])), (int(match[3]), int(match[4]))
