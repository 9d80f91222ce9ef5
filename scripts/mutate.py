#!/usr/bin/env python3
"""Mutation run over src/: do the tests notice small plausible faults?

Each mutant is one small textual fault in one source file. Lanes, each a copy
of the tree with its own builds, take mutants one at a time: apply, rebuild
incrementally, run the tests that cover the file (cheapest first, stopping at
the first that fails), restore. A kill is confirmed by the same tests passing
again on the restored tree. Run by hand only, never from test.sh or ctest:
HACKING.md ("Mutation run") says how, what it costs and how to read survivors.

    scripts/mutate.py --only src/platform/desktop --only src/cli --cap 120 --lanes 3
"""
import argparse
import hashlib
import json
import os
import queue
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The GoogleTest cases: their names, and theirs only, hold a dot.
UNIT = r"\."
X_SERVER = r"^x_server_[0-9]+$"
WAYLAND = r"^(wayland_[0-9]+|kde)$"
GNOME = r"^gnome_[0-9]+$"

# Which tests cover which sources: the first entry whose prefix a path starts
# with wins. Each names its preset and its ctest name patterns, run in turn,
# cheapest first. Left out everywhere: the fuzz targets (their own preset, 30 s
# each, random), the tiers' copies (_debian13, _testing: the same files against
# other compositors' versions) and the packaging tests, which look at no
# behaviour a mutant can change.
COVERAGE = [
    # Built for Windows only: the argument vector and the wildcard switch.
    ("src/cli/windows_arguments.cpp", "windows", [r"^wine$"]),
    ("src/cli/no_wildcards.cpp", "windows", [r"^wine$"]),
    # The front end: the number rule and the record in unit tests, every line
    # written by the command linked with the recording layer, the usage lines
    # in the man page test.
    ("src/cli/", "native", [UNIT, r"^(command_line|man_pages)$"]),
    ("src/display/", "native", [UNIT, r"^command_line$", X_SERVER]),
    # The rules every back end shares: their tables, then each back end that
    # plans with them against its real server or compositor.
    ("src/platform/desktop/", "native", [UNIT, X_SERVER, WAYLAND, GNOME]),
    # Xwayland's refusal is judged against a real Xwayland, in the Wayland tests.
    ("src/platform/x11/", "native", [UNIT, X_SERVER, WAYLAND]),
    # A GNOME run starts in the Wayland module, which names the compositor.
    ("src/platform/wayland/session.cpp", "native", [WAYLAND, GNOME]),
    ("src/platform/wayland/", "native", [WAYLAND]),
    ("src/platform/gnome/", "native", [UNIT, GNOME]),
    # The entry, the loader and the causes: every back end's run.
    ("src/platform/", "native", [UNIT, r"^command_line$", X_SERVER, WAYLAND, GNOME]),
]

# An index run past its end shows only under the sanitizers: a survivor of
# these files is judged again by these tests of the sanitize build. The entry's
# text cuts run on every switch, which only the X server tests make whole.
SANITIZED = [("src/platform/desktop/", "sanitize", [UNIT]),
             ("src/platform/change_display_settings.cpp", "sanitize", [X_SERVER])]

SOURCE_SUFFIXES = (".cpp", ".h", ".c")
# Every native test the table names: the coverage map is made of these.
NATIVE = list(dict.fromkeys(p for _, preset, ps in COVERAGE if preset == "native" for p in ps))


def coverage_of(path, table=COVERAGE):
    for prefix, preset, patterns in table:
        if path.startswith(prefix):
            return preset, patterns
    return None


# --- Finding mutants -------------------------------------------------------


