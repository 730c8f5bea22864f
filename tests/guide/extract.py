#!/usr/bin/python3
"""Writes every code block of a section of the integration guide to a file.

    extract.py GUIDE SECTION OUT_DIR [--expect NAME...]

A block is taken when the line above its opening fence (blank lines
aside) is the comment <!-- guide: NAME -->; it becomes OUT_DIR/NAME, byte
for byte as the guide has it. A block without that comment, a name given
twice or a comment with no block after it is an error, so a block that is
added to the section is either tested or refused. With --expect, the names
found must be exactly the ones listed.
"""
import re
import sys
from pathlib import Path

MARKER = re.compile(r"^<!-- guide: ([A-Za-z0-9_.-]+) -->$")
FENCE = re.compile(r"^```")


def section_lines(text, number):
    lines = text.split("\n")
    start = next((i for i, line in enumerate(lines) if line.startswith(f"## {number}. ")), None)
    if start is None:
        raise SystemExit(f"extract: no section '## {number}.' in the guide")
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    return [(start + 1 + k, line) for k, line in enumerate(lines[start + 1:end])]


def blocks(numbered):
    """(name, first line number, text) for every fenced block, in order."""
    found, errors = [], []
    pending = None  # (name, line number) of a marker not yet followed by a block
    i = 0
    while i < len(numbered):
        number, line = numbered[i]
        marker = MARKER.match(line)
        if marker:
            if pending:
                errors.append(f"line {pending[1] + 1}: <!-- guide: {pending[0]} --> has no block")
            pending = (marker.group(1), number)
        elif FENCE.match(line):
            close = next((j for j in range(i + 1, len(numbered)) if numbered[j][1] == "```"), None)
            if close is None:
                errors.append(f"line {number + 1}: the block is never closed")
                break
            body = "".join(text + "\n" for _, text in numbered[i + 1:close])
            if pending is None:
                errors.append(f"line {number + 1}: a block without <!-- guide: NAME --> above it")
            else:
                found.append((pending[0], number + 1, body))
            pending = None
            i = close
        elif line.strip() and pending:
            errors.append(f"line {pending[1] + 1}: <!-- guide: {pending[0]} --> is not right above a block")
            pending = None
        i += 1
    if pending:
        errors.append(f"line {pending[1] + 1}: <!-- guide: {pending[0]} --> has no block")
    return found, errors


def main(argv):
    args = argv[1:]
    expect = None
    if "--expect" in args:
        k = args.index("--expect")
        args, expect = args[:k], args[k + 1:]
    if len(args) != 3:
        raise SystemExit(__doc__)
    guide, section, out = Path(args[0]), args[1], Path(args[2])
    found, errors = blocks(section_lines(guide.read_text(encoding="utf-8"), section))
    names = [name for name, _, _ in found]
    errors += [f"{name}: given twice" for name in sorted({n for n in names if names.count(n) > 1})]
    if expect is not None and sorted(names) != sorted(expect):
        errors.append(f"blocks found: {' '.join(sorted(names))}; expected: {' '.join(sorted(expect))}")
    if errors:
        for e in errors:
            print(f"extract: {guide}: {e}", file=sys.stderr)
        return 1
    out.mkdir(parents=True, exist_ok=True)
    for name, line, body in found:
        (out / name).write_text(body, encoding="utf-8")
        print(f"extract: {name} (line {line}, {body.count(chr(10))} lines)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
