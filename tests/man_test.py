"""The man pages render with no warning, and agree with the command and the
project: the usage lines and the refusal line as the command prints them, the
result codes as the README lists them, the variables the back ends read, and
the version and date of the CMake project, the one place they are kept."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import emulator  # noqa: E402
import modules  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMMAND = RECORDING = DECLARED = None
PAGES = []  # (path, language)
ENVIRONMENT = ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR",
               "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "KALIVERO_TRACE")
SECTION = {"en": ("EXIT STATUS", "ENVIRONMENT", "FILES"),
           "fr": ("CODE DE RETOUR", "ENVIRONNEMENT", "FICHIERS")}


def render(page):
    return subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", page], check=True,
                          capture_output=True, text=True, timeout=60).stdout


def source(page):
    with open(page) as f:
        return f.read()


def section(text, title):
    """A rendered section's body, up to the next heading."""
    match = re.search(r"^%s\n(.*?)(?=^\S)" % re.escape(title), text, re.MULTILINE | re.DOTALL)
    return match[1] if match else ""


def plain(roff):
    """The words of a bit of man source, escapes, line breaks and the list's
    closing punctuation undone."""
    return " ".join(roff.replace("\\-", "-").replace("\\ ", " ").split()).rstrip(";.")


def page_codes(page):
    """The result codes the page lists, before its exit statuses: {code: meaning}."""
    codes = re.split(r"^\.SH (?:EXIT STATUS|CODE DE RETOUR)", source(page), flags=re.MULTILINE)[0]
    return {int(code.replace("\\-", "-")): plain(meaning) for code, meaning in re.findall(
        r"^\.TP\n\.B (\\?-?\d+)\n(.*?)(?=^\.(?:TP|PP|SH)|\Z)", codes, re.MULTILINE | re.DOTALL)}


def readme_codes():
    """The README's table of result codes, before its exit statuses."""
    with open(os.path.join(ROOT, "README.md")) as f:
        codes = f.read().split("Windows result code", 1)[1].split("## Exit status", 1)[0]
    return {int(code): meaning.strip()
            for code, meaning in re.findall(r"^\| (-?\d+) \| (.*) \|$", codes, re.MULTILINE)}


def project():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        text = f.read()
    version = re.search(r"project\(kalivero VERSION (\d+\.\d+)\.\d+", text)[1]
    date = re.search(r'set\(KALIVERO_RELEASE_DATE "([\d-]+)"\)', text)[1]
    return version, date


def run_recording(arguments, code, cause=""):
    """The command linked with the recording layer, the platform answering code."""
    env = dict(os.environ, KALIVERO_RECORDING_RESULT=str(code), KALIVERO_RECORDING_CAUSE=cause)
    return subprocess.run(RECORDING + arguments, env=env, capture_output=True, timeout=30)


def refusal(code, cause=""):
    return run_recording(["1234", "567", "32", "60"], code, cause).stderr.decode().strip()


class ManPages(unittest.TestCase):
    def test_render_without_warnings(self):
        for page, _ in PAGES:
            with self.subTest(page=page):
                lint = subprocess.run(["groff", "-ww", "-man", "-z", page], capture_output=True,
                                      text=True, timeout=60)
                self.assertEqual((lint.returncode, lint.stderr), (0, ""))

    def test_have_each_section_once_and_translated(self):
        headings = {}
        for page, language in PAGES:
            with self.subTest(page=page):
                titles = headings[language] = re.findall(r"^\.SH (.*)$", source(page),
                                                         re.MULTILINE)
                self.assertEqual(len(titles), len(set(titles)), titles)
        self.assertEqual(len(set(map(len, headings.values()))), 1, headings)

    def test_show_what_the_command_prints(self):
        usage = subprocess.run(COMMAND, capture_output=True, timeout=30).stdout.decode()
        example = refusal(-2)
        # Linux's, with a cause the core gives (a hyphen in groff's ASCII dash).
        with_cause = refusal(-2, "DP-1 offers no 1234x567 at 60 Hz")
        # The exit statuses the command gives: a mode shown, one refused, the usage.
        exits = {run_recording(["800"], 0).returncode, run_recording(["800"], -2).returncode,
                 subprocess.run(COMMAND, capture_output=True, timeout=30).returncode}
        for page, language in PAGES:
            with self.subTest(page=page):
                text = render(page)
                for line in usage.splitlines() + [example, with_cause]:
                    self.assertIn(line, text)
                statuses = re.findall(r"^ {7}(\d+) {2,}\S", section(text, SECTION[language][0]),
                                      re.MULTILINE)
                self.assertEqual(statuses, [str(status) for status in sorted(exits)])

    def test_list_the_readme_codes(self):
        readme = readme_codes()
        self.assertEqual(sorted(readme), [-5, -4, -2, -1, 1])
        for page, language in PAGES:
            with self.subTest(page=page):
                codes = page_codes(page)
                self.assertEqual(sorted(codes), sorted(readme))
                if language == "en":
                    self.assertEqual(codes, readme)
        for code in readme:
            self.assertTrue(refusal(code).endswith("(code %d)" % code), refusal(code))

    def test_give_the_readmes_script_examples(self):
        # The ssh loop and the batch file, as the README gives them (and as
        # the Wayland tests run the loop).
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        examples = [block for language, block in re.findall(
            r"^```(sh|bat)\n(.*?)^```$", readme, re.MULTILINE | re.DOTALL)
            if "ssh " in block or "errorlevel" in block]
        self.assertEqual(len(examples), 2)
        for page, _ in PAGES:
            with self.subTest(page=page):
                text = render(page)
                for example in examples:
                    for line in example.splitlines():
                        self.assertIn(line.strip(), text)

    def test_name_the_variables_read(self):
        for page, language in PAGES:
            with self.subTest(page=page):
                body = section(render(page), SECTION[language][1])
                named = set(re.findall(r"^       ([A-Z_]+)$", body, re.MULTILINE))
                self.assertEqual(named, set(ENVIRONMENT))

    def test_list_every_module_declared(self):
        # Each where it is installed, in the order the build declares them.
        paths = ["%s/%s" % (DECLARED["module_dir"], name) for name in DECLARED["modules"]]
        self.assertIn("kalivero-x11.so", DECLARED["modules"])
        for page, language in PAGES:
            with self.subTest(page=page):
                body = section(render(page), SECTION[language][2])
                self.assertEqual(re.findall(r"^       (\S+\.so)$", body, re.MULTILINE), paths)

    def test_carry_the_project_version_and_date(self):
        version, date = project()
        with open(os.path.join(ROOT, "packaging", "changelog")) as f:
            changelog = f.read()
        top = re.search(r"^ -- .*>  \w{3}, (\d+) (\w{3}) (\d{4})", changelog, re.MULTILINE)
        months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
        self.assertEqual("%s-%02d-%02d" % (top[3], months.index(top[2]) + 1, int(top[1])), date)
        for page, _ in PAGES:
            with self.subTest(page=page):
                title = source(page).splitlines()[0]
                self.assertRegex(title, r'^\.TH KALIVERO 1 %s "KALIVERO %s" ' % (
                    re.escape(date), re.escape(version)))


if __name__ == "__main__":
    DECLARED = modules.beside(sys.argv[1])
    COMMAND, RECORDING = (emulator.command(path) for path in sys.argv[1:3])
    PAGES = [(path, "fr" if "/fr/" in path else "en") for path in sys.argv[3:]]
    del sys.argv[1:]
    unittest.main()