def code_only(text):
    """The text with comments, literals, preprocessor lines and static_asserts
    blanked (newlines kept), so offsets match the text and only code is mutated."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            while i < n and (text[i] != "\n" or text[i - 1] == "\\"):
                out[i] = " " if text[i] != "\n" else "\n"
                i += 1
            continue
        if c in " \t":
            i += 1
            continue
        line_start = c == "\n"
        end = None
        if text.startswith("//", i):
            end = text.find("\n", i)
        elif text.startswith("/*", i):
            end = text.find("*/", i)
            end = end + 2 if end >= 0 else n
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            end = j + 1
        if end is None:
            i += 1
            continue
        end = n if end <= 0 else end
        for j in range(i, end):
            out[j] = "\n" if text[j] == "\n" else " "
        i = end
    code = "".join(out)
    for match in re.finditer(r"\bstatic_assert\s*\(", code):
        close = closing(code, match.end() - 1)
        code = code[: match.start()] + blank(code[match.start() : close + 1]) + code[close + 1 :]
    return code


def blank(text):
    return re.sub(r"[^\n]", " ", text)


def closing(code, open_at):
    """Where the bracket opened at open_at closes."""
    depth = 0
    for i in range(open_at, len(code)):
        if code[i] in "([{":
            depth += 1
        elif code[i] in ")]}":
            depth -= 1
            if depth == 0:
                return i
    return len(code) - 1


def statement_end(code, start):
    """The ';' that ends the statement begun at start, brackets skipped."""
    i = start
    while i < len(code) and code[i] != ";":
        i = closing(code, i) + 1 if code[i] in "([{" else i + 1
    return i


NEGATED = {"==": "!=", "!=": "==", "<": ">=", "<=": ">", ">": "<=", ">=": "<"}
LOOSENED = {"<": "<=", "<=": "<", ">": ">=", ">=": ">"}


def mutants_of(path, text):
    """Every mutant of one file: (path, start, end, replacement, kind)."""
    code = code_only(text)
    found = []

    def add(start, end, replacement, kind):
        # A replaced span keeps its line breaks, so no other line moves.
        found.append((path, start, end, replacement + "\n" * text.count("\n", start, end), kind))

    for m in re.finditer(r"(?<=\s)(==|!=|<=|>=|<|>)(?=\s)", code):
        op = m.group(1)
        add(m.start(), m.end(), NEGATED[op], f"comparison {op} negated to {NEGATED[op]}")
        if op in LOOSENED:
            add(m.start(), m.end(), LOOSENED[op], f"boundary {op} moved to {LOOSENED[op]}")
    for m in re.finditer(r"(?<=\s)(&&|\|\|)(?=\s)", code):
        other = "||" if m.group(1) == "&&" else "&&"
        add(m.start(), m.end(), other, f"{m.group(1)} swapped for {other}")
    for m in re.finditer(r"!(?!=)", code):
        add(m.start(), m.end(), "", "negation removed")
    for m in re.finditer(r"(?<![\w.])(0[xX][0-9A-Fa-f]+|\d+)([uUlL]*)(?![\w.])", code):
        literal = m.group(1)
        if literal[:2] in ("0x", "0X"):
            value, shape = int(literal, 16), "0x{:X}"
        elif literal != "0" and literal.startswith("0"):  # octal, as C writes it
            value, shape = int(literal, 8), "0{:o}"
        else:
            value, shape = int(literal), "{}"
        for other in (shape.format(v) for v in (value + 1, value - 1) if v >= 0):
            add(m.start(1), m.end(1), other, f"constant {literal} to {other}")
    for m in re.finditer(r"\b(true|false)\b", code):
        other = "false" if m.group(1) == "true" else "true"
        add(m.start(), m.end(), other, f"{m.group(1)} to {other}")
    for m in re.finditer(r"\bif\s*\(", code):
        close = closing(code, m.end() - 1)
        add(m.end(), close, "false", "check dropped: if (false)")
    for m in re.finditer(r"\breturn\b\s*", code):
        end = statement_end(code, m.end())
        value = code[m.end() : end].strip()
        if value and value not in ("{}", "true", "false"):
            add(m.end(), end, "{}", "returned value replaced by {}")
    return found


def all_mutants(only):
    mutants = []
    for folder, _, names in os.walk(os.path.join(ROOT, "src")):
        for name in sorted(names):
            path = os.path.relpath(os.path.join(folder, name), ROOT)
            if not path.endswith(SOURCE_SUFFIXES) or coverage_of(path) is None:
                continue
            if only and not any(path.startswith(o.rstrip("/")) for o in only):
                continue
            with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                mutants.extend(mutants_of(path, f.read()))
    return sorted(mutants)


def mutated_lines(original, mutant):
    """The first line's number, the lines the mutant touches before and after,
    and the whole mutated text."""
    _, start, end, replacement, _ = mutant
    text = original[:start] + replacement + original[end:]
    first = original.count("\n", 0, start)
    last = first + original.count("\n", start, end)
    before = original.splitlines()[first : last + 1]
    after = [l for l in text.splitlines()[first : last + 1] if l.strip()]
    return first + 1, "\n".join(before), "\n".join(after), text


# --- Lanes ---------------------------------------------------------------------


def run(command, cwd, timeout, log, extra_env=None):
    """(return code or None on timeout, seconds, output). The command runs in a
    process group of its own, ended by its id at the bound, and then whatever
    its tests started that left the group (a wineserver -p does)."""
    started = time.monotonic()
    env = dict(os.environ, CI="1", **(extra_env or {}))  # a missing tool fails, not skips
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, errors="replace",
                               start_new_session=True)
    try:
        output, _ = process.communicate(timeout=timeout)
        code = process.returncode
    except subprocess.TimeoutExpired:
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                break
            try:
                output, _ = process.communicate(timeout=10)
                break
            except subprocess.TimeoutExpired:
                output = ""
        end_strays(cwd)
        code = None
    seconds = time.monotonic() - started
    log.write(f"$ {' '.join(command)}  -> {code} in {seconds:.1f} s\n{output[-4000:]}\n")
    log.flush()
    return code, seconds, output


def end_strays(tree):
    """Ends, by id, the processes still running from this lane's builds: ctest
    starts every test with PWD in its build tree, and children inherit it."""
    builds = os.path.join(tree, "build") + os.sep
    for sig in (signal.SIGTERM, signal.SIGKILL):
        strays = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            if int(pid) == os.getpid():
                continue
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    env = f.read().split(b"\0")
            except OSError:
                continue
            if any(e.startswith(b"PWD=" + builds.encode()) for e in env):
                strays.append(int(pid))
        for pid in strays:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        if not strays:
            return
        time.sleep(2)


def failed_tests(output):
    """{number: name} of the tests ctest marks failed in its progress lines (with
    --stop-on-failure it writes no summary)."""
    return {int(m.group(1)): m.group(2)
            for m in re.finditer(r"Test\s+#(\d+): (\S+) .*\*\*\*\w+", output)}


def copy_tree(lane_dir):
    """The source as it is now, without builds, all files new, so every build
    sees them changed (no stale object can outlive an interrupted run)."""
    source = os.path.join(lane_dir, "src-tree")
    if os.path.isdir(source):
        for name in os.listdir(source):
            if name != "build":
                path = os.path.join(source, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)
    ignore = shutil.ignore_patterns(".git", "__pycache__")
    for name in os.listdir(ROOT):
        if name in ("build", ".git", "__pycache__"):
            continue
        path = os.path.join(ROOT, name)
        target = os.path.join(source, name)
        if os.path.isdir(path):
            shutil.copytree(path, target, ignore=ignore, copy_function=shutil.copy, symlinks=True)
        else:
            os.makedirs(source, exist_ok=True)
            shutil.copy(path, target)
    return source


def object_hashes(tree, preset):
    hashes = {}
    build = os.path.join(tree, "build", preset)
    for folder, _, names in os.walk(build):
        for name in names:
            if name.endswith((".o", ".obj")):
                with open(os.path.join(folder, name), "rb") as f:
                    hashes[os.path.join(folder, name)] = hashlib.sha256(f.read()).hexdigest()
    return hashes


def build(lane, preset):
    command = ["cmake", "--build", "--preset", preset, "--parallel", str(lane["jobs"])]
    code, _, output = run(command, lane["tree"], 900, lane["log"])
    return code == 0


def ctest(lane, preset, selection, timeout, env=None):
    command = ["ctest", "--preset", preset, "--parallel", str(lane["jobs"]), *selection,
               "--no-tests=error", "--stop-on-failure"]
    return run(command, lane["tree"], timeout, lane["log"], env)


def by_number(numbers):
    """ctest's selection of exactly these tests (a table's rows have blanks and
    brackets in their names, so numbers are the safe key)."""
    return ["-I", "0,0,0," + ",".join(str(n) for n in sorted(numbers))]


# --- Which tests run which lines -------------------------------------------

# The native build again, instrumented: each test is run alone in it, and gcov
# says which lines of src/ it ran. A mutant is then judged by the tests that run
# its lines only; one on a line that gcov counts and no test runs is a survivor
# without a test run. A line gcov doesn't count (a declaration, a default, a
# constant folded elsewhere) falls back to the COVERAGE table.
INSTRUMENTED = ["-DCMAKE_C_FLAGS=--coverage", "-DCMAKE_CXX_FLAGS=--coverage",
                "-DCMAKE_EXE_LINKER_FLAGS=--coverage",
                # Modules link with -nodefaultlibs, which drops the runtime --coverage adds.
                "-DCMAKE_SHARED_LINKER_FLAGS=--coverage -lgcov",
                "-DCMAKE_MODULE_LINKER_FLAGS=--coverage -lgcov"]
# A test under this many seconds goes in the first round of a mutant's tests.
QUICK = 3.0


def listed_tests(build_dir):
    """{name: number} of the tests ctest knows in a build."""
    listing = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"],
                             capture_output=True, text=True, check=False).stdout
    return {test["name"]: number
            for number, test in enumerate(json.loads(listing)["tests"], start=1)}


def gcov_lines(tree, build_dir, suffix, run_only):
    """{path under src/: set of lines} that gcov counts in the build's objects
    (files ending in suffix, .gcda or .gcno), the lines run at least once only
    if run_only."""
    objects = [os.path.join(folder, name) for folder, _, names in os.walk(build_dir)
               for name in names if name.endswith(suffix)]
    found = {}
    if not objects:
        return found
    scratch = os.path.join(build_dir, "gcov-out")
    os.makedirs(scratch, exist_ok=True)
    text = subprocess.run(["gcov", "--stdout", "--json-format"] + objects, cwd=scratch,
                          capture_output=True, text=True, check=False).stdout
    decoder, at = json.JSONDecoder(), 0
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at >= len(text):
            return found
        document, at = decoder.raw_decode(text, at)
        base = document.get("current_working_directory", build_dir)
        for entry in document["files"]:
            name = entry["file"]
            if not os.path.isabs(name):
                name = (os.path.join(tree, name) if os.path.exists(os.path.join(tree, name))
                        else os.path.join(base, name))
            path = os.path.relpath(os.path.realpath(name), os.path.realpath(tree))
            if not path.startswith("src" + os.sep):
                continue
            lines = found.setdefault(path, set())
            lines.update(l["line_number"] for l in entry["lines"]
                         if l["count"] > 0 or not run_only)


def remove_counts(build_dir):
    for folder, _, names in os.walk(build_dir):
        for name in names:
            if name.endswith(".gcda"):
                os.remove(os.path.join(folder, name))


def tree_digest(tree):
    """A digest of the tree's sources and tests, so a map is reused only for the
    tree it was made from."""
    digest = hashlib.sha256()
    for folder, dirs, names in os.walk(tree):
        dirs[:] = sorted(d for d in dirs if d not in ("build", ".git", "__pycache__"))
        for name in sorted(names):
            path = os.path.join(folder, name)
            digest.update(os.path.relpath(path, tree).encode() + b"\0")
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


def coverage_map(work, patterns, jobs):
    """Which tests (matching patterns) run which lines of src/, made in a copy
    of its own under work and kept in work/coverage.json for the same tree."""
    lane = {"number": "coverage", "dir": os.path.join(work, "coverage"), "jobs": jobs}
    os.makedirs(lane["dir"], exist_ok=True)
    saved = os.path.join(work, "coverage.json")
    digest = tree_digest(ROOT)
    if os.path.exists(saved):
        with open(saved, encoding="utf-8") as f:
            made = json.load(f)
        if made["digest"] == digest and set(patterns) <= set(made["patterns"]):
            return made, None
    lane["log"] = open(os.path.join(lane["dir"], "log.txt"), "w", encoding="utf-8")
    tree = copy_tree(lane["dir"])
    build_dir = os.path.join(tree, "build", "coverage")
    code, _, _ = run(["cmake", "--preset", "native", "-B", build_dir, "-DBUILD_TESTING=ON"]
                     + INSTRUMENTED, tree, 900, lane["log"])
    if code == 0:
        code, _, _ = run(["cmake", "--build", build_dir, "--parallel", str(jobs)], tree, 1800,
                         lane["log"])
    if code != 0:
        return None, f"the instrumented build failed (see {lane['log'].name})"
    # Tests run the command as nobody too, some in a bare environment: its
    # counts must be writable to it (the files the tests create too, so they
    # run under umask 0), and the runtime's complaints go to /dev/null where
    # the environment reaches.
    for folder, dirs, names in os.walk(build_dir):
        for name, bits in [(d, 0o777) for d in dirs] + [(n, 0o666) for n in names]:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                os.chmod(path, os.stat(path).st_mode | bits)
    quiet = {"GCOV_ERROR_FILE": os.devnull}
    remove_counts(build_dir)
    counted = gcov_lines(tree, build_dir, ".gcno", run_only=False)
    made = {"digest": digest, "patterns": patterns, "tests": {}, "names": [], "run": {},
            "counted": {p: sorted(l) for p, l in counted.items()}}
    tests = {name: number for name, number in listed_tests(build_dir).items()
             if any(re.search(p, name) for p in patterns)}
    print(f"coverage: {len(tests)} tests, each run alone in the instrumented build", flush=True)

    def count(entry, number, only=None):
        extra = dict(quiet, KALIVERO_ONLY=only) if only else quiet
        for _ in range(2):  # once more where a timing test lost under load
            remove_counts(build_dir)
            code, seconds, _ = run(["sh", "-c", 'umask 0 && exec "$@"', "sh", "ctest",
                                    "--test-dir", build_dir, "-I", f"{number},{number}",
                                    "--no-tests=error"], tree, 1800, lane["log"], extra)
            if code == 0:
                break
        if code != 0:
            # The lanes run it unmutated uninstrumented; what it ran still counts.
            print(f"coverage: {entry} failed in the instrumented build (see "
                  f"{lane['log'].name}); the lines it ran are kept", flush=True)
        made["tests"][entry] = seconds
        made["names"].append(entry)  # the run map holds indices: a name is long
        for path, lines in gcov_lines(tree, build_dir, ".gcda", run_only=True).items():
            runs = made["run"].setdefault(path, {})
            for line in lines:
                runs.setdefault(str(line), []).append(len(made["names"]) - 1)

    for done, (name, number) in enumerate(sorted(tests.items(), key=lambda t: t[1])):
        if done % 50 == 0:
            print(f"coverage: {done} of {len(tests)} tests run", flush=True)
        ids = methods_of(tree, build_dir, number, lane["log"])
        if not ids:
            count(name, number)
        # A slow share of a test module is mapped a test method at a time, so a
        # mutant runs only the methods that run its lines.
        for method in ids:
            count(f"{name}{METHOD}{method}", number, method)
    remove_counts(build_dir)
    with open(saved, "w", encoding="utf-8") as f:
        json.dump(made, f)
    return made, None


# Between a ctest test's name and a test method's id, in the map.
METHOD = "::"


def methods_of(tree, build_dir, number, log):
    """The ids of the test methods a ctest test runs, where it is a share of a
    Python test module (tests/support/parts.py lists them), else none."""
    listing = os.path.join(build_dir, "methods.txt")
    if os.path.exists(listing):
        os.remove(listing)
    run(["ctest", "--test-dir", build_dir, "-I", f"{number},{number}"], tree, 300, log,
        {"KALIVERO_LIST_TO": listing})
    if not os.path.exists(listing):
        return []
    with open(listing, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def tests_running(made, path, first, last):
    """The tests that run any of the lines first..last of path, or None when gcov
    counts none of them (no code of their own: the COVERAGE table decides)."""
    counted = set(made["counted"].get(path, ()))
    lines = [l for l in range(first, last + 1) if l in counted]
    if not lines:
        return None
    runs = made["run"].get(path, {})
    return sorted({made["names"][t] for l in lines for t in runs.get(str(l), ())})


def prepare_lane(lane, presets_and_patterns):
    """Copy, configure, build, and run every needed test pattern unmutated:
    each must pass, and its time sets the bound for mutants."""
    lane["tree"] = copy_tree(lane["dir"])
    lane["bounds"] = {}
    lane["objects"] = {}
    for preset, patterns in presets_and_patterns.items():
        code, _, _ = run(["cmake", "--preset", preset, "-DBUILD_TESTING=ON"], lane["tree"], 900,
                         lane["log"])
        if code != 0 or not build(lane, preset):
            return (f"lane {lane['number']}: the unmutated {preset} build failed "
                    f"(see {lane['log'].name})")
        lane["objects"][preset] = object_hashes(lane["tree"], preset)
        for pattern in patterns:
            code, seconds, output = ctest(lane, preset, ["-R", pattern], 1800)
            if code != 0:
                return (f"lane {lane['number']}: unmutated {preset} tests {pattern} failed: "
                        f"{' '.join(failed_tests(output).values()) or 'timeout or error'}")
            lane["bounds"][(preset, pattern)] = 2 * seconds + 30
    lane["numbers"] = listed_tests(os.path.join(lane["tree"], "build", "native"))
    return None


def rounds_for(lane, made, path, first, last):
    """The rounds of tests that judge a mutant, cheapest first, each (what,
    selection, bound): the tests that run its lines, whatever file's tests they
    are, where the coverage map knows them (none: no test runs them), else the
    COVERAGE table's patterns for its file."""
    preset, patterns = coverage_of(path)
    chosen = tests_running(made, path, first, last) if made and preset == "native" else None
    if chosen is None:
        return [(p, ["-R", p], lane["bounds"][(preset, p)], {}) for p in patterns]
    numbers = lane["numbers"]
    rounds = []
    for quick in (True, False):
        part = [t for t in chosen if t.split(METHOD)[0] in numbers
                and (made["tests"][t] < QUICK) == quick]
        if part:
            seconds = sum(made["tests"][t] for t in part)
            methods = sorted({t.split(METHOD)[1] for t in part if METHOD in t})
            env = {"KALIVERO_ONLY": ",".join(methods)} if methods else {}
            rounds.append((f"{len(part)} {'quick ' if quick else ''}tests running the line",
                           by_number({numbers[t.split(METHOD)[0]] for t in part}),
                           2 * seconds + 60, env))
    return rounds


