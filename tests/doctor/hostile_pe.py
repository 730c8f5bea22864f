#!/usr/bin/env python3
"""Writes PE files that are damaged or hostile on purpose, for the doctor's
tests and the PE reader's fuzz seeds. Each is a small 32-bit DLL laid out
here byte by byte, with one table made wrong; the big ones (a 16 MB tail,
65,535 sections, a million imports) are written at test time, never
committed. A healthy DLL of the build can also be made wrong in one table
(python3-pefile reads it).

  hostile_pe.py KIND OUT            one file; KIND is one of the names below
  hostile_pe.py --seeds DIR         the small kinds, as fuzz seeds
  hostile_pe.py patch KIND IN OUT   IN with one table made wrong (PATCHES)
"""
import struct
import sys

FILE_ALIGN = 0x200
SECTION_ALIGN = 0x1000
SECTION_RVA = 0x1000


def pe(section, export_rva=0, import_rva=0, sections=1, raw_size=None, machine=0x14C):
    """A PE32 DLL whose section(s) all map `section` at SECTION_RVA."""
    raw_size = len(section) if raw_size is None else raw_size
    headers = 0x40 + 4 + 20 + 224 + 40 * sections
    raw_at = (headers + FILE_ALIGN - 1) // FILE_ALIGN * FILE_ALIGN
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    file_header = struct.pack("<HHIIIHH", machine, sections & 0xFFFF, 0, 0, 0, 224, 0x2102)
    image_size = SECTION_RVA + (len(section) + SECTION_ALIGN - 1) // SECTION_ALIGN * SECTION_ALIGN
    optional = struct.pack(
        "<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII",
        0x10B, 2, 40, len(section), 0, 0, 0, SECTION_RVA, 0, 0x10000000, SECTION_ALIGN,
        FILE_ALIGN, 5, 1, 0, 0, 5, 1, 0, image_size, raw_at, 0, 3, 0x140, 0x100000, 0x1000,
        0x100000, 0x1000, 0, 16)
    directories = bytearray(16 * 8)
    struct.pack_into("<II", directories, 0, export_rva, 40 if export_rva else 0)
    struct.pack_into("<II", directories, 8, import_rva, 40 if import_rva else 0)
    header = struct.pack("<8sIIIIIIHHI", b".data", len(section), SECTION_RVA, raw_size, raw_at,
                         0, 0, 0, 0, 0xC0000040)
    out = dos + b"PE\0\0" + file_header + optional + bytes(directories) + header * sections
    return out + bytes(raw_at - len(out)) + section


def at(offset):
    return SECTION_RVA + offset


def valid():
    """Exports two names and one function by ordinal, imports by name and by
    ordinal: the healthy shape the damaged kinds start from."""
    s = bytearray(0x400)
    struct.pack_into("<IIHHIIIIIII", s, 0, 0, 0, 0, 0, at(0x100), 1, 3, 2, at(0x40), at(0x50), at(0x60))
    struct.pack_into("<III", s, 0x40, at(0x300), at(0x300), at(0x300))
    struct.pack_into("<II", s, 0x50, at(0x110), at(0x120))
    struct.pack_into("<HH", s, 0x60, 0, 1)
    s[0x100:0x10A] = b"valid.dll\0"
    s[0x110:0x114] = b"st1\0"
    s[0x120:0x12C] = b"kyConnectDC\0"
    # Imports: one descriptor, then the zero one; the lookup table holds a
    # name and an ordinal.
    struct.pack_into("<IIIII", s, 0x200, at(0x280), 0, 0, at(0x2F0), at(0x2C0))
    struct.pack_into("<III", s, 0x280, at(0x2E0), 0x80000007, 0)
    struct.pack_into("<III", s, 0x2C0, at(0x2E0), 0x80000007, 0)
    s[0x2E0:0x2ED] = b"\0\0GetVersion\0"
    s[0x2F0:0x2FD] = b"KERNEL32.dll\0"
    return s


