"""The man pages render with no warning, and show the usage lines the command prints."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import emulator  # noqa: E402

COMMAND = PAGES = None


class ManPages(unittest.TestCase):
    def test_render_clean_and_agree_with_the_command(self):
        usage = subprocess.run(COMMAND, capture_output=True, timeout=30).stdout.decode()
        for page in PAGES:
            with self.subTest(page=page):
                lint = subprocess.run(["groff", "-ww", "-man", "-z", page], capture_output=True,
                                      text=True, timeout=60)
                self.assertEqual((lint.returncode, lint.stderr), (0, ""))
                text = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", page], check=True,
                                      capture_output=True, text=True, timeout=60).stdout
                for line in usage.splitlines():
                    self.assertIn(line, text)
                self.assertRegex(text, r"\n\s+1\s+\S.*\n")  # the refusal status


if __name__ == "__main__":
    COMMAND, *PAGES = sys.argv[1:]
    COMMAND = emulator.command(COMMAND)
    del sys.argv[1:]
    unittest.main()
