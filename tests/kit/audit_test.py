#!/usr/bin/python3
"""The PE audit against weakened copies of the kit's Tarvex.dll and Tarvex64.dll.

    audit_test.py KIT_DIR CERT_DIR

The kit's own DLL passes. Then each case below weakens a copy in one way (a
header field, a section, a directory, a name, a resource text, the code, the
symbols, the signature) and the audit must fail exactly the rows of that
weakness and no other. CERT_DIR holds the throw-away certificate the kit was
signed with (test_cert.sh); the signature cases verify against it or against
another one, and re-sign a copy with a time-stamp authority of their own.
"""
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import table_rows  # noqa: E402 (tests/support/table_rows.py)
AUDIT = os.path.join(HERE, "..", "..", "tools", "pe-audit.py")
DLL = "Tarvex.dll"
C_LOCALE = dict(os.environ, LC_ALL="C")


def run(command):
    return subprocess.run(command, capture_output=True, text=True, check=True, env=C_LOCALE).stdout


# The kit's version, from include/ky_version.h (its one place), and another
# of the same length.
VERSION = run([os.path.join(HERE, "..", "..", "tools", "ky-version")]).strip()
OTHER_VERSION = VERSION[:-1] + ("8" if VERSION.endswith("9") else "9")


def clear_flag(flag):
    def weaken(pe, data, ctx):
        pe.OPTIONAL_HEADER.DllCharacteristics &= ~flag
        return pe.write()
    return weaken


def header_fields(**values):
    def weaken(pe, data, ctx):
        for field, value in values.items():
            setattr(pe.OPTIONAL_HEADER, field, value)
        return pe.write()
    return weaken


def writable_text(pe, data, ctx):
    pe.sections[0].Characteristics |= 0x80000000
    return pe.write()


def shared_data(pe, data, ctx):
    [s for s in pe.sections if s.Name.rstrip(b"\0") == b".data"][0].Characteristics |= 0x10000000
    return pe.write()


def replace(old, new, utf16=False):
    """Same-length replacement of bytes in the DLL (ASCII, or UTF-16 text)."""
    assert len(old) == len(new), (old, new)

    def weaken(pe, data, ctx):
        a, b = (old.encode("utf-16le"), new.encode("utf-16le")) if utf16 else (old.encode(), new.encode())
        assert a in data, old
        return data.replace(a, b, 1)
    return weaken


def in_symbols(old, new, count=-1):
    """Same-length replacement in the debug file, with the DLL's debug link
    CRC brought up to date so that only the replaced text differs."""
    old, new = (t.encode() if isinstance(t, str) else t for t in (old, new))
    assert len(old) == len(new), (old, new)

    def weaken(pe, data, ctx):
        debug = os.path.join(ctx["symbols"], DLL + ".debug")
        content = open(debug, "rb").read()
        assert old in content, old
        content = content.replace(old, new, count)
        open(debug, "wb").write(content)
        crc = zlib.crc32(content).to_bytes(4, "little")
        link = data.index((DLL + ".debug\0").encode())
        at = link + ((len(DLL + ".debug") + 4) & ~3)
        return data[:at] + crc + data[at + 4:]
    return weaken


def time_stamp(pe, data, ctx):
    pe.FILE_HEADER.TimeDateStamp += 1
    return pe.write()


def grow(pe, data, ctx):
    """64 KiB more before the certificate table, which stays the file's
    last part."""
    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
    start = security.VirtualAddress
    security.VirtualAddress += 64 * 1024
    out = pe.write()
    return out[:start] + b"\0" * (64 * 1024) + out[start:]


def export_as_tls_callback(pe, data, ctx):
    """The first TLS callback pointed at kyUploadData."""
    base = pe.OPTIONAL_HEADER.ImageBase
    target = [s.address for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name == b"kyUploadData"][0]
    pe.set_dword_at_rva(pe.DIRECTORY_ENTRY_TLS.struct.AddressOfCallBacks - base, base + target)
    return pe.write()


LC_SIZE, LC_SECURITY_COOKIE, LC_GUARD_FLAGS = 0, 60, 88


