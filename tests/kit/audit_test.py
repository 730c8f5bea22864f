#!/usr/bin/python3
"""The PE audit against weakened copies of the kit's Tarvex.dll.

    audit_test.py KIT_DIR

The kit's own DLL passes. Then each case below weakens a copy in one way (a
header flag, a section, a name, a resource text, the symbols) and the audit
must fail exactly the rows of that weakness and no other.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
AUDIT = os.path.join(HERE, "..", "..", "tools", "pe-audit.py")
DLL = "Tarvex.dll"


def clear_flag(flag):
    def weaken(pe, data, symbols):
        pe.OPTIONAL_HEADER.DllCharacteristics &= ~flag
        return pe.write()
    return weaken


def writable_text(pe, data, symbols):
    pe.sections[0].Characteristics |= 0x80000000
    return pe.write()


def replace(old, new, utf16=False):
    """Same-length replacement of bytes in the DLL (ASCII, or UTF-16 text)."""
    assert len(old) == len(new)

    def weaken(pe, data, symbols):
        a, b = (old.encode("utf-16le"), new.encode("utf-16le")) if utf16 else (old.encode(), new.encode())
        assert a in data, old
        return data.replace(a, b, 1)
    return weaken


def in_symbols(old, new):
    """Same-length replacement in the debug file, with the DLL's debug link
    CRC brought up to date so that only the replaced text differs."""
    def weaken(pe, data, symbols):
        debug = os.path.join(symbols, DLL + ".debug")
        content = open(debug, "rb").read()
        assert old.encode() in content, old
        content = content.replace(old.encode(), new.encode())
        open(debug, "wb").write(content)
        crc = zlib.crc32(content).to_bytes(4, "little")
        link = data.index((DLL + ".debug\0").encode())
        at = link + ((len(DLL + ".debug") + 4) & ~3)
        return data[:at] + crc + data[at + 4:]
    return weaken


def load_config_dword(offset, value):
    """One field of the load configuration set to VALUE, or to what VALUE
    makes of the field's own value."""
    def weaken(pe, data, symbols):
        # In the bytes: pefile's write() would put back the load
        # configuration it parsed.
        at = pe.get_offset_from_rva(pe.OPTIONAL_HEADER.DATA_DIRECTORY[10].VirtualAddress + offset)
        old = int.from_bytes(data[at:at + 4], "little")
        new = value(old) if callable(value) else value
        return data[:at] + new.to_bytes(4, "little") + data[at + 4:]
    return weaken


def export_not_a_call_target(pe, data, symbols):
    """kyUploadData's entry in the call-target table moved by one byte."""
    rva = pe.OPTIONAL_HEADER.DATA_DIRECTORY[10].VirtualAddress
    table = pe.get_dword_at_rva(rva + 80) - pe.OPTIONAL_HEADER.ImageBase
    count = pe.get_dword_at_rva(rva + 84)
    export = [s.address for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name == b"kyUploadData"][0]
    entry = [table + 4 * i for i in range(count) if pe.get_dword_at_rva(table + 4 * i) == export][0]
    pe.set_dword_at_rva(entry, export + 1)
    return pe.write()


def other_pdb_in_store(pe, data, symbols):
    """Morbel's PDB where the store keeps Tarvex's: the right path, the
    wrong GUID."""
    tarvex = [d for d in os.listdir(os.path.join(symbols, "Tarvex.pdb"))][0]
    morbel = [d for d in os.listdir(os.path.join(symbols, "Morbel.pdb"))][0]
    shutil.copy(os.path.join(symbols, "Morbel.pdb", morbel, "Morbel.pdb"),
                os.path.join(symbols, "Tarvex.pdb", tarvex, "Tarvex.pdb"))
    return data


def time_stamp(pe, data, symbols):
    pe.FILE_HEADER.TimeDateStamp += 1
    return pe.write()


def grow(pe, data, symbols):
    return data + b"\0" * (64 * 1024)


