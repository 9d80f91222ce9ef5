#!/usr/bin/env python3
"""Benchmarks kalivero against its peers on a private Xorg server and prints a
table of ratios (kalivero / peer; below 1 is faster):

- request path: `kalivero W H 32 R` against `xrandr --output O --mode WxH --rate R`,
  and against bench/switch_peer.c, the least a switch costs with XCB (connect,
  read the current resources, set the screen size and the CRTC), linked as
  kalivero is; each switching back and forth between the same two modes, in
  turns; median wall time, and client instructions counted by callgrind
  (repeatable);
- usage path: `kalivero` against `xrandr --help`, what a user of a display
  tool waits for; a C program printing the same two lines is a reference row
  (the floor of starting a process);
- GNOME: `kalivero W H 32 R` against `gdbus call ... ApplyMonitorsConfig` with the
  same configuration, on a private nested mutter, the same flip, alternated; and
  against gdbus calling GetCurrentState first, as a script must to know the serial;
- wlroots: `kalivero W H 32 R` against `wlr-randr --output HEADLESS-1 --on
  --custom-mode WxH@RHz` on a private headless sway with one output, the same flip;
- GNOME and wlroots again on today's compositors (mutter 48, sway 1.10) and the
  newest (mutter 50 headless, its monitors a ScreenCast session records; sway
  1.12), from the Debian 13 and testing roots that test.sh makes, each when it is
  there; the tools run outside them.
  On a compositor each switch starts after it has been idle for a moment: back to
  back, both tools would mostly measure its repaint;
- KDE: `kalivero` on a private KWin with virtual outputs, asking for the mode
  shown (they offer one mode each, so there is nothing to flip to);
- the Windows executable's size and the DLLs it imports, when it is built.

Run by hand after ./test.sh (or with the native preset built):
bench/bench.py [ROUNDS] [--rows x11], x11 for the request path's rows alone"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import tiers  # noqa: E402
import wayland  # noqa: E402
import xserver  # noqa: E402
import mutter  # noqa: E402

KALIVERO = os.path.join(ROOT, "build", "native", "kalivero")
mutter.SCREEN_CAST_MONITOR = os.path.join(ROOT, "build", "native", "tests", "screen_cast_monitor")
EXE = os.path.join(ROOT, "build", "windows", "kalivero.exe")
MODES = [(1024, 768, 60), (800, 600, 60)]
IDLE = {"GNOME": 0.3, "wlroots": 0.05}  # seconds a compositor rests before each switch


def wall(argv, env):
    """Seconds from spawn to exit, output discarded."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env, file_actions=[
            (os.POSIX_SPAWN_DUP2, null.fileno(), 1), (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
    return elapsed, os.waitstatus_to_exitcode(status)


def instructions(argv, env, scratch):
    out = os.path.join(scratch, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv,
                   env=env, capture_output=True, check=False, timeout=300)
    with open(out) as f:
        return int(re.search(r"^summary: (\d+)", f.read(), re.MULTILINE)[1])


def kalivero_switch(mode):
    return [KALIVERO, str(mode[0]), str(mode[1]), "32", str(mode[2])]


def xrandr_switch(mode, xrandr):
    return [xrandr, "--output", "DUMMY0", "--mode", "%dx%d" % mode[:2], "--rate", str(mode[2])]


def peer_switch(mode, peer):
    return [peer, str(mode[0]), str(mode[1]), str(mode[2])]


def links_xcb_shared():
    """Whether kalivero's X11 module, which holds the X11 back end, links XCB shared."""
    module = os.path.join(os.path.dirname(KALIVERO), "kalivero-x11.so")
    needed = subprocess.run(["readelf", "-d", module], capture_output=True, text=True,
                            check=True).stdout
    return "libxcb.so" in needed


def build_switch_peer(scratch):
    """The minimal XCB peer, linked and hardened as kalivero is: XCB shared or
    static as kalivero has it, position-independent, bound at load time."""
    peer = os.path.join(scratch, "switch_peer")
    archives = ["-lxcb-randr", "-lxcb", "-lXau", "-lXdmcp"]
    libs = archives if links_xcb_shared() else ["-Wl,-Bstatic"] + archives + ["-Wl,-Bdynamic"]
    subprocess.run(["cc", "-O2", "-fPIE", "-pie", "-Wl,-z,relro", "-Wl,-z,now", "-o", peer,
                    os.path.join(ROOT, "bench", "switch_peer.c")] + libs, check=True)
    return peer


def median_ratio(ours, theirs):
    return statistics.median(ours) / statistics.median(theirs)


def request_path(server, rounds, scratch):
    env = server.env()
    xrandr = subprocess.run(["sh", "-c", "command -v xrandr"], capture_output=True,
                            text=True, check=True).stdout.strip()
    peer = build_switch_peer(scratch)
    switches = {
        "kalivero": kalivero_switch,
        "xrandr": lambda mode: xrandr_switch(mode, xrandr),
        "peer": lambda mode: peer_switch(mode, peer),
    }
    tools = list(switches)
    times = {tool: [] for tool in tools}
    for i in range(rounds):
        # Each tool goes first in turn.
        for tool in tools[i % len(tools):] + tools[:i % len(tools)]:
            for mode in MODES:
                argv = switches[tool](mode)
                elapsed, status = wall(argv, env)
                if status != 0:
                    sys.exit("%s failed with status %d" % (" ".join(argv), status))
                times[tool].append(elapsed)
    counts = {tool: [] for tool in tools}
    for mode in MODES:
        for tool in tools:
            counts[tool].append(instructions(switches[tool](mode), env, scratch))
    return times, counts


def usage_path(rounds, scratch):
    c_program = os.path.join(scratch, "usage_peer")
    subprocess.run(["cc", "-O2", "-o", c_program, os.path.join(ROOT, "bench", "usage_peer.c")],
                   check=True)
    xrandr = subprocess.run(["sh", "-c", "command -v xrandr"], capture_output=True,
                            text=True, check=True).stdout.strip()
    env = dict(os.environ)
    argv = {"kalivero": [KALIVERO], "xrandr": [xrandr, "--help"], "c": [c_program]}
    times = {tool: [] for tool in argv}
    tools = list(argv)
    for i in range(rounds * 5):
        # Each tool goes first in turn.
        for tool in tools[i % len(tools):] + tools[:i % len(tools)]:
            times[tool].append(wall(argv[tool], env)[0])
    return times


def gdbus_switch(mode, serial):
    """The configuration kalivero sends for the mode, written as a user scripts it."""
    target = "%dx%d@%d.000" % mode
    first, second = mutter.connectors()[:2]
    monitors = "[(0, 0, 1.0, 0, true, [('%s', '%s', @a{sv} {})]), " \
               "(%d, 0, 1.0, 0, false, [('%s', '640x480@60.000', @a{sv} {})])]" % (
                   first, target, mode[0], second)
    return ["gdbus", "call", "--session", "--dest", mutter.NAME, "--object-path", mutter.PATH,
            "--method", mutter.NAME + ".ApplyMonitorsConfig", str(serial), "1", monitors,
            "@a{sv} {}"]


def gdbus_state():
    return ["gdbus", "call", "--session", "--dest", mutter.NAME, "--object-path", mutter.PATH,
            "--method", mutter.NAME + ".GetCurrentState"]


def gnome_path(rounds, scratch):
    """kalivero, gdbus given the serial, and gdbus reading it first as a script
    must (its two calls' times added)."""
    gnome_scratch = os.path.join(scratch, "gnome")
    os.makedirs(gnome_scratch)
    compositor = mutter.Mutter(gnome_scratch)
    try:
        env = compositor.env()
        gdbus = subprocess.run(["sh", "-c", "command -v gdbus"], capture_output=True,
                               text=True, check=True).stdout.strip()
        tools = ["kalivero", "gdbus", "script"]
        times = {tool: [] for tool in tools}
        for i in range(rounds):
            for tool in tools[i % 3:] + tools[:i % 3]:
                for mode in MODES:
                    runs = [kalivero_switch(mode)]
                    if tool != "kalivero":
                        runs = [gdbus_switch(mode, mutter.current_state(compositor)[0])]
                    if tool == "script":
                        runs.insert(0, gdbus_state())
                    # mutter repaints for a while after a switch, and answers
                    # late meanwhile: each switch starts from a settled compositor.
                    time.sleep(IDLE["GNOME"])
                    elapsed = 0
                    for argv in runs:
                        argv = [gdbus] + argv[1:] if argv[0] == "gdbus" else argv
                        took, status = wall(argv, env)
                        if status != 0:
                            sys.exit("%s failed with status %d" % (" ".join(argv), status))
                        elapsed += took
                    times[tool].append(elapsed)
    finally:
        compositor.stop()
    return times
def wlr_randr_switch(mode, wlr_randr):
    # sway reports headless heads disabled: without --on, wlr-randr would switch it off.
    return [wlr_randr, "--output", "HEADLESS-1", "--on", "--custom-mode", "%dx%d@%dHz" % mode]


def wlroots_path(rounds, scratch):
    """Both tools flip one headless output between the same two modes."""
    wlr_randr = shutil.which("wlr-randr")
    sway = wayland.Sway(scratch)
    try:
        env = sway.client_env()
        times = {"kalivero": [], "wlr-randr": []}
        for i in range(rounds):
            order = ["kalivero", "wlr-randr"] if i % 2 == 0 else ["wlr-randr", "kalivero"]
            for tool in order:
                for mode in MODES:
                    argv = (kalivero_switch(mode) if tool == "kalivero"
                            else wlr_randr_switch(mode, wlr_randr))
                    time.sleep(IDLE["wlroots"])
                    elapsed, status = wall(argv, env)
                    if status != 0:
                        sys.exit("%s failed with status %d" % (" ".join(argv), status))
                    times[tool].append(elapsed)
        return times
    finally:
        sway.stop()


def kde_path(rounds, scratch):
    kwin = wayland.Kwin(scratch)
    try:
        env = kwin.client_env()
        times = []
        for _ in range(rounds * 2):
            elapsed, status = wall([KALIVERO, "1280", "720", "32", "60"], env)
            if status != 0:
                sys.exit("kalivero on KWin failed with status %d" % status)
            times.append(elapsed)
        return times
    finally:
        kwin.stop()


def windows_executable():
    if not os.path.exists(EXE):
        return None
    text = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", EXE], capture_output=True,
                          text=True, check=True).stdout
    return os.path.getsize(EXE), re.findall(r"DLL Name: (\S+)", text)