def load_config_dword(offset, value, width=4):
    """One field of the DLL's load configuration (WIDTH bytes) set to VALUE,
    or to what VALUE(pe, old value) gives."""
    def weaken(pe, data, ctx):
        # In the bytes: pefile's write() would put back the load
        # configuration it parsed.
        at = pe.get_offset_from_rva(pe.OPTIONAL_HEADER.DATA_DIRECTORY[10].VirtualAddress + offset)
        old = int.from_bytes(data[at:at + width], "little")
        new = value(pe, old) if callable(value) else value
        return data[:at] + new.to_bytes(width, "little") + data[at + width:]
    return weaken


# The 64-bit load configuration: the size, GuardFlags, and the check and
# dispatch pointers.
LC64_GUARD_FLAGS, LC64_DISPATCH = 144, 120


def call_target_entries(pe):
    """The RVAs where the call-target table's entries stand (4 bytes each:
    the kit's tables carry no extra bytes)."""
    rva = pe.OPTIONAL_HEADER.DATA_DIRECTORY[10].VirtualAddress
    if pe.OPTIONAL_HEADER.Magic == 0x20b:
        table = pe.get_qword_at_rva(rva + 128) - pe.OPTIONAL_HEADER.ImageBase
        count = pe.get_qword_at_rva(rva + 136)
    else:
        table = pe.get_dword_at_rva(rva + 80) - pe.OPTIONAL_HEADER.ImageBase
        count = pe.get_dword_at_rva(rva + 84)
    return [table + 4 * i for i in range(count)]


def export_rva(pe, name=b"kyUploadData"):
    return [s.address for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name == name][0]


def export_not_a_call_target(pe, data, ctx):
    """kyUploadData's entry in the call-target table moved by one byte."""
    export = export_rva(pe)
    entry = [e for e in call_target_entries(pe) if pe.get_dword_at_rva(e) == export][0]
    pe.set_dword_at_rva(entry, export + 1)
    return pe.write()


def call_targets_swapped(pe, data, ctx):
    """The call-target table's first two entries swapped: the same
    targets, out of order."""
    first, second = call_target_entries(pe)[:2]
    a, b = pe.get_dword_at_rva(first), pe.get_dword_at_rva(second)
    pe.set_dword_at_rva(first, b)
    pe.set_dword_at_rva(second, a)
    return pe.write()


def guard_pointer_aimed_at_export(field):
    """The pointer that the load configuration's check (FIELD 0) or
    dispatch (FIELD 1) pointer names, aimed at kyUploadData."""
    def weaken(pe, data, ctx):
        wide = pe.OPTIONAL_HEADER.Magic == 0x20b
        width, check_at = (8, 112) if wide else (4, 72)
        config = pe.OPTIONAL_HEADER.DATA_DIRECTORY[10].VirtualAddress
        slot = int.from_bytes(pe.get_data(config + check_at + field * width, width), "little")
        at = pe.get_offset_from_rva(slot - pe.OPTIONAL_HEADER.ImageBase)
        target = pe.OPTIONAL_HEADER.ImageBase + export_rva(pe)
        return data[:at] + target.to_bytes(width, "little") + data[at + width:]
    return weaken


def first_tls_callback(pe, ctx):
    """The RVA of the first TLS callback: stored in the TLS directory's
    callback array, which the loader calls."""
    base = pe.OPTIONAL_HEADER.ImageBase
    callbacks = pe.DIRECTORY_ENTRY_TLS.struct.AddressOfCallBacks - base
    wide = pe.OPTIONAL_HEADER.Magic == 0x20b
    return (pe.get_qword_at_rva(callbacks) if wide else pe.get_dword_at_rva(callbacks)) - base


def entry_point(pe, ctx):
    """The RVA of the entry point, which the loader calls."""
    return pe.OPTIONAL_HEADER.AddressOfEntryPoint


def function_by_dwarf(name):
    """The RVA of the function NAME, from the DLL's debug file."""
    def find(pe, ctx):
        debug = os.path.join(ctx["symbols"], ctx["stem"] + ".dll.debug")
        low_pc = re.search(r"DW_AT_low_pc\s+\((0x[0-9a-f]+)\)", run(["llvm-dwarfdump-16", "--name=" + name, debug]))
        return int(low_pc.group(1), 16) - pe.OPTIONAL_HEADER.ImageBase
    return find


