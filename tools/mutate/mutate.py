#!/usr/bin/python3
"""Mutation run over the product code: does a plausible one-line slip fail a test?

  mutate.py check [--root DIR] [--list FILE]
      Every mutant of the list names a file of the product code and a line
      text found there exactly once. Fast; part of `make test`.
  mutate.py run [--jobs N] [--cores C] [--only NAME,...] [--work DIR]
      Clones the repository at HEAD once per worker (N workers, C cores in
      all), builds the cross and native trees there as `make native` does,
      checks that the untouched clone passes, then applies the mutants one at
      a time: edit, rebuild both trees, `ctest -LE bench` stopping at the
      first failure, put the line back. Each mutant is caught (by the tests
      named), survived, or not built. A test counts as catching a mutant
      only when it fails again on a rerun, so a test that fails once under
      load is reported as flaky, not as a catch. The report goes to stdout and to
      DIR/report.md. Exit status 1 when a mutant survived that the list does
      not name equivalent, or an "equivalent" one was caught.

List format (tools/mutate/mutants.txt): blocks of "key: value" lines, one
block per mutant, blank lines and "#" comments between them.

  name: connect-texts-swapped          unique, letters, digits and "-"
  file: upload/binding/tarvex_export.cpp
  from: return kyConnectDC(address, port);
  to:   return kyConnectDC(port, address);
  equivalent: <why no test can tell>   only for mutants that cannot change behaviour

"from" is the whole line without its leading and trailing blanks; the line
keeps its indentation when "to" replaces it. Lines are found by their text,
never by number, so the list survives code that moves within a file; a text
that is no longer found, or found twice, is an error.
"""
import argparse
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEFAULT_LIST = os.path.join(HERE, "mutants.txt")
# Product code only: the libraries and their bindings, not tests or simulators.
PRODUCT_DIRS = ("upload/", "detect/", "bridge/")
KEYS = ("name", "file", "from", "to", "equivalent")


class ListError(Exception):
    pass


def parse_list(path):
    mutants, current, errors = [], None, []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            key, sep, value = line.partition(":")
            key = key.strip()
            if not sep or key not in KEYS:
                errors.append(f"{path}:{number}: expected one of {', '.join(KEYS)}: {line!r}")
                continue
            value = value.strip()
            if key == "name":
                current = {"name": value, "line": number}
                mutants.append(current)
            elif current is None:
                errors.append(f"{path}:{number}: '{key}' before the first 'name'")
            elif key in current:
                errors.append(f"{path}:{number}: '{key}' given twice for {current['name']}")
            else:
                current[key] = value
    seen = set()
    for m in mutants:
        where = f"{path}:{m['line']}: {m['name']}"
        if not re.fullmatch(r"[a-z0-9][a-z0-9-]*", m["name"]):
            errors.append(f"{where}: a name is lower-case letters, digits and '-'")
        if m["name"] in seen:
            errors.append(f"{where}: name used twice")
        seen.add(m["name"])
        for key in ("file", "from", "to"):
            if not m.get(key):
                errors.append(f"{where}: '{key}' missing or empty")
        if m.get("from") and m.get("from") == m.get("to"):
            errors.append(f"{where}: 'to' is the same as 'from'")
        if m.get("file") and not m["file"].startswith(PRODUCT_DIRS):
            errors.append(f"{where}: {m['file']} is not product code ({', '.join(PRODUCT_DIRS)})")
    if errors:
        raise ListError("\n".join(errors))
    return mutants


def locate(root, m):
    """The index of the mutant's line in its file, or a ListError."""
    path = os.path.join(root, m["file"])
    if not os.path.isfile(path):
        raise ListError(f"{m['name']}: {m['file']} does not exist")
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    hits = [i for i, text in enumerate(lines) if text.strip() == m["from"]]
    if len(hits) != 1:
        found = "not found" if not hits else f"found {len(hits)} times (lines {', '.join(str(i + 1) for i in hits)})"
        raise ListError(f"{m['name']}: {m['file']}: the line {m['from']!r} is {found}")
    return lines, hits[0]


def check(root, list_path):
    mutants = parse_list(list_path)
    errors = []
    for m in mutants:
        try:
            locate(root, m)
        except ListError as e:
            errors.append(str(e))
    if errors:
        raise ListError("\n".join(errors))
    return mutants


