"""The trace KALIVERO_TRACE=1 adds to standard error, read back for the tests:
after the command's usual output, one fact a line, each prefixed, bounded and
clean."""

import re

PREFIX = "kalivero trace: "
# The most bytes a line takes, its line break included.
LINE_SIZE = 240
# A C0 or C1 control, DEL, or a bidirectional embedding, override or isolate.
HIDDEN = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]")
MODE = re.compile(r'^read: output "(.*)" mode \d+: (\d+)x(\d+) at (\d+\.\d+) Hz')
OUTPUT = re.compile(r'^read: output "(.*)": (connected|disconnected), (lit|dark)')


def traced(env):
    """The environment with the trace asked for."""
    return dict(env, KALIVERO_TRACE="1")


def split(test, stderr, usual):
    """The trace's lines, prefix left off, once the test checked that stderr
    is the usual text (bytes) followed by the trace, each line prefixed,
    ended, within the bound and clean."""
    test.assertTrue(stderr.startswith(usual), stderr[:2000])
    rest = stderr[len(usual):]
    test.assertTrue(rest.endswith(b"\n"), rest[-200:])
    lines = rest.split(b"\n")[:-1]
    test.assertGreater(len(lines), 0)
    facts = []
    for line in lines:
        test.assertLessEqual(len(line) + 1, LINE_SIZE, line)
        text = line.decode("utf-8")  # valid UTF-8, or this fails
        test.assertTrue(text.startswith(PREFIX), text)
        test.assertIsNone(HIDDEN.search(text), text)
        facts.append(text[len(PREFIX):])
    return facts


def read_outputs(facts):
    """The first reading's outputs: name -> (connected, lit, [(w, h, Hz)])."""
    outputs = {}
    for fact in facts:
        if match := OUTPUT.match(fact):
            outputs.setdefault(match[1], (match[2] == "connected", match[3] == "lit", []))
        elif match := MODE.match(fact):
            outputs[match[1]][2].append((int(match[2]), int(match[3]), float(match[4])))
    return outputs