def not_a_call_target(find):
    """The function at the RVA find(pe, ctx) gives taken out of the call-
    target table: the entries after it moved up one, the count one less,
    the table still sorted. The function is no export, so only the row of
    the stored addresses sees it."""
    def weaken(pe, data, ctx):
        rva = pe.OPTIONAL_HEADER.DATA_DIRECTORY[10].VirtualAddress
        base = pe.OPTIONAL_HEADER.ImageBase
        wide = pe.OPTIONAL_HEADER.Magic == 0x20b
        table_at, count_at, flags_at, width = (128, 136, 144, 8) if wide else (80, 84, 88, 4)
        table = pe.get_qword_at_rva(rva + table_at) - base if wide else pe.get_dword_at_rva(rva + table_at) - base
        count = pe.get_qword_at_rva(rva + count_at) if wide else pe.get_dword_at_rva(rva + count_at)
        stride = 4 + (pe.get_dword_at_rva(rva + flags_at) >> 28)
        function = find(pe, ctx)
        entries = [pe.get_data(table + stride * i, stride) for i in range(count)]
        kept = [e for e in entries if int.from_bytes(e[:4], "little") != function]
        assert len(kept) == count - 1, "the function at %#x is not in the table once" % function
        out = bytearray(data)
        at = pe.get_offset_from_rva(table)
        out[at:at + stride * count] = b"".join(kept) + b"\0" * stride
        at = pe.get_offset_from_rva(rva + count_at)
        out[at:at + width] = (count - 1).to_bytes(width, "little")
        return bytes(out)
    return weaken


def in_pdb(old, new):
    """Same-length replacement in the PDB of the symbol store; its GUID and
    age stay."""
    assert len(old) == len(new), (old, new)

    def weaken(pe, data, ctx):
        folder = os.path.join(ctx["symbols"], ctx["stem"] + ".pdb")
        pdb = os.path.join(folder, os.listdir(folder)[0], ctx["stem"] + ".pdb")
        content = open(pdb, "rb").read()
        assert old in content, old
        open(pdb, "wb").write(content.replace(old, new))
        return data
    return weaken


def other_pdb_in_store(pe, data, ctx):
    """Morbel's PDB where the store keeps Tarvex's: the right path, the
    wrong GUID."""
    symbols, tarvex, morbel = ctx["symbols"], ctx["stem"] + ".pdb", ctx["stem"].replace("Tarvex", "Morbel") + ".pdb"
    tarvex_key = os.listdir(os.path.join(symbols, tarvex))[0]
    morbel_key = os.listdir(os.path.join(symbols, morbel))[0]
    shutil.copy(os.path.join(symbols, morbel, morbel_key, morbel),
                os.path.join(symbols, tarvex, tarvex_key, tarvex))
    return data


def delay_imports(pe, data, ctx):
    """The import directory named as the delay-import directory too."""
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    directories[13].VirtualAddress, directories[13].Size = directories[1].VirtualAddress, directories[1].Size
    return pe.write()


def check_never_called(pe, data, ctx):
    """Every call of __stack_chk_fail sent one byte past it: the guarded
    functions still compare, but never call the check."""
    # lld writes no COFF symbols beside a PDB: the DWARF says where it is.
    base = pe.OPTIONAL_HEADER.ImageBase
    target = base + function_by_dwarf("__stack_chk_fail")(pe, ctx)
    out = bytearray(data)
    patched = 0
    for section in pe.sections:
        if not section.Characteristics & 0x20000000:
            continue
        start, raw, code = base + section.VirtualAddress, section.PointerToRawData, section.get_data()
        for at in range(len(code) - 4):
            rel = int.from_bytes(code[at + 1:at + 5], "little", signed=True)
            if code[at] == 0xE8 and start + at + 5 + rel == target:
                out[raw + at + 1:raw + at + 5] = (rel + 1).to_bytes(4, "little", signed=True)
                patched += 1
    assert patched, "no call of __stack_chk_fail found"
    return bytes(out)


# One Tarvex unit's command-line macros, rewritten in place (same length) from
# "-DTarvex_EXPORTS -DNDEBUG -D_FORTIFY_SOURCE=2" into what
# "-DNDEBUG=12 -D_FORTIFY_SOURCE=2 -U_FORTIFY_SOURCE" records: the define
# is there, and undone. (DWARF 4's macro information, as clang writes it:
# define 1 or undefine 2, line 0, the text.)
FORTIFY_MACROS = b"\x01\x00Tarvex_EXPORTS 1\x00\x01\x00NDEBUG 1\x00\x01\x00_FORTIFY_SOURCE 2\x00"
FORTIFY_UNDONE = b"\x01\x00NDEBUG 12\x00\x01\x00_FORTIFY_SOURCE 2\x00\x02\x00_FORTIFY_SOURCE\x00"