def sh(args, cwd, log, timeout=None):
    with open(log, "a") as out:
        out.write(f"\n$ {' '.join(args)}\n")
        out.flush()
        try:
            return subprocess.run(args, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            out.write(f"timed out after {timeout} s\n")
            return 124


class Worker:
    def __init__(self, index, work, commit, cores, test_timeout):
        self.index = index
        self.src = os.path.join(work, f"w{index}")
        self.log = os.path.join(work, f"w{index}.log")
        self.commit = commit
        self.cores = cores
        self.test_timeout = test_timeout

    def build(self):
        for tree in ("build/win32", "build/win64", "build/native"):
            if sh(["cmake", "--build", tree, f"-j{self.cores}"], self.src, self.log) != 0:
                return False
        return True

    def failed_tests(self):
        path = os.path.join(self.src, "build/native/Testing/Temporary/LastTestsFailed.log")
        if not os.path.exists(path):
            return ["(ctest failed before any test)"]
        with open(path) as f:
            names = [line.strip().split(":", 1)[-1] for line in f if line.strip()]
        return names or ["(ctest failed before any test)"]

    def test(self, stop_on_failure=False, rerun_failed=False):
        # The list check fails in every mutant by design: it is left out.
        args = ["ctest", "-LE", "bench", "-E", "^mutate_list_matches_code$", f"-j{self.cores}",
                "--timeout", str(self.test_timeout), "--output-on-failure"]
        if stop_on_failure:
            args.append("--stop-on-failure")
        if rerun_failed:
            args.append("--rerun-failed")
        return sh(args, os.path.join(self.src, "build/native"), self.log)

    def judge(self):
        """caught (by the tests that failed twice running), or survived, with
        the tests that failed once and passed when run again."""
        if self.test(stop_on_failure=True) == 0:
            return "survived", []
        once = self.failed_tests()
        if self.test(rerun_failed=True) != 0:
            return "caught", self.failed_tests()
        # A failure that does not come back says nothing of the mutant: the
        # whole run again, without stopping, decides.
        if self.test() != 0:
            again = self.failed_tests()
            if self.test(rerun_failed=True) != 0:
                return "caught", self.failed_tests()
            once += [t for t in again if t not in once]
        return "survived", ["flaky: " + t for t in once]

    def prepare(self, repo):
        shutil.rmtree(self.src, ignore_errors=True)
        if os.path.exists(self.log):
            os.remove(self.log)
        if sh(["git", "clone", "--quiet", "--no-checkout", repo, self.src], None, self.log) != 0:
            return "git clone failed"
        if sh(["git", "checkout", "--quiet", "--detach", self.commit], self.src, self.log) != 0:
            return "git checkout failed"
        if sh(["make", "native", f"JOBS={self.cores}"], self.src, self.log) != 0:
            return "the untouched clone does not build"
        if self.test() != 0 and self.test(rerun_failed=True) != 0:
            return "the untouched clone fails: " + ", ".join(self.failed_tests())
        return None

    def run(self, m):
        lines, at = locate(self.src, m)
        original = "\n".join(lines)
        indent = lines[at][: len(lines[at]) - len(lines[at].lstrip())]
        lines[at] = indent + m["to"]
        path = os.path.join(self.src, m["file"])
        start = time.time()
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        with open(self.log, "a") as out:
            out.write(f"\n=== {m['name']}: {m['file']}:{at + 1}: {m['from']!r} -> {m['to']!r}\n")
        try:
            if not self.build():
                return "not built", [], time.time() - start
            state, tests = self.judge()
            return state, tests, time.time() - start
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)