def small(kind):
    s = valid()
    if kind == "valid":
        return pe(s, at(0), at(0x200))
    if kind == "import-loop":
        # Sixteen descriptors whose lookup tables are the descriptor table.
        for d in range(16):
            struct.pack_into("<IIIII", s, 0x200 + 20 * d, at(0x200), 0, 0, at(0x2F0), at(0x200))
        return pe(s, at(0), at(0x200))
    if kind == "export-name-unended":
        s[0x120:0x400] = b"A" * (0x400 - 0x120)
        return pe(s, at(0), at(0x200))
    if kind == "import-name-unended":
        s[0x2E0:0x400] = b"B" * (0x400 - 0x2E0)
        return pe(s, at(0), at(0x200))
    if kind == "import-no-end":
        # Descriptors to the end of the section, none of them the zero one.
        for entry in range(0x200, 0x400 - 19, 20):
            struct.pack_into("<IIIII", s, entry, at(0x3F0), 0, 0, at(0x2F0), at(0x3F0))
        return pe(s, 0, at(0x200))
    if kind == "export-outside":
        return pe(s, 0x7FFF0000, at(0x200))
    if kind == "names-past-table":
        struct.pack_into("<I", s, 24, 0x40000000)
        return pe(s, at(0), at(0x200))
    if kind == "many-sections":
        return pe(s, at(0), at(0x200), sections=300)
    if kind == "raw-past-end":
        return pe(s, at(0), at(0x200), raw_size=0x10000)
    if kind == "cut-600":
        return pe(s, at(0), at(0x200))[:600]
    raise SystemExit("hostile_pe.py: no kind " + kind)


SMALL = ["valid", "import-loop", "export-name-unended", "import-name-unended", "import-no-end",
         "export-outside", "names-past-table", "many-sections", "raw-past-end", "cut-600"]


def big(kind):
    if kind == "loop-4096":
        # 4,096 descriptors, each lookup table pointing at the descriptor
        # table, then the zero descriptor.
        s = bytearray(0x200 + 4097 * 20)
        for d in range(4096):
            struct.pack_into("<IIIII", s, 0x200 + 20 * d, at(0x200), 0, 0, at(0x10), at(0x200))
        s[0x10:0x1D] = b"KERNEL32.dll\0"
        return pe(s, 0, at(0x200))
    if kind == "tail-16mb":
        # 65,536 export names and an import name, all at the start of a
        # 16 MB tail with no zero byte in it.
        names = 65536
        tail = 0x100 + names * 6
        s = bytearray(tail) + b"C" * (16 << 20)
        struct.pack_into("<IIHHIIIIIII", s, 0, 0, 0, 0, 0, at(tail), 1, 1, names, at(0x100),
                         at(0x100), at(0x100 + names * 4))
        for i in range(names):
            struct.pack_into("<I", s, 0x100 + 4 * i, at(tail + i))
        struct.pack_into("<IIIII", s, 0x40, at(0x80), 0, 0, at(tail), at(0x80))
        struct.pack_into("<I", s, 0x80, at(tail))
        return pe(s, at(0), at(0x40))
    if kind == "sections-65535":
        return sections_65535()
    if kind == "shared-1m":
        # Two import descriptors sharing one lookup table of a million
        # ordinal imports from KERNEL32.dll: 4 MB of lookup table.
        count = 1000000
        table = 0x100
        s = bytearray(table + 4 * (count + 1))
        for i in range(count):
            struct.pack_into("<I", s, table + 4 * i, 0x80000000 | (i % 60000 + 2000))
        struct.pack_into("<IIIII", s, 0x40, at(table), 0, 0, at(0x10), at(table))
        struct.pack_into("<IIIII", s, 0x54, at(table), 0, 0, at(0x10), at(table))
        s[0x10:0x1D] = b"KERNEL32.dll\0"
        return pe(s, 0, at(0x40))
    return None