def random_certificate_table(pe, data, ctx):
    """64 random bytes in place of the signature."""
    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
    start = security.VirtualAddress
    security.Size = 64
    return pe.write()[:start] + os.urandom(64)


def nested_sequences(depth):
    """The certificate table's signature replaced by DEPTH SEQUENCEs, each
    inside the next: well-formed DER, nested deeper than any signature."""
    def weaken(pe, data, ctx):
        blob = b""
        for _ in range(depth):
            size = len(blob)
            blob = b"\x30" + (bytes([size]) if size < 0x80 else b"\x82" + size.to_bytes(2, "big")) + blob
        entry = 8 + len(blob)
        entry += -entry % 8
        table = (entry.to_bytes(4, "little") + b"\x00\x02\x02\x00" + blob).ljust(entry, b"\0")
        security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
        start = security.VirtualAddress
        security.Size = len(table)
        return pe.write()[:start] + table
    return weaken


def resigned(digest="sha256", stamped=True, nested=None):
    """Signed again with the kit's certificate and DIGEST, time-stamped by a
    throw-away time-stamp authority (osslsigncode's own, no network) when
    STAMPED; then, when NESTED is (signer, digest, stamped), a second
    signature nested in the first, by "kit" (the kit's certificate) or
    "other" (a certificate the audit is not given)."""
    def weaken(pe, data, ctx):
        work = ctx["work"]
        signed, unsigned = os.path.join(work, "signed.dll"), os.path.join(work, "unsigned.dll")
        open(signed, "wb").write(data)
        run(["osslsigncode", "remove-signature", "-in", signed, "-out", unsigned])
        signers = {"kit": ["-pkcs12", os.path.join(ctx["cert"], "cert.pfx"),
                           "-readpass", os.path.join(ctx["cert"], "pass.txt")],
                   "other": ["-certs", ctx["other_cert"], "-key", ctx["other_key"]]}
        stamp = ["-TSA-certs", ctx["tsa_cert"], "-TSA-key", ctx["tsa_key"]]
        steps = [("kit", digest, stamped, [])] + ([nested + (["-nest"],)] if nested else [])
        source = unsigned
        for n, (signer, step_digest, step_stamped, extra) in enumerate(steps):
            out = os.path.join(work, "step%d.dll" % n)
            run(["osslsigncode", "sign", "-h", step_digest] + signers[signer] + (stamp if step_stamped else []) +
                extra + ["-in", source, "-out", out])
            source = out
        return open(source, "rb").read()
    return weaken


def in_certificate_table(extra, inside_entry):
    """EXTRA bytes added to the certificate table after the signature, and
    to its entry's length too when INSIDE_ENTRY."""
    def weaken(pe, data, ctx):
        security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
        start = security.VirtualAddress
        security.Size += len(extra)
        out = bytearray(pe.write()) + extra
        if inside_entry:
            out[start:start + 4] = (int.from_bytes(out[start:start + 4], "little") + len(extra)).to_bytes(4, "little")
        return bytes(out)
    return weaken


def second_certificate_entry(pe, data, ctx):
    """The signature's entry twice in the table: Windows reads the first
    alone."""
    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
    entry = data[security.VirtualAddress:security.VirtualAddress + security.Size]
    security.Size += len(entry)
    return pe.write() + entry


def throwaway_certificate(folder, name, usage):
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
         "-days", "2", "-subj", "/CN=throw-away " + name, "-addext", "keyUsage=critical,digitalSignature",
         "-addext", "extendedKeyUsage=critical," + usage])
    return cert, key