def tiers_at_hand():
    """Debian 12's compositors, and Debian 13's and testing's where their root is made."""
    at_hand = ["debian12"]
    for tier, label in (("debian13", "Debian 13"), ("testing", "Debian testing")):
        root = tiers.root_path(tier)
        if os.path.exists(os.path.join(root, "kalivero-root")) and os.geteuid() == 0:
            at_hand.append(tier)
        else:
            print("%s: not measured, no root at %s (test.sh makes it, as root)" % (label, root))
    return at_hand


def compositor_rows(rounds, tier):
    """GNOME's, wlroots' and KDE's times on one tier's compositors, None where
    a compositor is missing."""
    tiers.TIER = tier
    on_host = tier == "debian12"
    have = lambda *tools: not on_host or all(shutil.which(t) for t in tools)  # noqa: E731
    gnome = wlroots = kde = None
    # Each compositor in a scratch dir of its own, that nobody (sway) can reach.
    # Headless, the monitors of several modes are screen_cast_monitor's.
    screen_cast = not mutter.headless() or os.path.exists(mutter.SCREEN_CAST_MONITOR)
    if have("mutter") and shutil.which("gdbus") and screen_cast:
        with tempfile.TemporaryDirectory() as own:
            gnome = gnome_path(rounds, own)
    if have("sway", "setpriv") and shutil.which("wlr-randr"):
        with tempfile.TemporaryDirectory() as own:
            wlroots = wlroots_path(rounds, own)
    if on_host and have("kwin_wayland", "dbus-run-session"):
        with tempfile.TemporaryDirectory() as own:
            kde = kde_path(rounds, own)
    return gnome, wlroots, kde


