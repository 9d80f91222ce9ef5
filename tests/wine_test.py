"""kalivero.exe under Wine, on the private Xorg server of the X tests, driven by
the same table as the command-line tests, for either architecture (the 32-bit
exe under 32-bit Wine). Wine's own trace of the record it was handed
(WINEDEBUG=+system) is the witness; the X server shows the effect."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
import xserver  # noqa: E402
from command_cases import CASES, USAGE, USAGE_LINES  # noqa: E402

EXE = ARGUMENT_BYTES = None
# The loader and server themselves, by architecture: the wrapper script adds
# notices of its own.
WINES = {"x64": ("/usr/lib/wine/wine64", "/usr/lib/wine/wineserver64", {}),
         "x86": ("/usr/lib/wine/wine", "/usr/lib/wine/wineserver32", {"WINEARCH": "win32"})}
WINE = WINESERVER = PREFIX_ARCH = None
BASE = "1280x1024"
OUR_CALL = re.compile(r"^([0-9a-f]+):trace:system:NtUserChangeDisplaySettings \(null\) ",
                      re.MULTILINE)
WINE_LINE = re.compile(r"^[0-9a-f]+:(trace|warn|err|fixme):")
REFUSED = re.compile(rb"KALIVERO: mode (\d+) x (\d+), (\d+) bits_par_pixel, (\d+) Hz "
                     rb"refuse \(code -?\d+\)\r\n")


def setUpModule():
    global SERVER, SCRATCH, PREFIX
    xserver.require("Xorg", "xrandr", WINE, WINESERVER)
    SCRATCH = tempfile.TemporaryDirectory()
    unittest.addModuleCleanup(SCRATCH.cleanup)
    SERVER = xserver.start_xorg(SCRATCH.name)
    unittest.addModuleCleanup(SERVER.stop)
    PREFIX = os.path.join(SCRATCH.name, "prefix")
    # A file that a wildcard such as "10*" would match, were it expanded.
    os.makedirs(os.path.join(SCRATCH.name, "cwd"))
    os.makedirs(os.path.join(SCRATCH.name, "runs"))
    open(os.path.join(SCRATCH.name, "cwd", "1024"), "w").close()
    # A persistent wineserver spares each case Wine's start-up; the prefix is
    # initialised once.
    os.makedirs(PREFIX)
    subprocess.run([WINESERVER, "-p"], env=wine_env(), check=True, timeout=60)
    unittest.addModuleCleanup(stop_wine)
    with open(os.path.join(SCRATCH.name, "wineboot.log"), "wb") as log:
        subprocess.run([WINE, "wineboot", "-i"], env=wine_env(WINEDEBUG="-all"),
                       stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True, timeout=300)
    wait_for_wine_display()


def wait_for_wine_display():
    """Waits until Wine's display settings answer: asking for the mode the X
    server already shows must succeed, as it does once Wine has set up its
    display devices for the new prefix."""
    xserver.xrandr(SERVER, "--output", "DUMMY0", "--mode", BASE, "--rate", "60")
    for attempt in range(10):
        status, _, err = run_exe(["1280", "1024", "32", "60"])
        if status == 0:
            if attempt > 0:
                print("Wine's display settings answered after %d refusals:\n%s"
                      % (attempt, first_refusal), file=sys.stderr)
            return
        if attempt == 0:
            first_refusal = own_lines(err).decode(errors="replace") + wine_complaints(err)
        time.sleep(1)
    raise RuntimeError("Wine refuses the mode the X server shows:\n" + wine_complaints(err))


def wine_complaints(stderr):
    """Wine's own errors and warnings, for a failure message."""
    lines = [line for line in stderr.decode(errors="replace").splitlines()
             if re.match(r"^[0-9a-f]+:(err|warn|fixme):", line)]
    return "\n".join(lines[-40:])


def stop_wine():
    """Ends the wineserver of our own prefix and the processes it serves."""
    subprocess.run([WINESERVER, "-k"], env=wine_env(), timeout=60)
    subprocess.run([WINESERVER, "-w"], env=wine_env(), timeout=60)


def wine_env(**extra):
    # No Mono or Gecko installer prompts in a test prefix.
    return SERVER.env(WINEPREFIX=PREFIX, WINESERVER=WINESERVER,
                      WINEDLLOVERRIDES="mscoree,mshtml=", **PREFIX_ARCH, **extra)