GUARD, FORTIFY = "stack guard in our code", "_FORTIFY_SOURCE=2 in our code"
CFG, CFG_TARGETS = "CFG: GUARD_CF and its load configuration", "CFG: call-target table holds the exports"
CODEVIEW, PDB = "CodeView record (RSDS) names the PDB", "PDB with the record's GUID and age"
LC_SIZE, LC_GUARD_FLAGS = 0, 88
CASES = [
    # name, weakening, rows that must fail
    ("SafeSEH flag cleared", clear_flag(0x0400), {"SafeSEH table or NO_SEH"}),
    ("ASLR flag cleared", clear_flag(0x0040), {"ASLR with relocations"}),
    ("DEP flag cleared", clear_flag(0x0100), {"DEP (NX_COMPAT)"}),
    (".text made writable", writable_text, {"no writable and executable section"}),
    ("export renamed", replace("kyUploadData\0", "kyUploadDatb\0"), {"exports by name and ordinal = .def"}),
    ("MessageBoxW imported", replace("MessageBoxA\0", "MessageBoxW\0"), {"imports within the allowlist"}),
    ("a file version of 1.0.0.9", replace("1.0.0.0", "1.0.0.9", utf16=True),
     {"VERSIONINFO = ky_version.h, real texts"}),
    ("a placeholder description", replace("Upload of data files", "(file description)..", utf16=True),
     {"VERSIONINFO = ky_version.h, real texts"}),
    ("an absolute path", replace("Upload of data files", "/home/builder/upload", utf16=True),
     {"no absolute build path in the file"}),
    ("the debug link renamed", replace("Tarvex.dll.debug", "Tarvex.dll.debuh"),
     {"symbols kept apart (debug link)", GUARD, FORTIFY}),
    ("another time stamp", time_stamp, {"time stamp = last commit"}),
    ("64 KiB more", grow, {"size, stripped and unsigned"}),
    ("a unit without the guard", in_symbols("__SSP_STRONG__ 2", "__SSP_WEAKER__ 2"), {GUARD}),
    ("a unit without fortification", in_symbols("_FORTIFY_SOURCE 2", "_FORTIFY_SOURCE 0"), {FORTIFY}),
    ("GUARD_CF flag cleared", clear_flag(0x4000), {CFG}),
    ("a load configuration that says 64 bytes", load_config_dword(LC_SIZE, 64), {CFG}),
    ("guard flags without the function table", load_config_dword(LC_GUARD_FLAGS, lambda f: f & ~0x400), {CFG}),
    ("an export missing from the call targets", export_not_a_call_target, {CFG_TARGETS}),
    ("an NB10 CodeView record", replace("RSDS", "NB10"), {CODEVIEW}),
    ("the PDB renamed in the record", replace("Tarvex.pdb\0", "Tarvex.pdx\0"), {CODEVIEW}),
    ("another module's PDB in the store", other_pdb_in_store, {PDB}),
]


def run_audit(work, epoch, signed):
    result = subprocess.run(
        ["/usr/bin/python3", AUDIT, "--release", "--epoch", str(epoch),
         "--symbols", os.path.join(work, "symbols"), os.path.join(work, DLL)] + signed,
        capture_output=True, text=True)
    failed = {m.group(1) for m in re.finditer(r"^(\S.*?)\s{2,}FAIL ", result.stdout, re.M)}
    return result.returncode, failed, result.stdout


def main():
    kit = os.path.abspath(sys.argv[1])
    pe = pefile.PE(os.path.join(kit, DLL), fast_load=True)
    epoch = pe.FILE_HEADER.TimeDateStamp
    signed = ["--signed"] if pe.OPTIONAL_HEADER.DATA_DIRECTORY[4].Size else []
    status = 0
    for name, weaken, want in [("the kit as it is", None, set())] + CASES:
        with tempfile.TemporaryDirectory() as work:
            shutil.copytree(kit + "-symbols", os.path.join(work, "symbols"))
            shutil.copytree(os.path.join(kit, "include"), os.path.join(work, "include"))
            shutil.copy(os.path.join(kit, "Tarvex.def"), work)
            data = open(os.path.join(kit, DLL), "rb").read()
            if weaken:
                data = weaken(pefile.PE(data=data), data, os.path.join(work, "symbols"))
            open(os.path.join(work, DLL), "wb").write(data)
            code, failed, table = run_audit(work, epoch, signed)
        if failed == want and code == (1 if want else 0):
            print("PASS %s: %s" % (name, "fails " + ", ".join(sorted(want)) if want else "passes"))
        else:
            print("FAIL %s: exit %d, failed rows %s, want %s" % (name, code, sorted(failed), sorted(want)))
            print(table)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