def print_compositor_rows(tier, gnome, wlroots, kde):
    ms = lambda values: "%.2f ms" % (statistics.median(values) * 1000)  # noqa: E731
    names = {"debian12": ("mutter 43", "sway 1.7"), "debian13": ("mutter 48", "sway 1.10"),
             "testing": ("mutter 50", "sway 1.12")}[tier]
    if gnome:
        print("%-38s %14s %14s %8.2f %8s" % (
            "GNOME (%s), wall time (median)" % names[0], ms(gnome["kalivero"]),
            ms(gnome["gdbus"]), median_ratio(gnome["kalivero"], gnome["gdbus"]), "<= 0.5"))
        print("%-38s %14s %14s %8.2f %8s" % (
            "  vs gdbus reading the serial too", ms(gnome["kalivero"]), ms(gnome["script"]),
            median_ratio(gnome["kalivero"], gnome["script"]), ""))
    else:
        print("GNOME (%s): not measured, mutter, gdbus or screen_cast_monitor missing" % names[0])
    if wlroots:
        print("%-38s %14s %14s %8.2f %8s" % (
            "wlroots (%s), against wlr-randr" % names[1], ms(wlroots["kalivero"]),
            ms(wlroots["wlr-randr"]), median_ratio(wlroots["kalivero"], wlroots["wlr-randr"]),
            "<= 1.0"))
    else:
        print("wlroots (%s): not measured, sway, wlr-randr or setpriv missing" % names[1])
    if tier != "debian12":
        return
    if kde:
        print("%-38s %14s %14s %8s %8s" % ("KDE (KWin 5.27), mode already shown", ms(kde),
                                           "none", "", ""))
        print("  no peer: KWin's virtual outputs offer one mode each")
    else:
        print("KDE: not measured, kwin_wayland or dbus-run-session missing")