GUARD, FORTIFY = "stack guard in our code", "_FORTIFY_SOURCE=2 in our code"
VERSIONS = "OS and subsystem version: imports to promise"
# A text of MinGW's run time in Tarvex.dll's data, to write paths over.
PRINTF_TEXT = "  Unknown pseudo relocation bit size %d."
CFG, CFG_TARGETS = "CFG: GUARD_CF and its load configuration", "CFG: call-target table holds the exports"
CFG_SORTED, CFG_POINTERS = "CFG: call-target table in ascending order", "CFG: check pointers aimed at the no-op"
CFG_STORED = "CFG: every function stored as an address"
MODULES = "modules the PDB lists: no libssp, checks ours"
CODEVIEW, PDB = "CodeView record (RSDS) names the PDB", "PDB with the record's GUID and age"
PATHS = "no absolute path in the file"
TABLE, SIGNATURE = "certificate table: the signature alone", "every signature verifies (nested too)"
DIGESTS, STAMPS = "signed with SHA-256 digests alone", "every signature time-stamped"
SIGNED = ["--signed", "--ca", "{ca}"]
STAMPED = SIGNED + ["--timestamped", "--tsa-ca", "{tsa_ca}"]
CASES = [
    # name, weakening, audit options beyond --release, rows that must fail
    ("SafeSEH flag cleared", clear_flag(0x0400), [], {"SafeSEH table or NO_SEH"}),
    ("ASLR flag cleared", clear_flag(0x0040), [], {"ASLR with relocations"}),
    ("DEP flag cleared", clear_flag(0x0100), [], {"DEP (NX_COMPAT)"}),
    ("OS version 6.2, above XP's", header_fields(MajorOperatingSystemVersion=6, MinorOperatingSystemVersion=2),
     [], {VERSIONS}),
    ("subsystem version 5.2, above XP's", header_fields(MajorSubsystemVersion=5, MinorSubsystemVersion=2), [],
     {VERSIONS}),
    (".text made writable", writable_text, [], {"no writable and executable section"}),
    (".data shared between processes", shared_data, [], {"no shared writable section"}),
    ("a TLS callback pointed at kyUploadData", export_as_tls_callback, [],
     {"TLS callbacks within the allowlist"}),
    ("a load configuration with a security cookie",
     load_config_dword(LC_SECURITY_COOKIE, lambda pe, old: pe.OPTIONAL_HEADER.ImageBase + pe.sections[1].VirtualAddress),
     [], {"load configuration within the allowlist"}),
    ("delay imports", delay_imports, [], {"no delay imports beyond the allowlist"}),
    ("export renamed", replace("kyUploadData\0", "kyUploadDatb\0"), [], {"exports by name and ordinal = .def"}),
    ("MessageBoxW imported", replace("MessageBoxA\0", "MessageBoxW\0"), [], {"imports within the allowlist"},
     r"USER32\.dll!MessageBoxW\. To allow one, add it to IMPORT_GROUPS in tools/pe-audit\.py, in one of "
     r"Tarvex\.dll's groups \(crt, mingwex, guard, tarvex, card-system\)"),
    ("a file version of " + OTHER_VERSION, replace(VERSION, OTHER_VERSION, utf16=True), [],
     {"VERSIONINFO = ky_version.h, real texts"}),
    ("a placeholder description", replace("Upload of data files", "(file description)..", utf16=True), [],
     {"VERSIONINFO = ky_version.h, real texts"}),
] + [
    ("an absolute path: " + path, replace("Upload of data files", path, utf16=True), [], {PATHS})
    for path in ("/home/builder/upload", "C:/Users/builder/up1", "C:\\Users\\builder\\up1",
                 "\\\\buildsrv\\share\\up1", "/Users/builder/uploa", "/nix/store/a1-upload",
                 # Anywhere in a text: glued to an option, in a file: URL.
                 "cc -I/home/u/src -c ", "<file:///home/u/x.c>", "cl -IC:\\src\\ky.c -c ")
] + [
    # The same in an ASCII text of the code's data.
    ("an absolute path in ASCII: " + path, replace(PRINTF_TEXT, path.ljust(len(PRINTF_TEXT))), [], {PATHS})
    for path in ("cc -I/home/u/src -c x.c", "see <file:///home/u/x.c>")
] + [
    # No absolute path: a relative one, a URL, a Windows switch.
    ("a relative path, a URL and a switch", replace(PRINTF_TEXT, "upload/a/b.c http://x/y/z /?".ljust(len(PRINTF_TEXT))),
     [], set()),
] + [
    ("the debug link renamed", replace("Tarvex.dll.debug", "Tarvex.dll.debuh"), [],
     {"symbols kept apart (debug link)", GUARD, "guarded code calls the check", FORTIFY}),
    ("another time stamp", time_stamp, [], {"time stamp = last commit"}),
    ("64 KiB more", grow, [], {"size, stripped and unsigned"}),
    # clang records no options: the macro it defines for the option that won
    # is the evidence (a unit built with -fstack-protector-strong
    # -fno-stack-protector has none).
    ("no unit with the guard", in_symbols("__SSP_STRONG__ 2", "__SSP_WEAKER__ 2"), [], {GUARD}),
    ("one unit without the guard", in_symbols("__SSP_STRONG__ 2", "__SSP_WEAKER__ 2", 1), [], {GUARD}),
    ("the check never called", check_never_called, [], {"guarded code calls the check"}),
    ("a unit without fortification", in_symbols("_FORTIFY_SOURCE 2", "_FORTIFY_SOURCE 0"), [], {FORTIFY}),
    ("fortification defined, then undefined", in_symbols(FORTIFY_MACROS, FORTIFY_UNDONE, 1), [], {FORTIFY}),
    ("GUARD_CF flag cleared", clear_flag(0x4000), [], {CFG}),
    ("a load configuration that says 64 bytes", load_config_dword(LC_SIZE, 64), [], {CFG}),
    ("guard flags without the function table", load_config_dword(LC_GUARD_FLAGS, lambda pe, f: f & ~0x400), [],
     {CFG}),
    ("an export missing from the call targets", export_not_a_call_target, [], {CFG_TARGETS}),
    ("the call targets out of order", call_targets_swapped, [], {CFG_SORTED}),
    ("the check pointer aimed at kyUploadData", guard_pointer_aimed_at_export(0), [], {CFG_POINTERS},
     r"the check pointer is aimed at kyUploadData"),
    # Windows would write its check into the code.
    ("the load configuration's check pointer at kyUploadData's code",
     load_config_dword(72, lambda pe, old: pe.OPTIONAL_HEADER.ImageBase + export_rva(pe)), [], {CFG_POINTERS},
     r"in \.text, not read-only data"),
    ("a TLS callback missing from the call targets", not_a_call_target(first_tls_callback), [], {CFG_STORED}),
    # atexit(__do_global_dtors): its address an absolute operand of the code,
    # with a base relocation.
    ("__do_global_dtors missing from the call targets", not_a_call_target(function_by_dwarf("__do_global_dtors")),
     [], {CFG_STORED}, r"not in the table: _*__do_global_dtors \(in \.text\)"),
    ("the entry point missing from the call targets", not_a_call_target(entry_point), [], {CFG_STORED},
     r"\(entry point\)"),
    # Our checks' library named as GCC's libssp in the module list.
    ("a module from libssp", in_pdb(b"lib\\libky_stack_guard.a", b"lib\\ky_stack_g\\libssp.a"), [], {MODULES}),
    ("a module of the C runtime's checks", in_pdb(b"memcpy_chk.c.obj", b"lib-memcpy_chk.o"), [], {MODULES}),
    ("an NB10 CodeView record", replace("RSDS", "NB10"), [], {CODEVIEW}),
    ("the PDB renamed in the record", replace("Tarvex.pdb\0", "Tarvex.pdx\0"), [], {CODEVIEW}),
    ("another module's PDB in the store", other_pdb_in_store, [], {PDB}),
    ("the kit's signature, verified", None, SIGNED, set()),
    ("64 random bytes as the certificate table", random_certificate_table, SIGNED, {TABLE, SIGNATURE}),
    ("verified against another certificate", None, ["--signed", "--ca", "{other_ca}"], {SIGNATURE}),
    ("a signature of 5000 SEQUENCEs, one inside the next", nested_sequences(5000), SIGNED, {SIGNATURE},
     r"no DER \(DER nested deeper than 64\)"),
    ("signed with SHA-1", resigned("sha1", stamped=False), SIGNED, {DIGESTS}, r"digests: SHA1\b"),
    ("signed with MD5", resigned("md5", stamped=False), SIGNED, {DIGESTS}, r"digests: MD5\b"),
    # osslsigncode says "Signature verification: failed" for index 1 and
    # still exits with 0.
    ("a nested signature by another certificate", resigned(stamped=False, nested=("other", "sha256", False)),
     SIGNED, {SIGNATURE}, r"2 signatures, 2 read by osslsigncode, not verifying against cert\.pem: index 1"),
    ("a nested SHA-1 signature by the kit's certificate", resigned(stamped=False, nested=("kit", "sha1", False)),
     SIGNED, {DIGESTS}),
    ("a nested signature by the kit's certificate", resigned(stamped=False, nested=("kit", "sha256", False)),
     SIGNED, set()),
    ("16 bytes with /home/u/x.c after the signature", in_certificate_table(b"/home/u/x.c".ljust(16, b"\0"), False),
     SIGNED, {TABLE}, r"16 bytes beside the signature|2[0-9] bytes beside the signature"),
    ("16 bytes with /home/u/x.c inside the signature's entry",
     in_certificate_table(b"/home/u/x.c".ljust(16, b"\0"), True), SIGNED, {TABLE}),
    ("8 bytes of zeros past the padding", in_certificate_table(b"\0" * 8, False), SIGNED, {TABLE}),
    ("the signature's entry twice", second_certificate_entry, SIGNED, {TABLE}),
    ("a time stamp asked for, none there", None, STAMPED, {STAMPS}),
    ("signed again and time-stamped", resigned(), STAMPED, set()),
    ("time-stamped, checked against another authority", resigned(),
     SIGNED + ["--timestamped", "--tsa-ca", "{other_ca}"], {STAMPS}),
    ("time-stamped, its nested signature not", resigned(nested=("kit", "sha256", False)), STAMPED, {STAMPS},
     r"none on index 1"),
    ("time-stamped, its nested signature too", resigned(nested=("kit", "sha256", True)), STAMPED, set()),
]