def try_mutant(lane, made, mutant):
    path, start, end, _, kind = mutant
    preset, _ = coverage_of(path)
    file = os.path.join(lane["tree"], path)
    with open(file, encoding="utf-8") as f:
        original = f.read()
    number, before, after, text = mutated_lines(original, mutant)
    rounds = rounds_for(lane, made, path, number, number + original.count("\n", start, end))
    result = {"path": path, "line": number, "kind": kind, "before": before, "after": after}
    try:
        with open(file, "w", encoding="utf-8") as f:
            f.write(text)
        if not build(lane, preset):
            result["status"] = "did not compile"
            return result
        if object_hashes(lane["tree"], preset) == lane["objects"][preset]:
            result["status"] = "same object code"
            return result
        result["status"] = "survived"
        if not rounds:
            result["by"] = "no test runs this line"
        for what, selection, bound, env in rounds:
            code, _, output = ctest(lane, preset, selection, bound, env)
            if code is None:
                result.update(status="killed", by=f"timeout in {what}", rerun=selection,
                              bound=bound, env=env)
                break
            if code != 0:
                failed = failed_tests(output)
                result.update(status="killed", by=" ".join(failed.values()) or what,
                              rerun=by_number(failed) if failed else selection, bound=bound,
                              env=env)
                break
        sanitized = coverage_of(path, SANITIZED)
        if result["status"] == "survived" and sanitized and build(lane, sanitized[0]):
            check, patterns = sanitized
            for pattern in patterns:
                bound = lane["bounds"][(check, pattern)]
                code, _, output = ctest(lane, check, ["-R", pattern], bound)
                if code is not None and code != 0:
                    failed = failed_tests(output)
                    result.update(status="killed",
                                  by=f"{check}: {' '.join(failed.values()) or pattern}",
                                  preset=check,
                                  rerun=by_number(failed) if failed else ["-R", pattern],
                                  bound=bound, env={})
                    break
    finally:
        with open(file, "w", encoding="utf-8") as f:
            f.write(original)
    if result["status"] == "killed":
        # The same tests on the restored tree: a kill by a test that fails
        # anyway is no kill.
        code = None
        killer = result.get("preset", preset)
        if build(lane, killer):
            code, _, _ = ctest(lane, killer, result["rerun"], result["bound"], result["env"])
        if code != 0:
            result["status"] = "unconfirmed"
    return result