def print_request_rows(times, counts, rounds):
    """The request path's rows; with rounds, the line that closes a run of them alone."""
    ms = lambda values: "%.2f ms" % (statistics.median(values) * 1000)  # noqa: E731
    print("%-38s %14s %14s %8s %8s" % ("measure", "kalivero", "peer", "ratio", "target"))
    print("%-38s %14s %14s %8.2f %8s" % (
        "request path, wall time (median)", ms(times["kalivero"]), ms(times["xrandr"]),
        median_ratio(times["kalivero"], times["xrandr"]), "<= 0.5"))
    print("%-38s %14d %14d %8.2f %8s" % (
        "request path, client instructions", statistics.median(counts["kalivero"]),
        statistics.median(counts["xrandr"]), median_ratio(counts["kalivero"], counts["xrandr"]),
        ""))
    print("%-38s %14s %14s %8.2f %8s" % (
        "request path vs XCB peer, wall time", ms(times["kalivero"]), ms(times["peer"]),
        median_ratio(times["kalivero"], times["peer"]), "<= 1.25"))
    print("%-38s %14d %14d %8.2f %8s" % (
        "request path vs XCB peer, instructions", statistics.median(counts["kalivero"]),
        statistics.median(counts["peer"]), median_ratio(counts["kalivero"], counts["peer"]),
        ""))
    if rounds is not None:
        print("\n%d rounds of %d switches per tool; %s" % (rounds, len(MODES), os.uname().release))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("rounds", nargs="?", type=int, default=20)
    parser.add_argument("--rows", choices=("all", "x11"), default="all")
    arguments = parser.parse_args()
    rounds = arguments.rounds
    if not os.path.exists(KALIVERO):
        sys.exit("build the native preset first (./test.sh does)")
    with tempfile.TemporaryDirectory() as scratch:
        server = xserver.start_xorg(scratch)
        try:
            times, counts = request_path(server, rounds, scratch)
        finally:
            server.stop()
        if arguments.rows == "x11":
            print_request_rows(times, counts, rounds)
            return
        usage = usage_path(rounds, scratch)
        compositors = {tier: compositor_rows(rounds, tier) for tier in tiers_at_hand()}
    print_request_rows(times, counts, None)
    ms = lambda values: "%.2f ms" % (statistics.median(values) * 1000)  # noqa: E731
    print("%-38s %14s %14s %8.2f %8s" % (
        "usage path, wall time (median)", ms(usage["kalivero"]), ms(usage["xrandr"]),
        median_ratio(usage["kalivero"], usage["xrandr"]), "<= 1"))
    print("%-38s %14s %14s %8.2f %8s" % (
        "  reference: a C program, same lines", ms(usage["kalivero"]), ms(usage["c"]),
        median_ratio(usage["kalivero"], usage["c"]), ""))
    for tier, (gnome, wlroots, kde) in compositors.items():
        print_compositor_rows(tier, gnome, wlroots, kde)
    exe = windows_executable()
    if exe:
        print("\nkalivero.exe: %d bytes (%.1f KiB), imports %s" % (exe[0], exe[0] / 1024,
                                                                  ", ".join(exe[1])))
    print("\npeers: xrandr, then bench/switch_peer.c for the XCB rows")
    print("%d rounds of %d switches per tool; %s" % (rounds, len(MODES), os.uname().release))


if __name__ == "__main__":
    main()