# Tarvex64.dll's weakened copies, for the rows whose fields lie elsewhere in
# a PE32+ image.
CASES64 = [
    # The handle list its CreateProcessW passes and the lock around its
    # creations came with Vista.
    ("declaring XP x64 (5.2), importing Vista's calls", header_fields(
        MajorOperatingSystemVersion=5, MinorOperatingSystemVersion=2, MajorSubsystemVersion=5,
        MinorSubsystemVersion=2), [], {VERSIONS}, r"OS 5\.2 below Windows Vista \(6\.0\), which "
     r"KERNEL32\.dll!AcquireSRWLockExclusive KERNEL32\.dll!DeleteProcThreadAttributeList "
     r"KERNEL32\.dll!InitializeProcThreadAttributeList KERNEL32\.dll!ReleaseSRWLockExclusive "
     r"KERNEL32\.dll!UpdateProcThreadAttribute needs"),
    ("subsystem version 6.1, above Vista's", header_fields(MajorSubsystemVersion=6, MinorSubsystemVersion=1), [],
     {VERSIONS}),
    ("GUARD_CF flag cleared", clear_flag(0x4000), [], {CFG}),
    ("a load configuration that says 64 bytes", load_config_dword(LC_SIZE, 64), [], {CFG}),
    ("guard flags without the function table", load_config_dword(LC64_GUARD_FLAGS, lambda pe, f: f & ~0x400), [],
     {CFG}),
    ("no dispatch pointer", load_config_dword(LC64_DISPATCH, 0, width=8), [], {CFG}),
    ("an export missing from the call targets", export_not_a_call_target, [], {CFG_TARGETS}),
    ("the call targets out of order", call_targets_swapped, [], {CFG_SORTED}),
    ("the dispatch pointer aimed at kyUploadData", guard_pointer_aimed_at_export(1), [], {CFG_POINTERS},
     r"the dispatch pointer is aimed at kyUploadData"),
    ("a TLS callback missing from the call targets", not_a_call_target(first_tls_callback), [], {CFG_STORED}),
    # x64 code takes an address relative to the instruction, with no base
    # relocation: atexit(__do_global_dtors) finds it with a lea alone.
    ("__do_global_dtors missing from the call targets", not_a_call_target(function_by_dwarf("__do_global_dtors")),
     [], {CFG_STORED}, r"not in the table: __do_global_dtors \(lea\)"),
    ("the entry point missing from the call targets", not_a_call_target(entry_point), [], {CFG_STORED},
     r"\(entry point\)"),
    ("an NB10 CodeView record", replace("RSDS", "NB10"), [], {CODEVIEW}),
    ("the PDB renamed in the record", replace("Tarvex64.pdb\0", "Tarvex64.pdx\0"), [], {CODEVIEW}),
    ("another module's PDB in the store", other_pdb_in_store, [], {PDB}),
]
# A stand-in's: its fields say the Windows its bcrypt calls need.
CASES_STANDIN = [
    ("declaring XP (5.1), importing bcrypt", header_fields(
        MajorOperatingSystemVersion=5, MinorOperatingSystemVersion=1, MajorSubsystemVersion=5,
        MinorSubsystemVersion=1), [], {VERSIONS}),
]
# Each PE weakened: where it is in the kit, its cases, its .def file in the
# kit (None: it has none that the audit reads).
DLL_CASES = [
    (DLL, CASES, "Tarvex.def"),
    ("Tarvex64.dll", CASES64, os.path.join("x64", "Tarvex64.def")),
    (os.path.join("standins", "Reader.dll"), CASES_STANDIN, None),
]


