#!/usr/bin/python3
"""Swaps the calling conventions in a copy of a guide block or of a header,
so that a test can show that the block's test fails when they are wrong.

    swap_conventions.py FILE

C and headers: TARVEX_CALL and TARVEX_CDECL trade places, and MORBEL_CALL
becomes __cdecl, on every line but their own #defines. Pascal: stdcall and
cdecl trade places. A file with nothing to swap is an error.
"""
import re
import sys

path = sys.argv[1]
text = open(path, encoding="utf-8").read()
if path.endswith((".c", ".h")):
    swaps = {"TARVEX_CALL": "TARVEX_CDECL", "TARVEX_CDECL": "TARVEX_CALL", "MORBEL_CALL": "__cdecl"}
    word = re.compile(r"\b(TARVEX_CALL|TARVEX_CDECL|MORBEL_CALL)\b")
else:
    swaps = {"stdcall": "cdecl", "cdecl": "stdcall"}
    word = re.compile(r"\b(stdcall|cdecl)\b(?=;)")
lines, count = [], 0
for line in text.split("\n"):
    if not line.lstrip().startswith("#"):
        line, n = word.subn(lambda m: swaps[m.group(1)], line)
        count += n
    lines.append(line)
if count == 0:
    raise SystemExit(f"swap_conventions: nothing to swap in {path}")
open(path, "w", encoding="utf-8").write("\n".join(lines))
print(f"swap_conventions: {count} conventions swapped in {path}")
