#!/usr/bin/python3
"""Makes a build of a guide block check the stack around every call through
a pointer, as the guide's tests need: a caller that disagrees with the
callee on the calling convention leaves ESP off by the size of the
arguments, and a program built without a check runs on.

    esp_check.py IN.s OUT.s            gcc's assembly of a C block
    esp_check.py --pascal FILE...      the Delphi block and its program, in place

IN.s is gcc's assembly (AT&T syntax) of a block compiled with -O0
-maccumulate-outgoing-args, where ESP stays put through a function's body:
a call to a cdecl function leaves it as it was, and after a call to a
stdcall one the compiler moves it back with one `subl $N, %esp`. So before
each `call *...` ESP is saved, and after the call (and that `subl`, when
there is one) it must be where it was; if not, the program jumps to
ky_esp_fail (esp_check.c), which says so and exits with status 3.

Free Pascal pushes the arguments, and ESP is the same at the start and the
end of each statement. With --pascal, each statement on a line of its own
that calls Tarvex.dll or Morbel.dll is put between KyEspSave and
KyEspCheck (guide_delphi.pas), which compare ESP there.
"""
import re
import sys

CALL = re.compile(r"^\s+call\s+\*")
RESTORE = re.compile(r"^\s+subl\s+\$\d+, %esp$")

# The calls of the Delphi block, in a line of Pascal that is a statement.
PASCAL_CALL = re.compile(r"\b(kyUploadData|kyUploadDataByOrdinal|kyVerifySAMDC|fnMorbel)\(")
PASCAL_STATEMENT = re.compile(r"^(\s*)(.*;)(\s*(\{.*\})?\s*)$")


def pascal(source, target):
    out, calls = [], 0
    for line in open(source, encoding="utf-8").read().split("\n"):
        found = PASCAL_STATEMENT.match(line)
        if PASCAL_CALL.search(line) and found and not re.match(r"\s*(function|procedure)\b", line):
            line = f"{found.group(1)}KyEspSave; {found.group(2)} KyEspCheck;{found.group(3)}"
            calls += 1
        out.append(line)
    open(target, "w", encoding="utf-8").write("\n".join(out))
    return calls


args = sys.argv[1:]
if args[0] == "--pascal":
    calls = sum(pascal(source, source) for source in args[1:])
    if calls == 0:
        raise SystemExit("esp_check: no call of Tarvex.dll or Morbel.dll in " + " ".join(args[1:]))
    print(f"esp_check: {calls} statements that call Tarvex.dll or Morbel.dll checked")
    sys.exit(0)
source, target = args
lines = open(source).read().split("\n")
out, calls, i = [], 0, 0
while i < len(lines):
    line = lines[i]
    if CALL.match(line):
        calls += 1
        out += ["\tmovl\t%esp, _ky_esp_before", line]
        if i + 1 < len(lines) and RESTORE.match(lines[i + 1]):
            i += 1
            out.append(lines[i])
        out += ["\tcmpl\t_ky_esp_before, %esp", "\tjne\t_ky_esp_fail"]
    else:
        out.append(line)
    i += 1
if calls == 0:
    raise SystemExit(f"esp_check: no call through a pointer in {source}")
open(target, "w").write("\n".join(out))
print(f"esp_check: {calls} calls through a pointer checked in {source}")