def run(args):
    repo = ROOT
    commit = subprocess.run(["git", "rev-parse", "HEAD"], cwd=repo, capture_output=True, text=True,
                            check=True).stdout.strip()
    dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"], cwd=repo,
                           capture_output=True, text=True, check=True).stdout.strip()
    mutants = check(repo, args.list)
    if args.only:
        wanted = set(args.only.split(","))
        unknown = wanted - {m["name"] for m in mutants}
        if unknown:
            raise ListError("no such mutant: " + ", ".join(sorted(unknown)))
        mutants = [m for m in mutants if m["name"] in wanted]
    jobs = max(1, min(args.jobs, len(mutants)))
    cores = max(1, args.cores // jobs)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    print(f"mutate: {len(mutants)} mutants of {commit[:12]}, {jobs} at a time, {cores} cores each; logs in {work}",
          flush=True)
    if dirty:
        print("mutate: note: uncommitted changes are not in the clones, which hold HEAD", flush=True)

    workers = [Worker(i, work, commit, cores, args.test_timeout) for i in range(jobs)]
    todo = queue.Queue()
    for m in mutants:
        todo.put(m)
    results, problems, lock = {}, [], threading.Lock()

    def loop(w):
        problem = w.prepare(repo)
        if problem:
            with lock:
                problems.append(f"worker {w.index}: {problem} (see {w.log})")
            return
        while True:
            try:
                m = todo.get_nowait()
            except queue.Empty:
                return
            try:
                outcome = w.run(m)
            except ListError as e:
                outcome = ("error", [str(e)], 0.0)
            with lock:
                results[m["name"]] = outcome
                state, tests, seconds = outcome
                print(f"mutate: [{len(results)}/{len(mutants)}] {m['name']}: {state}"
                      f"{' by ' + ', '.join(tests) if tests else ''} ({seconds:.0f} s)", flush=True)

    threads = [threading.Thread(target=loop, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if problems:
        raise ListError("\n".join(problems))
    if len(results) != len(mutants):
        raise ListError(f"only {len(results)} of {len(mutants)} mutants ran")

    report = render(mutants, results, commit)
    with open(os.path.join(work, "report.md"), "w", encoding="utf-8") as f:
        f.write(report)
    print(report, end="")
    bad = [m for m in mutants if results[m["name"]][0] == "error" or
           (results[m["name"]][0] == "survived") != bool(m.get("equivalent"))]
    return 1 if bad else 0


def render(mutants, results, commit):
    count = {s: 0 for s in ("caught", "survived", "not built", "error")}
    rows = []
    for m in mutants:
        state, tests, _ = results[m["name"]]
        count[state] += 1
        if state == "caught":
            detail = ", ".join(tests[:3]) + (f" and {len(tests) - 3} more" if len(tests) > 3 else "")
        elif state == "survived":
            detail = "equivalent: " + m["equivalent"] if m.get("equivalent") else "**NOT CAUGHT**"
            if tests:
                detail += " (" + ", ".join(tests) + ")"
        else:
            detail = "; ".join(tests)
        if state == "caught" and m.get("equivalent"):
            detail += " (**listed as equivalent**)"
        rows.append(f"| {m['name']} | `{m['file']}` | {state} | {detail} |")
    equivalent = sum(1 for m in mutants if results[m["name"]][0] == "survived" and m.get("equivalent"))
    built = count["caught"] + count["survived"]
    killable = built - equivalent
    rate = f"{100.0 * count['caught'] / killable:.1f} %" if killable else "n/a"
    lines = [
        f"Mutation run of {commit[:12]}: {len(mutants)} mutants, {count['caught']} caught, "
        f"{count['survived']} survived ({equivalent} of them equivalent), {count['not built']} not built"
        + (f", {count['error']} errors" if count["error"] else "") + ".",
        f"Rate: {count['caught']} caught of {killable} built and not equivalent = {rate}.",
        "",
        "| mutant | file | result | by / why |",
        "|---|---|---|---|",
    ] + rows
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p_check = sub.add_parser("check")
    p_check.add_argument("--root", default=ROOT)
    p_check.add_argument("--list", default=DEFAULT_LIST)
    p_run = sub.add_parser("run")
    p_run.add_argument("--list", default=DEFAULT_LIST)
    p_run.add_argument("--jobs", type=int, default=3, help="mutants at a time")
    p_run.add_argument("--cores", type=int, default=6, help="cores for all of them together")
    p_run.add_argument("--only", default="", help="comma-separated mutant names")
    p_run.add_argument("--work", default=os.path.join(ROOT, "build/mutate"))
    p_run.add_argument("--test-timeout", type=int, default=300, help="seconds per test")
    args = parser.parse_args()
    try:
        if args.command == "check":
            mutants = check(os.path.abspath(args.root), args.list)
            print(f"mutate: all {len(mutants)} mutants found exactly once in their files")
            return 0
        return run(args)
    except ListError as e:
        print(f"mutate: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
