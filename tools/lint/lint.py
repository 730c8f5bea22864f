#!/usr/bin/env python3
"""lint.py - the tree's three gates: format, clang-tidy and cppcheck.

  lint.py format   --root R
  lint.py tidy     --root R --native DIR --cross DIR [--cross DIR...] [--jobs N]
  lint.py cppcheck --root R --native DIR --cross DIR [--cross DIR...] [--jobs N]

format checks every tracked C, C++ and header file against .clang-format.
tidy and cppcheck read the files to check from the builds' own compile
commands (compile_commands.json of the native and the cross trees): every
C and C++ source of ours that is built, except the test scaffolding
(TEST_FOLDERS), so a file added to the build is checked with no list to
update. The native tree gives the sources it builds; each cross tree the
Windows-only ones no tree before it compiles.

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

# Folders of code that only tests the rest, and build output.
TEST_FOLDERS = ("tests/", "fuzz/", "bench/", "sim/", "build/")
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


def tracked(root, suffixes):
    out = run(["git", "-C", root, "ls-files", "-z"])
    if out.returncode != 0:
        fail("git ls-files failed in " + root + ": " + out.stderr.strip())
    return [f for f in out.stdout.split("\0") if f.endswith(suffixes)]


def ours(root, path):
    """The path relative to root when it is a source the gates check."""
    rel = os.path.relpath(path, root)
    if rel.startswith("..") or rel.startswith(TEST_FOLDERS):
        return None
    return rel if rel.endswith(SOURCE_SUFFIXES) else None


def entries(root, tree):
    path = os.path.join(tree, "compile_commands.json")
    if not os.path.isfile(path):
        fail(path + " is missing: configure the tree first")
    with open(path, encoding="utf-8") as f:
        commands = json.load(f)
    picked = {}
    for e in commands:
        rel = ours(root, os.path.join(e["directory"], e["file"]))
        if rel is not None:
            picked.setdefault(rel, e)
    return picked


def plan(root, native, crosses):
    """(tree, entry) for every file to check: native sources, then those
    of each cross tree that no tree before it compiles."""
    todo, seen = [], set()
    for tree in [native] + crosses:
        found = entries(root, tree)
        if not found:
            fail("no sources of ours in the compile commands of " + tree)
        todo += [(tree, found[rel]) for rel in sorted(found) if rel not in seen]
        seen.update(found)
    return todo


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


def report(findings, what, advice="fix each, or suppress it where it stands with the reason"):
    for line in sorted(findings):
        print(line)
    if findings:
        print("lint: %d %s finding(s); %s" % (len(findings), what, advice))
        return 1
    print("lint: %s: no findings" % what)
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
    files = tracked(args.root, FORMAT_SUFFIXES)
    if not files:
        fail("no tracked C or C++ files under " + args.root)
    out = run([CLANG_FORMAT, "--dry-run", "--Werror", "--style=file"] + files, cwd=args.root)
    findings = sorted(set(re.findall(r"^(\S+?:\d+):\d+: error", out.stderr, re.M)))
    if out.returncode != 0 and not findings:
        fail(CLANG_FORMAT + " failed: " + out.stderr.strip())
    lines = [f + ": not laid out as .clang-format says" for f in findings]
    lines += continued_comments(args.root, files)
    print("lint: %d files checked with %s" % (len(files), CLANG_FORMAT))
    return report(lines, "format", "lay the files out with " + CLANG_FORMAT + " -i")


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
        if not rel.startswith(("..",) + TEST_FOLDERS):
            found.append("%s:%s:%s: %s [%s]" % (rel, m.group(2), m.group(3), m.group(5),
                                                m.group(6)))
    if out.returncode != 0 and not found:
        found.append("%s: %s could not check it: %s" % (
            os.path.relpath(path, root), CLANG_TIDY, (out.stderr or out.stdout).strip()[-400:]))
    return found


def gate_tidy(args):
    todo = plan(args.root, args.native, args.cross)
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
    return report(findings, "clang-tidy")


def gate_cppcheck(args):
    todo = plan(args.root, args.native, args.cross)
    findings = set()
    with tempfile.TemporaryDirectory() as tmp:
        for tree in [args.native] + args.cross:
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
            lines = [l for l in out.stderr.splitlines() if re.match(r"^\S+:\d+: \w+: .* \[\w+\]$", l)]
            if out.returncode != 0 and not lines:
                fail(CPPCHECK + " failed: " + (out.stderr or out.stdout).strip()[-400:])
            findings.update(os.path.relpath(l.split(":", 1)[0], args.root) + ":" +
                            l.split(":", 1)[1] for l in lines)
    print("lint: %d files checked with %s" % (len(todo), CPPCHECK))
    return report(findings, "cppcheck")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("gate", choices=["format", "tidy", "cppcheck"])
    parser.add_argument("--root", required=True)
    parser.add_argument("--native")
    parser.add_argument("--cross", action="append", default=[])
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    args.root = os.path.realpath(args.root)
    if args.gate != "format" and not (args.native and args.cross):
        fail(args.gate + " needs --native and --cross")
    gates = {"format": gate_format, "tidy": gate_tidy, "cppcheck": gate_cppcheck}
    sys.exit(gates[args.gate](args))


if __name__ == "__main__":
    main()
