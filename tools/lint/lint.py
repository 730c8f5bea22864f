#!/usr/bin/env python3
"""lint.py - the tree's three gates: format, clang-tidy and cppcheck.

  lint.py format   --root R [--native DIR [--cross DIR...]]
  lint.py tidy     --root R --native DIR [--cross DIR...] [--jobs N]
  lint.py cppcheck --root R --native DIR [--cross DIR...] [--jobs N]

format checks every C, C++ and header file of the tree, tracked or not yet
added (what .gitignore leaves out aside), and every source the trees given
compile, against .clang-format.

tidy and cppcheck read the files to check from the builds' own compile
commands (compile_commands.json of the native and the cross trees): every
C and C++ source that is built, the stand-ins, simulators and the tests'
support among them, except the tests themselves (TEST_FOLDERS, *_test.cpp),
so a file added to the build is checked with no list to update. The
native tree gives the sources it builds; each cross tree the Windows-only
ones no tree before it compiles. A header of the tests' support that no
checked source includes is read through a test that does, with only the
header's findings reported.

A cross tree given as "" or not configured is left out: the run then ends
with 77 (ctest's skip) when it found nothing, saying what it did not check.

Any finding fails the run. A finding that is no fault is suppressed where
it stands, with the reason: `// NOLINT(check): why` for clang-tidy,
`// cppcheck-suppress id ; why` for cppcheck.

The tool versions are pinned (CLANG_FORMAT, CLANG_TIDY): another version
lays out or judges differently. tools/setup.sh installs them.
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

CLANG_FORMAT = "clang-format-16"
CLANG_TIDY = "clang-tidy-16"
CPPCHECK = "cppcheck"

# Code that only tests the rest: the tests themselves, the fuzz targets and
# the benchmarks, and build output. What the tests stand on is analysed as
# the products are: the stand-ins and simulators (sim/; the kit ships the
# stand-ins), the tests' support (tests/support/, and the headers and
# *_support sources the tests of one folder share), and what the kit ships
# from tests/ (SHIPPED_TESTS, the kit's example/: tools/kit-layout.sh).
TEST_FOLDERS = ("tests/", "fuzz/", "bench/", "build/")
SUPPORT_FOLDERS = ("tests/support/",)
SUPPORT_FILE = re.compile(r"^tests/.*(\.h|_support\.(c|cpp))$")
SHIPPED_TESTS = ("tests/win32/example_host.c",)
TEST_FILE = re.compile(r"_test\.(c|cpp)$")
SOURCE_SUFFIXES = (".c", ".cpp")
FORMAT_SUFFIXES = (".c", ".cpp", ".h")

# clang-tidy's findings, one per line: file:line:col: warning: text [check]
TIDY_FINDING = re.compile(r"^(/[^:]+):(\d+):(\d+): (warning|error): (.*) \[([^\]]+)\]$")


def fail(message):
    print("lint: " + message, file=sys.stderr)
    sys.exit(2)


def run(cmd, **kwargs):
    env = dict(os.environ, LC_ALL="C")
    try:
        return subprocess.run(cmd, env=env, capture_output=True, text=True, **kwargs)
    except FileNotFoundError:
        fail(cmd[0] + " is not installed (tools/setup.sh installs it)")


def git_files(root, *options):
    out = run(["git", "-C", root, "ls-files", "-z"] + list(options))
    if out.returncode != 0:
        fail("git ls-files failed in " + root + ": " + out.stderr.strip())
    return [f for f in out.stdout.split("\0") if f]


def tree_files(root, suffixes):
    """The tree's files: tracked, and new ones not yet added (but not those
    .gitignore leaves out), so a file is checked before its first commit."""
    files = git_files(root) + git_files(root, "--others", "--exclude-standard")
    return sorted({f for f in files if f.endswith(suffixes) and os.path.isfile(os.path.join(root, f))})


def analysed(rel):
    """Whether the analysers report findings in this file of the tree."""
    if rel.startswith("..") or TEST_FILE.search(rel):
        return False
    return (rel.startswith(SUPPORT_FOLDERS) or SUPPORT_FILE.match(rel) is not None or
            rel in SHIPPED_TESTS or not rel.startswith(TEST_FOLDERS))


def commands_of(root, tree):
    """Every source of the tree (not the build's own) the compile commands
    of `tree` name: relative path -> entry."""
    path = os.path.join(tree, "compile_commands.json")
    if not os.path.isfile(path):
        fail(path + " is missing: configure the tree first")
    with open(path, encoding="utf-8") as f:
        commands = json.load(f)
    found = {}
    for e in commands:
        rel = os.path.relpath(os.path.join(e["directory"], e["file"]), root)
        if not rel.startswith(("..", "build/")) and rel.endswith(SOURCE_SUFFIXES):
            found.setdefault(rel, e)
    return found


def cross_trees(crosses):
    """The cross trees given that are configured, and why each other one is
    left out."""
    present, missing = [], []
    for tree in crosses:
        if not tree:
            why = "no cross tree was given (configure with KY_WIN32_DIR and KY_WIN64_DIR)"
            if why not in missing:
                missing.append(why)
        elif not os.path.isfile(os.path.join(tree, "compile_commands.json")):
            missing.append(tree + " is not a configured cross tree")
        else:
            present.append(tree)
    return present, missing


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def includes(root, rel, memo):
    """The tree's headers `rel` includes, itself included, through every
    level (the tree includes by paths from its root)."""
    if rel in memo:
        return memo[rel]
    memo[rel] = {rel}
    try:
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return memo[rel]
    reached = {rel}
    for name in INCLUDE.findall(text):
        if os.path.isfile(os.path.join(root, name)):
            reached |= includes(root, name, memo)
    memo[rel] = reached
    return reached


def plan(root, native, crosses):
    """(tree, entry) for every source to analyse: the native tree's, then
    those of each cross tree that no tree before it compiles; then, for each
    header to analyse that none of those includes (the tests' header-only
    support), one test source that does, whose findings outside the header
    are not reported. Also the reasons any cross tree was left out."""
    present, missing = cross_trees(crosses)
    todo, seen, every = [], set(), []
    for tree in [native] + present:
        found = commands_of(root, tree)
        picked = {rel: e for rel, e in found.items() if analysed(rel)}
        if not picked:
            fail("no sources of ours in the compile commands of " + tree)
        todo += [(tree, picked[rel]) for rel in sorted(picked) if rel not in seen]
        seen.update(picked)
        every += [(tree, rel, found[rel]) for rel in sorted(found)]
    memo, covered = {}, set()
    for _, entry in todo:
        covered |= includes(root, os.path.relpath(os.path.join(entry["directory"], entry["file"]),
                                                  root), memo)
    for header in tree_files(root, (".h",)):
        if not analysed(header) or header in covered:
            continue
        for tree, rel, entry in every:
            if header in includes(root, rel, memo):
                todo.append((tree, entry))
                covered |= includes(root, rel, memo)
                break
    return todo, missing


def compiler_of(entry):
    args = entry.get("arguments")
    return args[0] if args else entry["command"].split()[0]


def cxx_include_dirs(compiler):
    """The C++ library headers the cross compiler uses, which clang does not
    find by itself for a MinGW target."""
    out = run([compiler, "-E", "-x", "c++", "-", "-v"], input="")
    dirs, inside = [], False
    for line in out.stderr.splitlines():
        if line.startswith("#include <...>"):
            inside = True
        elif line.startswith("End of search list"):
            break
        elif inside and "/c++" in line:
            dirs.append(line.strip())
    return dirs


# What mends an analyser's finding: the code, or the analyser's own
# suppression on the line, with the reason.
TIDY_ADVICE = ("fix each, or, where one is no fault, suppress it where it stands with the reason: "
               "// NOLINT(<check>): why")
CPPCHECK_ADVICE = ("fix each, or, where one is no fault, suppress it where it stands with the "
                   "reason: // cppcheck-suppress <id> ; why")


def report(groups, what, missing=()):
    """Prints the findings, each group with the advice that fits it:
    groups is [(findings, advice)]. 1 on any finding; else 77 (ctest's
    skip) when a cross tree was missing, saying what went unchecked; else 0."""
    total = 0
    for findings, advice in groups:
        for line in sorted(findings):
            print(line)
        if findings:
            print("lint: %d %s finding(s): %s" % (len(findings), what, advice))
        total += len(findings)
    if total:
        return 1
    print("lint: %s: no findings" % what)
    if missing:
        for why in missing:
            print("lint: skipped the Windows-only sources: " + why)
        return 77
    return 0


def continued_comments(root, files):
    """Lines that end in a backslash inside a comment. The formatter makes
    them of a #define whose trailing comment is too long for the line, and a
    reader of the header then sees a macro continued through its comment."""
    found = []
    for name in files:
        inside = False  # in a /* */ comment at the start of the line
        with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                text, at, in_line_comment = line.rstrip("\n"), 0, False
                while at < len(text):
                    if inside:
                        end = text.find("*/", at)
                        if end < 0:
                            break
                        inside, at = False, end + 2
                        continue
                    block, rest = text.find("/*", at), text.find("//", at)
                    if rest >= 0 and (block < 0 or rest < block):
                        in_line_comment = True
                        break
                    if block < 0:
                        break
                    inside, at = True, block + 2
                if (inside or in_line_comment) and text.endswith("\\"):
                    found.append("%s:%d: a comment continued with a backslash" % (name, number))
    return found


def gate_format(args):
    """Every C and C++ file of the tree, tracked or new, and every source
    the trees given compile."""
    files = set(tree_files(args.root, FORMAT_SUFFIXES))
    if args.native:
        present, _ = cross_trees(args.cross)
        for tree in [args.native] + present:
            files.update(commands_of(args.root, tree))
    files = sorted(files)
    if not files:
        fail("no C or C++ files under " + args.root)
    out = run([CLANG_FORMAT, "--dry-run", "--Werror", "--style=file"] + files, cwd=args.root)
    # A path may hold blanks (a checkout in "C:\Users\First Last").
    findings = sorted(set(re.findall(r"^(.+?:\d+):\d+: error", out.stderr, re.M)))
    if out.returncode != 0 and not findings:
        fail(CLANG_FORMAT + " failed: " + out.stderr.strip())
    laid_out = [f + ": not laid out as .clang-format says" for f in findings]
    print("lint: %d files checked with %s" % (len(files), CLANG_FORMAT))
    return report([(laid_out, "lay the files out with %s -i FILE" % CLANG_FORMAT),
                   (continued_comments(args.root, files),
                    "the formatter does not mend these, and the backslash joins the next line to "
                    "the comment: end the line without it (a #define's comment goes on lines of "
                    "its own above the #define)")],
                  "format")


def tidy_one(root, tree, entry, extra):
    path = os.path.join(entry["directory"], entry["file"])
    cmd = [CLANG_TIDY, "-p", tree, "--quiet", "--header-filter=^" + root + "/"] + extra + [path]
    out = run(cmd, cwd=root)
    found = []
    for line in out.stdout.splitlines():
        m = TIDY_FINDING.match(line)
        if m is None:
            continue
        rel = os.path.relpath(m.group(1), root)
        if analysed(rel):
            found.append("%s:%s:%s: %s [%s]" % (rel, m.group(2), m.group(3), m.group(5),
                                                m.group(6)))
    if out.returncode != 0 and not found:
        found.append("%s: %s could not check it: %s" % (
            os.path.relpath(path, root), CLANG_TIDY, (out.stderr or out.stdout).strip()[-400:]))
    return found


def gate_tidy(args):
    todo, missing = plan(args.root, args.native, args.cross)
    extras = {}
    for tree, entry in todo:
        if tree != args.native and entry["file"].endswith(".cpp"):
            cc = compiler_of(entry)
            if cc not in extras:
                extras[cc] = ["--extra-arg=-isystem" + d for d in cxx_include_dirs(cc)]
    findings = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        jobs = [pool.submit(tidy_one, args.root, tree, entry,
                            extras.get(compiler_of(entry), []) if tree != args.native else [])
                for tree, entry in todo]
        for job in jobs:
            findings.update(job.result())
    print("lint: %d files checked with %s" % (len(todo), CLANG_TIDY))
    return report([(findings, TIDY_ADVICE)], "clang-tidy", missing)


def gate_cppcheck(args):
    todo, missing = plan(args.root, args.native, args.cross)
    findings = set()
    with tempfile.TemporaryDirectory() as tmp:
        for tree in [args.native] + cross_trees(args.cross)[0]:
            picked = [entry for t, entry in todo if t == tree]
            if not picked:
                continue
            if tree == args.native:
                platform, library = "unix64", "posix"
            else:
                wide = "x86_64" in os.path.basename(compiler_of(picked[0]))
                platform, library = ("win64" if wide else "win32A"), "windows"
            project = os.path.join(tmp, "tree%d.json" % len(os.listdir(tmp)))
            with open(project, "w", encoding="utf-8") as f:
                json.dump(picked, f)
            cmd = [CPPCHECK, "--project=" + project, "--quiet", "--inline-suppr",
                   "--enable=warning,performance,portability", "--platform=" + platform,
                   "--library=" + library, "--suppress=missingIncludeSystem",
                   "--error-exitcode=1", "-j", str(args.jobs),
                   "--template={file}:{line}: {severity}: {message} [{id}]"]
            out = run(cmd, cwd=args.root)
            # The file's path may hold blanks.
            lines = [l for l in out.stderr.splitlines() if re.match(r"^.+?:\d+: \w+: .* \[\w+\]$", l)]
            if out.returncode != 0 and not lines:
                fail(CPPCHECK + " failed: " + (out.stderr or out.stdout).strip()[-400:])
            for line in lines:
                path, rest = re.match(r"^(.+?):(\d+: .*)$", line).groups()
                rel = os.path.relpath(path, args.root)
                if analysed(rel):
                    findings.add(rel + ":" + rest)
    print("lint: %d files checked with %s" % (len(todo), CPPCHECK))
    return report([(findings, CPPCHECK_ADVICE)], "cppcheck", missing)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("gate", choices=["format", "tidy", "cppcheck"])
    parser.add_argument("--root", required=True)
    parser.add_argument("--native")
    parser.add_argument("--cross", action="append", default=[])
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    args.root = os.path.realpath(args.root)
    if args.gate != "format" and not args.native:
        fail(args.gate + " needs --native (and the cross trees, --cross, each of which may be \"\")")
    gates = {"format": gate_format, "tidy": gate_tidy, "cppcheck": gate_cppcheck}
    sys.exit(gates[args.gate](args))


if __name__ == "__main__":
    main()
