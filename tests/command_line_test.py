"""The command as a process, linked with the recording layer: stdout and
stderr bytes, exit status, and every record it handed to the platform."""

import os
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

from command_cases import CASES, MAX, USAGE, USAGE_LINES

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import emulator  # noqa: E402

COMMAND = None
CALL_SIZE = 156 + 4


def run(args, result=None, cause=None, trace=None, **popen):
    """Runs the command; returns (status, stdout, stderr, recorded calls)."""
    with tempfile.TemporaryDirectory() as scratch:
        record = os.path.join(scratch, "calls")
        env = dict(os.environ, KALIVERO_RECORDING_FILE=record)
        if result is not None:
            env["KALIVERO_RECORDING_RESULT"] = str(result)
        if cause is not None:
            env["KALIVERO_RECORDING_CAUSE"] = cause
        if trace is not None:
            env["KALIVERO_RECORDING_TRACE"] = trace
        popen.setdefault("stdout", subprocess.PIPE)
        open(os.path.join(scratch, "1024"), "w").close()  # for the wildcard case
        done = subprocess.run(COMMAND + args, env=env, cwd=scratch, stderr=subprocess.PIPE,
                              timeout=10, **popen)
        calls = b""
        if os.path.exists(record):
            with open(record, "rb") as f:
                calls = f.read()
    return done.returncode, done.stdout, done.stderr, calls


def decode(call):
    """The call's fields read at the documented Windows offsets."""
    size, extra, fields = struct.unpack_from("<HHI", call, 36)
    bits, width, height, display_flags, frequency = struct.unpack_from("<5I", call, 104)
    (flags,) = struct.unpack_from("<I", call, 156)
    return size, extra, fields, (width, height, bits, frequency), display_flags, flags


def unset_bytes(call):
    """The record's bytes outside dmSize..dmFields and the four values."""
    return call[:36] + call[44:104] + call[116:120] + call[124:156]


class Cases(unittest.TestCase):
    def test_table(self):
        for args, expected in CASES:
            with self.subTest(args=args):
                status, out, err, calls = run(args)
                self.assertEqual(err, b"")
                if expected == USAGE:
                    self.assertEqual((status, out, calls), (2, USAGE_LINES, b""))
                    continue
                self.assertEqual((status, out), (0, b""))
                self.assertEqual(len(calls), CALL_SIZE, "exactly one platform call")
                size, extra, fields, values, display_flags, flags = decode(calls)
                self.assertEqual((size, extra, fields, flags), (156, 0, 0x005C0000, 0))
                self.assertEqual(values, expected)
                self.assertEqual(display_flags, 0)
                self.assertEqual(unset_bytes(calls), bytes(156 - 24))