def sections_65535():
    """65,535 sections, each a page of its own above the headers, and an
    export directory claiming 0xFFFFFFFF names."""
    count = 65535
    headers = 0x40 + 4 + 20 + 224 + 40 * count
    first = (headers + SECTION_ALIGN - 1) // SECTION_ALIGN * SECTION_ALIGN
    raw_at = (headers + FILE_ALIGN - 1) // FILE_ALIGN * FILE_ALIGN
    data = bytearray(0x200)
    struct.pack_into("<IIHHIIIIIII", data, 0, 0, 0, 0, 0, first + 0x100, 1, 1, 0xFFFFFFFF,
                     first + 0x40, first + 0x40, first + 0x40)
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    file_header = struct.pack("<HHIIIHH", 0x14C, count, 0, 0, 0, 224, 0x2102)
    optional = struct.pack(
        "<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII",
        0x10B, 2, 40, 0x200, 0, 0, 0, first, 0, 0x10000000, SECTION_ALIGN, FILE_ALIGN, 5, 1, 0, 0,
        5, 1, 0, first + count * SECTION_ALIGN, raw_at, 0, 3, 0x140, 0x100000, 0x1000, 0x100000,
        0x1000, 0, 16)
    directories = bytearray(16 * 8)
    struct.pack_into("<II", directories, 0, first, 40)
    out = bytearray(dos + b"PE\0\0" + file_header + optional + bytes(directories))
    for i in range(count):
        raw, raw_size = (raw_at, len(data)) if i == 0 else (0, 0)
        out += struct.pack("<8sIIIIIIHHI", b".s", SECTION_ALIGN, first + i * SECTION_ALIGN,
                           raw_size, raw, 0, 0, 0, 0, 0xC0000040)
    return bytes(out) + bytes(raw_at - len(out)) + data


# --- a healthy DLL made wrong in one table -----------------------------------
def patch_unsorted_names(pe):
    """The export name table in the reverse order (with the ordinals that go
    with each name): the loader's binary search misses names."""
    exports = pe.DIRECTORY_ENTRY_EXPORT.struct
    names = pe.get_offset_from_rva(exports.AddressOfNames)
    ordinals = pe.get_offset_from_rva(exports.AddressOfNameOrdinals)
    n = exports.NumberOfNames
    data = pe.__data__
    pointers = [struct.unpack_from("<I", data, names + 4 * i)[0] for i in range(n)]
    indexes = [struct.unpack_from("<H", data, ordinals + 2 * i)[0] for i in range(n)]
    for i in range(n):
        pe.set_dword_at_offset(names + 4 * i, pointers[n - 1 - i])
        pe.set_word_at_offset(ordinals + 2 * i, indexes[n - 1 - i])


def version_entry(pe):
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == 16:
            return kind.directory.entries[0].directory.entries[0].data.struct
    raise SystemExit("hostile_pe.py: no version resource to make wrong")


# pefile writes its headers' structures back over the bytes: a header is
# changed through its structure, a table that is none through the bytes.
def patch_version_outside(pe):
    """The version resource's data entry points at RVA 0x7FFF0000."""
    version_entry(pe).OffsetToData = 0x7FFF0000


def patch_version_huge(pe):
    """The version resource's data runs far past the end of the image."""
    version_entry(pe).Size = 0x7FFFFFF0


def patch_sections_overlap(pe):
    """The last section moved down over the one before it."""
    pe.sections[-1].VirtualAddress = pe.sections[-2].VirtualAddress


PATCHES = {"unsorted-names": patch_unsorted_names, "version-outside": patch_version_outside,
           "version-huge": patch_version_huge, "sections-overlap": patch_sections_overlap}


def patch(kind, source, out):
    import pefile  # Debian's python3-pefile; only the patches need it
    if kind not in PATCHES:
        raise SystemExit("hostile_pe.py: no patch " + kind)
    pe = pefile.PE(source)
    PATCHES[kind](pe)
    pe.write(out)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "patch":
        patch(sys.argv[2], sys.argv[3], sys.argv[4])
        return
    if len(sys.argv) == 3 and sys.argv[1] == "--seeds":
        for kind in SMALL:
            with open(f"{sys.argv[2]}/{kind}.dll", "wb") as out:
                out.write(small(kind))
        return
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    data = big(sys.argv[1])
    with open(sys.argv[2], "wb") as out:
        out.write(data if data is not None else small(sys.argv[1]))


main()