def run_exe(args, exe=None, debug="+system"):
    """Runs kalivero.exe (or another exe) with output to files of its own: a
    Wine helper that outlives one run keeps writing at its old offset into
    whatever file it was given. Returns (status, stdout bytes, stderr bytes)."""
    case = tempfile.mkdtemp(dir=os.path.join(SCRATCH.name, "runs"))
    out_path = os.path.join(case, "stdout")
    err_path = os.path.join(case, "stderr")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        status = subprocess.run([WINE, exe or EXE] + args, env=wine_env(WINEDEBUG=debug),
                                cwd=os.path.join(SCRATCH.name, "cwd"), stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, timeout=120).returncode
    with open(out_path, "rb") as out, open(err_path, "rb") as err:
        return status, out.read(), err.read()


def received_records(stderr):
    """The trace_devmode lines of every call our process made with a null
    device name, as Wine received them."""
    text = stderr.decode(errors="replace")
    records = []
    for call in OUR_CALL.finditer(text):
        thread = call[1]
        record = re.compile(r"^%s:trace:system:trace_devmode (.*)$" % thread, re.MULTILINE)
        found = record.search(text, call.end())
        records.append(dict(re.findall(r"(\w+)=(\S+)", found[1])) if found else None)
    return records


def own_lines(stderr):
    """Standard error without Wine's own debug lines."""
    return b"".join(line for line in stderr.splitlines(keepends=True)
                    if not WINE_LINE.match(line.decode(errors="replace")))


class Table(unittest.TestCase):
    def test_cases(self):
        accepted = []
        refusals = ""
        for args, expected in CASES:
            with self.subTest(args=args):
                xserver.xrandr(SERVER, "--output", "DUMMY0", "--mode", BASE, "--rate", "60")
                before = xserver.randr_state(SERVER)
                status, out, err = run_exe(args)
                records = received_records(err)
                if expected == USAGE:
                    self.assertEqual(status, 2)
                    self.assertEqual(out, USAGE_LINES.replace(b"\n", b"\r\n"))
                    self.assertEqual(records, [], "the usage path called the platform")
                    self.assertEqual(own_lines(err), b"")
                    continue
                width, height, bits, frequency = expected
                self.assertEqual(out, b"")
                self.assertEqual(records, [{
                    "dmFields": "BITSPERPEL,PELSWIDTH,PELSHEIGHT,DISPLAYFREQUENCY",
                    "dmBitsPerPel": str(bits), "dmPelsWidth": str(width),
                    "dmPelsHeight": str(height), "dmDisplayFrequency": str(frequency)}])
                after = xserver.randr_state(SERVER)
                if status == 0:
                    accepted.append(args)
                    self.assertEqual(own_lines(err), b"")
                    self.assertEqual(after["outputs"]["DUMMY0"]["geometry"][:2], (width, height))
                else:
                    self.assertEqual(status, 1, wine_complaints(err))
                    refusals += "%s: %r\n" % (args, own_lines(err))
                    self.assertEqual(REFUSED.fullmatch(own_lines(err)).groups(),
                                     tuple(b"%d" % v for v in expected))
                    self.assertEqual(after, before)
        self.assertIn(["1024", "768", "16", "75"], accepted, refusals)

    def test_1024_768_16_75_shows_at_75_hz(self):
        xserver.xrandr(SERVER, "--output", "DUMMY0", "--mode", BASE, "--rate", "60")
        status, _, err = run_exe(["1024", "768", "16", "75"])
        self.assertEqual(status, 0, wine_complaints(err))
        mode = xserver.randr_state(SERVER)["outputs"]["DUMMY0"]["mode"]
        self.assertEqual(mode["name"], "1024x768")
        self.assertAlmostEqual(mode["rate"], 75.03, delta=0.005)

    def test_depths_as_windows_offers_them(self):
        """8 and 16 bits per pixel shown on the deeper screen, as Windows does
        for older programs; 24 refused, as by most Windows drivers."""
        for bits, status in [("8", 0), ("16", 0), ("32", 0), ("24", 1)]:
            with self.subTest(bits=bits):
                xserver.xrandr(SERVER, "--output", "DUMMY0", "--mode", BASE, "--rate", "60")
                got, _, err = run_exe(["1024", "768", bits, "60"])
                self.assertEqual(got, status, wine_complaints(err))
                mode = xserver.randr_state(SERVER)["outputs"]["DUMMY0"]["mode"]
                self.assertEqual(mode["name"], "1024x768" if status == 0 else BASE)
                if status == 1:
                    self.assertTrue(own_lines(err).endswith(b"refuse (code -2)\r\n"), err)

    def test_a_mode_wine_refuses(self):
        status, out, err = run_exe(["1234", "567", "32", "60"])
        self.assertEqual((status, out), (1, b""))
        self.assertIsNotNone(REFUSED.fullmatch(own_lines(err)), own_lines(err))