class Refusal(unittest.TestCase):
    def test_refused_mode_is_one_line_and_status_1(self):
        status, out, err, calls = run(["1024", "768", "16", "75"], result=-2)
        self.assertEqual((status, out), (1, b""))
        self.assertEqual(err, b"KALIVERO: mode 1024 x 768, 16 bits_par_pixel, 75 Hz refuse (code -2)\n")
        self.assertEqual(len(calls), CALL_SIZE)

    def test_values_show_unsigned_and_code_signed(self):
        status, _, err, _ = run(["-1", "0", "-16"], result=-1)
        self.assertEqual(status, 1)
        self.assertEqual(err, b"KALIVERO: mode %d x 480, %d bits_par_pixel, 60 Hz refuse (code -1)\n"
                         % (MAX, MAX - 15))

    def test_line_at_the_limits(self):
        for args, code, text in [
            (["-1", "-1", "-1", "-1"], -2147483648,
             b"mode 4294967295 x 4294967295, 4294967295 bits_par_pixel, 4294967295 Hz refuse "
             b"(code -2147483648)"),
            (["1", "10", "100", "1000000000"], 2147483647,
             b"mode 1 x 10, 100 bits_par_pixel, 1000000000 Hz refuse (code 2147483647)"),
            (["90", "909"], -10, b"mode 90 x 909, 8 bits_par_pixel, 60 Hz refuse (code -10)"),
        ]:
            with self.subTest(args=args, code=code):
                status, out, err, _ = run(args, result=code)
                self.assertEqual((status, out, err), (1, b"", b"KALIVERO: " + text + b"\n"))

    def test_cause_follows_the_code_on_the_same_line(self):
        today = b"KALIVERO: mode 1024 x 768, 16 bits_par_pixel, 75 Hz refuse (code -2)"
        longest = "x" * 255
        for cause, tail in [("DP-1 offers no 1024x768 at 75 Hz",
                              b": DP-1 offers no 1024x768 at 75 Hz\n"),
                            ("", b"\n"),
                            (longest, b": " + longest.encode() + b"\n")]:
            with self.subTest(cause=cause[:40]):
                status, out, err, _ = run(["1024", "768", "16", "75"], result=-2, cause=cause)
                self.assertEqual((status, out, err), (1, b"", today + tail))

    def test_cause_past_the_line_is_cut_and_the_line_still_ends(self):
        status, _, err, _ = run(["-1", "-1", "-1", "-1"], result=-2147483648, cause="y" * 1000)
        self.assertEqual(status, 1)
        head = (b"KALIVERO: mode 4294967295 x 4294967295, 4294967295 bits_par_pixel, "
                b"4294967295 Hz refuse (code -2147483648): ")
        # 384 bytes in all, the line break among them.
        self.assertEqual(err, head + b"y" * (383 - len(head)) + b"\n")

    def test_any_code_but_success_is_a_refusal(self):
        status, _, err, _ = run(["800", "600"], result=1)
        self.assertEqual(status, 1)
        self.assertTrue(err.endswith(b"(code 1)\n"))


class Trace(unittest.TestCase):
    """The platform's trace is written as it is, after the usual output."""

    TRACE = "kalivero trace: read: 1 outputs\nkalivero trace: plan: nothing to change\n"

    def test_after_the_refusal_line_or_alone(self):
        line = b"KALIVERO: mode 1024 x 768, 16 bits_par_pixel, 75 Hz refuse (code -2): why\n"
        for result, err in [(-2, line + self.TRACE.encode()), (0, self.TRACE.encode())]:
            with self.subTest(result=result):
                status, out, got, calls = run(["1024", "768", "16", "75"], result=result,
                                              cause="why", trace=self.TRACE)
                self.assertEqual((status, out, got), (int(result != 0), b"", err))
                self.assertEqual(len(calls), CALL_SIZE)

    def test_none_for_the_usage(self):
        status, out, err, calls = run(["/?"], trace=self.TRACE)
        self.assertEqual((status, out, err, calls), (2, USAGE_LINES, b"", b""))


class UnwritableOutput(unittest.TestCase):
    def closed_pipe(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        return write_end

    def test_usage_to_a_closed_pipe(self):
        write_end = self.closed_pipe()
        try:
            status, _, err, _ = run([], stdout=write_end)
        finally:
            os.close(write_end)
        self.assertNotEqual(status, -signal.SIGPIPE, "killed by SIGPIPE")
        self.assertEqual(status, 2)

    def test_usage_to_a_full_disk(self):
        with open("/dev/full", "wb") as full:
            status, _, _, _ = run(["/?"], stdout=full)
        self.assertEqual(status, 2)

    def test_refusal_to_a_closed_pipe(self):
        write_end = self.closed_pipe()
        try:
            with tempfile.TemporaryDirectory() as scratch:
                env = dict(os.environ, KALIVERO_RECORDING_RESULT="-2",
                           KALIVERO_RECORDING_FILE=os.path.join(scratch, "calls"))
                status = subprocess.run(COMMAND + ["800"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=write_end, timeout=10).returncode
        finally:
            os.close(write_end)
        self.assertEqual(status, 1)


if __name__ == "__main__":
    COMMAND = emulator.command(os.path.abspath(sys.argv.pop(1)))
    unittest.main()
