"""Shares a test module's tests out among the ctest tests that run it side by
side, since its slow ones mostly wait on deadlines: KALIVERO_PART=i/n runs the
i-th of n shares, the tests dealt out in turn in the order unittest lists
them, so that every test runs in exactly one share and a class's slow tests
land in different ones. Each share runs the module's and its classes' set-up
for itself. Without KALIVERO_PART, or with tests named on the command line,
everything runs as asked.

For the mutation script: KALIVERO_LIST_TO=FILE writes the ids of the share's
tests to FILE, a line each, and runs none; KALIVERO_ONLY=ID,ID... runs only
the share's tests among those ids."""

import os
import unittest


def _cases(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from _cases(test)
        else:
            yield test


def load_tests(loader, tests, pattern):
    part = os.environ.get("KALIVERO_PART")
    if part:
        index, count = (int(n) for n in part.split("/"))
        tests = unittest.TestSuite(list(_cases(tests))[index - 1::count])
    listing = os.environ.get("KALIVERO_LIST_TO")
    if listing:
        with open(listing, "w", encoding="utf-8") as f:
            f.writelines(test.id() + "\n" for test in _cases(tests))
        return unittest.TestSuite()
    only = os.environ.get("KALIVERO_ONLY")
    if only:
        chosen = set(only.split(","))
        tests = unittest.TestSuite(t for t in _cases(tests) if t.id() in chosen)
    return tests