def lane_worker(lane, made, work, results, lock, write_report, kept):
    while True:
        try:
            index, mutant = work.get_nowait()
        except queue.Empty:
            return
        started = time.monotonic()
        result = try_mutant(lane, made, mutant)
        result["index"] = index
        result["key"] = mutant_key(mutant)
        with lock:
            results.append(result)
            kept.write(json.dumps(result) + "\n")
            kept.flush()
            by = f" by {result['by']}" if "by" in result else ""
            print(f"[lane {lane['number']}] {len(results)} {result['path']}:{result['line']} "
                  f"{result['kind']}: {result['status']}{by} "
                  f"({time.monotonic() - started:.0f} s)", flush=True)
            write_report()


def mutant_key(mutant):
    """The same mutant of the same file, across runs: its file's text, the span
    and the replacement."""
    path, start, end, replacement, _ = mutant
    with open(os.path.join(ROOT, path), "rb") as f:
        text = hashlib.sha256(f.read()).hexdigest()
    return f"{path}:{text}:{start}:{end}:{replacement!r}"


def earlier_results(kept, sample, again):
    """The results a run before left in kept for mutants of this sample whose
    file is unchanged, except those whose status is in again (tests may have
    been added since), and the sample left to run."""
    if not os.path.exists(kept):
        return [], sample
    known = {}
    with open(kept, encoding="utf-8") as f:
        for line in f:
            try:
                result = json.loads(line)
            except json.JSONDecodeError:
                continue  # the last line of a run stopped while writing it
            known[result["key"]] = result
    done, left = [], []
    for mutant in sample:
        result = known.get(mutant_key(mutant))
        if result and result["status"] not in again:
            done.append(result)
        else:
            left.append(mutant)
    return done, left