def run_audit(work, dll, epoch, options):
    result = subprocess.run(
        ["/usr/bin/python3", AUDIT, "--release", "--epoch", str(epoch),
         "--symbols", os.path.join(work, "symbols"), os.path.join(work, dll)] + options,
        capture_output=True, text=True)
    failed = {m.group(1) for m in re.finditer(r"^(\S.*?)\s{2,}FAIL ", result.stdout, re.M)}
    return result.returncode, failed, result.stdout + result.stderr


def main():
    kit, cert = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    pe = pefile.PE(os.path.join(kit, DLL), fast_load=True)
    epoch = pe.FILE_HEADER.TimeDateStamp
    if not pe.OPTIONAL_HEADER.DATA_DIRECTORY[4].Size:
        print("FAIL the kit's %s is not signed: make it with a certificate (test_cert.sh)" % DLL)
        return 1
    status = 0
    with tempfile.TemporaryDirectory() as keys:
        other_ca, other_key = throwaway_certificate(keys, "signer", "codeSigning")
        tsa_cert, tsa_key = throwaway_certificate(keys, "tsa", "timeStamping")
        names = {"ca": os.path.join(cert, "cert.pem"), "tsa_ca": tsa_cert, "other_ca": other_ca}
        for path, cases, def_file in table_rows.rows("the PEs to weaken", DLL_CASES):
            dll = os.path.basename(path)
            # The copy as it is first, then the weakenings, whose table must
            # not come out empty behind that first row.
            for case in itertools.chain([("the kit as it is", None, [], set())],
                                        table_rows.rows(dll + "'s weakenings", cases)):
                # name, weakening, audit options, the rows that must fail, and
                # what the audit's output must say (a regular expression)
                name, weaken, options, want = case[:4]
                said = case[4] if len(case) > 4 else None
                name = "%s, %s" % (dll, name)
                with tempfile.TemporaryDirectory() as work:
                    shutil.copytree(kit + "-symbols", os.path.join(work, "symbols"))
                    shutil.copytree(os.path.join(kit, "include"), os.path.join(work, "include"))
                    if def_file:
                        shutil.copy(os.path.join(kit, def_file), work)
                    data = open(os.path.join(kit, path), "rb").read()
                    if weaken:
                        ctx = {"symbols": os.path.join(work, "symbols"), "work": work, "cert": cert,
                               "tsa_cert": tsa_cert, "tsa_key": tsa_key, "other_cert": other_ca,
                               "other_key": other_key, "stem": dll[:-4]}
                        data = weaken(pefile.PE(data=data), data, ctx)
                    open(os.path.join(work, dll), "wb").write(data)
                    code, failed, table = run_audit(work, dll, epoch, [o.format(**names) for o in options])
                if said and not re.search(said, table):
                    print("FAIL %s: the output does not say %r" % (name, said))
                    print(table)
                    status = 1
                elif failed == want and code == (1 if want else 0):
                    print("PASS %s: %s" % (name, "fails " + ", ".join(sorted(want)) if want else "passes"))
                else:
                    print("FAIL %s: exit %d, failed rows %s, want %s" % (name, code, sorted(failed), sorted(want)))
                    print(table)
                    status = 1
    return 1 if table_rows.failed() else status


if __name__ == "__main__":
    sys.exit(main())