def readme_batch_file():
    """The README's batch file, as a user copies it."""
    with open(os.path.join(os.path.dirname(HERE), "README.md")) as f:
        blocks = re.findall(r"^```bat\n(.*?)^```$", f.read(), re.MULTILINE | re.DOTALL)
    return next(block for block in blocks if "errorlevel" in block)


class BatchFile(unittest.TestCase):
    """The README's batch file under Wine's cmd.exe, kalivero.exe beside it:
    the status is tested on a line of its own."""

    def run_batch(self, text):
        folder = tempfile.mkdtemp(dir=os.path.join(SCRATCH.name, "runs"))
        shutil.copyfile(EXE, os.path.join(folder, "kalivero.exe"))
        with open(os.path.join(folder, "switch.bat"), "w", newline="\r\n") as f:
            f.write(text)
        done = subprocess.run([WINE, "cmd", "/c", "switch.bat"], env=wine_env(WINEDEBUG="-all"),
                              cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120)
        return done.returncode, done.stdout.decode(errors="replace"), own_lines(done.stderr)

    def test_a_switch_goes_on_and_a_refusal_is_seen(self):
        batch = readme_batch_file()
        self.assertRegex(batch, r"\A@echo off\nkalivero (\d+ ){3}\d+\nif errorlevel 1 \(\n")
        # As written: 1280x720, which Wine offers on the dummy screen.
        xserver.xrandr(SERVER, "--output", "DUMMY0", "--mode", BASE, "--rate", "60")
        status, out, err = self.run_batch(batch)
        self.assertEqual((status, out, err), (0, "", b""))
        self.assertEqual(xserver.randr_state(SERVER)["outputs"]["DUMMY0"]["geometry"][:2],
                         (1280, 720))
        # A size nobody offers: the batch file says so, and ends with status 1.
        status, out, err = self.run_batch(re.sub(r"(?m)^kalivero [\d ]+",
                                                 "kalivero 1234 567 32 60", batch))
        self.assertEqual((status, out.replace("\r", "")), (1, "The mode was refused\n"))
        self.assertIsNotNone(REFUSED.fullmatch(err), err)
        self.assertEqual(xserver.randr_state(SERVER)["outputs"]["DUMMY0"]["geometry"][:2],
                         (1280, 720))


# Arguments that Windows' best-fit mapping would turn into digits, signs, blanks
# or "/?", and others with exact bytes in most code pages.
LOOK_ALIKES = ["\uff11\uff10\uff12\uff14", "\uff0f\uff1f", "/\uff1f", "\u2003800", "\u22121",
               "\uff0b8", "\u00a0800", "\u00e9", "10*", "1\uff1024", "plain"]
NO_EXACT_BYTE = b"\x1a"


def in_code_page(text, codec):
    """The bytes expected for text: each character's exact bytes, or the
    substitute byte."""
    out = b""
    for character in text:
        try:
            out += character.encode(codec)
        except UnicodeEncodeError:
            out += NO_EXACT_BYTE
    return out


class ArgumentBytes(unittest.TestCase):
    """The conversion's bytes, checked against Python's own code page tables."""

    def converted(self, args):
        status, out, err = run_exe(args, exe=ARGUMENT_BYTES, debug="-all")
        self.assertEqual(status, 0, err)
        return out.decode().splitlines()

    def test_system_code_page(self):
        lines = self.converted(LOOK_ALIKES)
        codec = "cp" + lines.pop(0)
        self.assertEqual([bytes.fromhex(line) for line in lines],
                         [in_code_page(a, codec) for a in LOOK_ALIKES])

    def test_other_code_pages(self):
        # UTF-8 refuses the no-best-fit flag; code page 42 refuses any flag and
        # 12345 is no code page: the last two fall back to ASCII alone, where
        # U+0080, the first past it, has no byte. Wine's table for 932 has no
        # exact bytes for U+2212, unlike Python's.
        not_in_wine_932 = "\u22121"
        past_ascii = ["\u0080"]
        for code_page, codec, skipped, more in [
                ("65001", "utf-8", None, []), ("1252", "cp1252", None, []),
                ("932", "cp932", not_in_wine_932, []),
                ("42", "ascii", None, past_ascii), ("12345", "ascii", None, past_ascii)]:
            with self.subTest(code_page=code_page):
                args = [a for a in LOOK_ALIKES if a != skipped] + more
                lines = self.converted(["--code-page", code_page] + args)
                self.assertEqual([bytes.fromhex(line) for line in lines],
                                 [in_code_page(a, codec) for a in args])


if __name__ == "__main__":
    EXE = os.path.abspath(sys.argv.pop(1))
    WINE, WINESERVER, PREFIX_ARCH = WINES[sys.argv.pop(1)]
    ARGUMENT_BYTES = os.path.abspath(sys.argv.pop(1))
    unittest.main()