# --- Report --------------------------------------------------------------------


# Survivors judged equivalent by hand (HACKING.md says how), each a line
# "path | kind | the mutated line as it stands, stripped" and its reason on
# the indented lines below; found again however the file's lines move. Where
# the same text stands on lines that are not alike, "path:N" judges line N
# alone (judged again once the line moves).
EQUIVALENTS = os.path.join(ROOT, "scripts", "mutate-equivalents.txt")


def judged_equivalent():
    """{(path, kind, line, number or None): reason} of the equivalents file."""
    judged, key = {}, None
    if not os.path.exists(EQUIVALENTS):
        return judged
    with open(EQUIVALENTS, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            if line[0].isspace() and key:
                judged[key] = (judged[key] + " " + line.strip()).strip()
            else:
                path, kind, text = (part.strip() for part in line.split(" | ", 2))
                numbered = re.fullmatch(r"(.*):(\d+)", path)
                key = ((numbered[1], kind, text, int(numbered[2])) if numbered
                       else (path, kind, text, None))
                judged[key] = ""
    return judged


def equivalence_of(result, judged):
    first = result["before"].splitlines()[0].strip() if result["before"] else ""
    key = (result["path"], result["kind"], first)
    return judged.get(key + (result["line"],), judged.get(key + (None,)))


def report_text(results, generated, candidates, seconds):
    judged = judged_equivalent()
    results = [dict(r, status="judged equivalent", by=equivalence_of(r, judged))
               if r["status"] == "survived" and equivalence_of(r, judged) is not None else r
               for r in results]
    count = {s: sum(r["status"] == s for r in results)
             for s in ("killed", "survived", "did not compile", "same object code", "unconfirmed",
                       "judged equivalent")}
    timeouts = sum(r["status"] == "killed" and r["by"].startswith("timeout") for r in results)
    unrun = sum(r["status"] == "survived" and r.get("by") == "no test runs this line"
                for r in results)
    judged = count["killed"] + count["survived"]
    score = f"{100 * count['killed'] / judged:.1f}%" if judged else "-"
    lines = [
        f"generated {generated} (a sample of {candidates} candidates), done {len(results)} "
        f"in {seconds / 60:.0f} min",
        f"built {len(results) - count['did not compile']}, killed {count['killed']} "
        f"({timeouts} by timeout), survived {count['survived']} "
        f"({unrun} on lines no test runs), "
        f"did not compile {count['did not compile']}, "
        f"same object code {count['same object code']}, unconfirmed {count['unconfirmed']}, "
        f"judged equivalent {count['judged equivalent']}",
        f"score killed / (killed + survived) = {score}",
        "",
    ]

    def listing(title, status):
        chosen = sorted((r for r in results if r["status"] == status),
                        key=lambda r: (r["path"], r["line"], r["kind"]))
        lines.append(f"## {title} ({len(chosen)})")
        for r in chosen:
            by = f"  [{r['by']}]" if "by" in r else ""
            lines.append(f"{r['path']}:{r['line']}: {r['kind']}{by}")
            lines.extend("  - " + l for l in r["before"].splitlines())
            lines.extend("  + " + l for l in r["after"].splitlines())
        lines.append("")

    listing("Survivors", "survived")
    listing("Unconfirmed kills (the test failed on the restored tree too)", "unconfirmed")
    listing("Judged equivalent (scripts/mutate-equivalents.txt says why)", "judged equivalent")
    listing("Same object code (equivalent: the compiler made the same code)", "same object code")
    listing("Killed", "killed")
    listing("Did not compile", "did not compile")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", action="append", default=[],
                        help="a path prefix under src/ to mutate (repeatable; default all of src/)")
    parser.add_argument("--cap", type=int, default=100,
                        help="mutants to try, sampled (default 100)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the sample (default 1)")
    parser.add_argument("--skip", type=int, default=0,
                        help="leave out the sample's first N, which a stopped run of the "
                             "same seed did (default 0)")
    parser.add_argument("--lanes", type=int, default=2, help="copies run side by side (default 2)")
    parser.add_argument("--jobs", type=int, default=4,
                        help="build and ctest parallelism in each lane (default 4)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "mutate"),
                        help="where the lanes' copies live (default build/mutate)")
    parser.add_argument("--output", default=None,
                        help="the report file (default WORK/report.txt)")
    parser.add_argument("--list", action="store_true", help="print the sample and stop")
    parser.add_argument("--no-map", action="store_true",
                        help="judge each mutant by its file's COVERAGE patterns, without "
                             "the map of which tests run which lines")
    parser.add_argument("--report", action="store_true",
                        help="write the report of what WORK/results.jsonl says of the sample "
                             "(several runs' files put together, say), and stop")
    parser.add_argument("--resume", action="store_true",
                        help="keep what WORK/results.jsonl says of mutants of unchanged files, "
                             "running again only the survivors and unconfirmed")
    args = parser.parse_args()
    output = args.output or os.path.join(args.work, "report.txt")

    candidates = all_mutants(args.only)
    sample = random.Random(args.seed).sample(candidates, min(args.cap, len(candidates)))
    sample = sample[args.skip:]
    kept_path = os.path.join(args.work, "results.jsonl")
    earlier, sample_left = ([], sample)
    if args.resume or args.report:
        again = () if args.report else ("survived", "unconfirmed")
        earlier, sample_left = earlier_results(kept_path, sample, again)
    if args.report:
        with open(output, "w", encoding="utf-8") as f:
            f.write(report_text(earlier, len(sample), len(candidates), 0) + "\n")
        print(f"{len(earlier)} of {len(sample)} judged; report: {output}")
        return 0
    if args.list:
        for mutant in sample:
            with open(os.path.join(ROOT, mutant[0]), encoding="utf-8") as f:
                number, before, after, _ = mutated_lines(f.read(), mutant)
            print(f"{mutant[0]}:{number}: {mutant[4]}\n  - {before}\n  + {after}")
        print(f"{len(sample)} of {len(candidates)} candidates")
        return 0
    needed = {}
    for path, *_ in sample_left:
        preset, patterns = coverage_of(path)
        needed.setdefault(preset, [])
        needed[preset] += [p for p in patterns if p not in needed[preset]]
    if "native" in needed and not args.no_map:
        needed["native"] = NATIVE  # a mutant may be judged by any test that runs its line
    for path, *_ in sample_left:
        sanitized = coverage_of(path, SANITIZED)
        if sanitized:
            needed.setdefault(sanitized[0], [])
            needed[sanitized[0]] += [p for p in sanitized[1] if p not in needed[sanitized[0]]]

    started = time.monotonic()
    os.makedirs(args.work, exist_ok=True)
    lanes = []
    for number in range(1, args.lanes + 1):
        lane_dir = os.path.join(args.work, f"lane-{number}")
        os.makedirs(lane_dir, exist_ok=True)
        lanes.append({"number": number, "dir": lane_dir, "jobs": args.jobs,
                      "log": open(os.path.join(lane_dir, "log.txt"), "w", encoding="utf-8")})
    print(f"{len(sample)} mutants of {len(candidates)}, {len(earlier)} judged before; "
          f"preparing {len(lanes)} lanes (unmutated builds and tests: {needed})", flush=True)
    errors = [None] * (len(lanes) + 1)
    made = None

    def prepare(i):
        errors[i] = prepare_lane(lanes[i], needed)

    def map_coverage():
        nonlocal made
        if "native" in needed and not args.no_map:
            made, errors[-1] = coverage_map(args.work, NATIVE, args.jobs)

    threads = [threading.Thread(target=prepare, args=(i,)) for i in range(len(lanes))]
    threads.append(threading.Thread(target=map_coverage))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if any(errors):
        print("\n".join(e for e in errors if e), file=sys.stderr)
        return 1
    for lane in lanes:
        bounds = ", ".join(f"{p} {s:.0f} s" for (_, p), s in lane["bounds"].items())
        print(f"[lane {lane['number']}] unmutated run passes; bounds: {bounds}", flush=True)

    work = queue.Queue()
    for item in enumerate(sample_left, start=len(earlier)):
        work.put(item)
    results = list(earlier)
    kept = open(kept_path, "a", encoding="utf-8")
    lock = threading.Lock()

    def write_report():
        with open(output, "w", encoding="utf-8") as f:
            f.write(report_text(results, len(sample), len(candidates),
                                time.monotonic() - started) + "\n")

    threads = [threading.Thread(target=lane_worker,
                                args=(lane, made, work, results, lock, write_report, kept))
               for lane in lanes]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    write_report()
    with open(output, encoding="utf-8") as f:
        print("".join(f.readlines()[:3]) + f"report: {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
