#!/usr/bin/python3
"""The path row of the PE audit reads the strings of an image and none of
the bytes that change from build to build.

    path_rule_test.py KIT_DIR

For every PE of the kit, copies in which every byte a rebuild changes
without a change of the sources is random: the code, the relocations and
unwind tables, the time stamps of the debug directory and its CodeView
record (GUID and age), the debug link's CRC, the header's time stamp and
checksum, and the certificate table. Such bytes took the form of a path now and then, and a
rule that read them failed the kit at random. In each copy the texts the
row reads (path_texts) must be those of the kit's own PE, and the row must
find no path.
"""
import importlib.util
import os
import random
import sys
import tempfile

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import table_rows  # noqa: E402 (tests/support/table_rows.py)

found = importlib.util.spec_from_file_location("pe_audit", os.path.join(HERE, "..", "..", "tools", "pe-audit.py"))
audit = importlib.util.module_from_spec(found)
found.loader.exec_module(audit)

ROUNDS = 20  # random copies of each PE
SEED = 22  # the same copies in every run
VARYING_SECTIONS = audit.BINARY_SECTIONS


class Args:
    forbid = []


def varying_ranges(pe, data):
    """(start, end) file ranges of the bytes a rebuild of the same sources
    changes."""
    ranges = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode(errors="replace")
        start, end = section.PointerToRawData, section.PointerToRawData + section.SizeOfRawData
        if section.Characteristics & audit.SECTION_CODE or name in VARYING_SECTIONS:
            ranges.append((start, end))
        elif name == ".gnu_debuglink":
            ranges.append((data.index(b"\0", start) + 1, end))
    # Of the debug directory, each entry's time stamp and what it points to
    # (the CodeView record's GUID and age); where they lie is the layout's.
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        stamp = entry.struct.get_file_offset() + 4
        ranges.append((stamp, stamp + 4))
        ranges.append((entry.struct.PointerToRawData, entry.struct.PointerToRawData + entry.struct.SizeOfData))
    header = pe.FILE_HEADER.get_file_offset()
    ranges.append((header + 4, header + 8))  # TimeDateStamp
    checksum = pe.OPTIONAL_HEADER.get_file_offset() + 64
    ranges.append((checksum, checksum + 4))
    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
    if security.Size:
        ranges.append((security.VirtualAddress, security.VirtualAddress + security.Size))
    return ranges


def main():
    kit = os.path.abspath(sys.argv[1])
    pes = sorted(os.path.relpath(os.path.join(d, f), kit) for d, _, files in os.walk(kit)
                 for f in files if f.endswith((".dll", ".exe")))
    status = 0
    generator = random.Random(SEED)
    with tempfile.TemporaryDirectory() as work:
        for path in table_rows.rows("the kit's PEs", pes):
            data = open(os.path.join(kit, path), "rb").read()
            pe = pefile.PE(data=data)
            ranges = varying_ranges(pe, data)
            want = audit.path_texts(audit.Image(os.path.join(kit, path), Args))
            random_bytes = sum(e - s for s, e in ranges)
            failures = []
            for round_ in range(ROUNDS):
                copy = bytearray(data)
                for start, end in ranges:
                    copy[start:end] = generator.randbytes(end - start)
                copy_path = os.path.join(work, os.path.basename(path))
                open(copy_path, "wb").write(bytes(copy))
                image = audit.Image(copy_path, Args)
                got = audit.path_texts(image)
                found = audit.Audit(Args).check_paths(image)
                if got != want:
                    failures.append("round %d: it reads %d texts that differ" % (
                        round_, len(set(got) ^ set(want))))
                elif not found[0]:
                    failures.append("round %d: %s" % (round_, found[1]))
            if failures:
                print("FAIL %s: %s" % (path, "; ".join(failures[:3])))
                status = 1
            else:
                print("PASS %s: %d copies with %d random bytes each read as the kit's %d texts, no path"
                      % (path, ROUNDS, random_bytes, len(want)))
    return 1 if table_rows.failed() else status


if __name__ == "__main__":
    sys.exit(main())
