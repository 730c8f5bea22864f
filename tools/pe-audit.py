#!/usr/bin/python3
"""Audit of Tarvex.dll and Morbel.dll (and Tarvex64.dll and Morbel64.dll, the
64-bit hosts' bridge) as a security review reads them.

    pe-audit.py [--release] [--symbols DIR | --without-symbols] [--epoch N]
                [--signed] [--defs DIR]... [--version-header FILE]
                [--forbid PATH]... DLL...
    pe-audit.py --list DLL

For each DLL, one row per property: the PE header flags (NO_SEH for x86,
high-entropy ASLR for x64, ASLR with relocations, DEP), no section both writable and executable, the stack guard
and _FORTIFY_SOURCE=2 in every compile unit of our own sources (read from the
DWARF of the DLL, or of DIR/<dll>.debug for a stripped one), the exports by
name and ordinal against the .def file, the imports against the allowlist
below, the VERSIONINFO against ky_version.h, and no absolute path of a build
machine anywhere in the file. --release adds what a shipped DLL must also
be: stripped, with a debug link to its symbols, and within its size. The
table goes to standard output; any miss makes the exit status 1.

--list prints "export ORDINAL NAME RVA" and "import DLL FUNCTION" lines (an
import by ordinal as #N), for tests that look at one property closely.

Uses Debian's python3-pefile (hence /usr/bin/python3) and the MinGW objdump
(MINGW_PREFIX, default i686-w64-mingw32-) for the DWARF.
"""
import argparse
import os
import re
import subprocess
import sys
import zlib

import pefile

# Every function each DLL may import, by DLL. All of them are in Windows 7;
# docs/RELEASE.md says which are in Windows XP SP3 and how sure that is.
# "#N" is an import by ordinal. A new import fails the audit until it is
# added here on purpose.
CRT_STARTUP = {  # the MinGW CRT start-up and its pseudo-relocation code
    "KERNEL32.dll": {
        "DeleteCriticalSection", "EnterCriticalSection", "FreeLibrary", "GetLastError",
        "GetModuleHandleA", "GetModuleHandleW", "GetProcAddress", "InitializeCriticalSection",
        "LeaveCriticalSection", "LoadLibraryA", "Sleep", "TlsGetValue", "VirtualProtect",
        "VirtualQuery"},
    "msvcrt.dll": {
        "_amsg_exit", "_initterm", "_iob", "_lock", "_unlock", "abort", "calloc", "free",
        "fwrite", "realloc", "strlen", "strncmp", "vfprintf"},
}
STACK_GUARD = {  # runtime/win32/stack_guard.c: the guard's seed and its failure path
    "KERNEL32.dll": {
        "GetCurrentProcess", "GetCurrentProcessId", "GetCurrentThreadId", "GetSystemTimeAsFileTime",
        "GetTickCount", "QueryPerformanceCounter", "TerminateProcess"},
}
# The 64-bit DLLs for 64-bit hosts (bridge/): each call starts kybridge32.exe
# through a pipe pair; their code is the bridge's, not Tarvex's or Morbel's.
BRIDGE_IMPORTS = {
    "KERNEL32.dll": {
        "CloseHandle", "CreatePipe", "CreateProcessW", "DeleteProcThreadAttributeList",
        "DuplicateHandle", "GetModuleFileNameW", "GetModuleHandleExW", "GetProcessHeap",
        "GetStdHandle", "HeapAlloc", "HeapFree", "InitializeProcThreadAttributeList",
        "PeekNamedPipe", "ReadFile", "SetHandleInformation", "UpdateProcThreadAttribute",
        "WaitForSingleObject", "WriteFile"},
    "msvcrt.dll": {"__iob_func", "memchr", "memcmp", "memcpy", "wcscpy", "wcslen", "wcsrchr"},
}
DLLS = {
    "Tarvex64.dll": {"machine": "amd64", "max_size": 64 * 1024, "sources": r"^\./bridge/",
                     "imports": BRIDGE_IMPORTS},
    "Morbel64.dll": {"machine": "amd64", "max_size": 64 * 1024, "sources": r"^\./bridge/",
                     "imports": BRIDGE_IMPORTS},
    "Tarvex.dll": {
        "max_size": 64 * 1024,
        "sources": r"^\./upload/",
        "imports": {
            "KERNEL32.dll": {"GetFileType"},
            "msvcrt.dll": {
                "_errno", "_fileno", "_get_osfhandle", "_vsnprintf", "_vscprintf", "fclose", "ferror",
                "fflush", "fgetc", "fopen", "fputs", "fread", "malloc", "memchr", "memcpy", "memset"},
            "USER32.dll": {"MessageBoxA"},
            "Lumbra.dll": {"kyConnectDC", "kyDisconnectDC", "kyVerifySAMDC", "st1"},
            "Reader.dll": {"#1", "#2", "#12", "#18"},
            "SHA.dll": {"SHA"},
        },
    },
    "Morbel.dll": {
        "max_size": 24 * 1024,
        "sources": r"^\./detect/",
        "imports": {
            "KERNEL32.dll": {
                "CloseHandle", "CreateFileA", "GetCommState", "GetCommTimeouts", "PurgeComm",
                "ReadFile", "SetCommState", "SetCommTimeouts", "WriteFile"},
        },
    },
}
VERSION_KEYS = ("CompanyName", "FileDescription", "FileVersion", "InternalName",
                "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion")
TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OBJDUMP = os.environ.get("MINGW_PREFIX", "i686-w64-mingw32-") + "objdump"


def allowed_imports(dll):
    allowed = {}
    for table in (CRT_STARTUP, STACK_GUARD, DLLS[dll]["imports"]):
        for lib, names in table.items():
            allowed.setdefault(lib.lower(), set()).update(names)
    return allowed


def exports_of(pe):
    """(ordinal, name, rva) of every export, by ordinal."""
    if not hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        return []
    return sorted((s.ordinal, s.name.decode() if s.name else None, s.address)
                  for s in pe.DIRECTORY_ENTRY_EXPORT.symbols)


def imports_of(pe):
    """{dll name as written: [function or #ordinal]}."""
    result = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        names = result.setdefault(entry.dll.decode(), [])
        for imp in entry.imports:
            names.append(imp.name.decode() if imp.name else "#%d" % imp.ordinal)
    return result


def exports_of_def(path):
    """(ordinal, name) pairs a .def file promises. An entry reads
    "name[@args] [= internal] @ordinal"; the exported name has no @args, as
    the DLLs are linked with --kill-at or export the plain name."""
    pairs = []
    in_exports = False
    for line in open(path, encoding="ascii"):
        line = line.split(";")[0].strip()
        if not line:
            continue
        if line.split()[0] in ("EXPORTS", "LIBRARY"):
            in_exports = line.split()[0] == "EXPORTS"
            continue
        if in_exports:
            words = line.split()
            name = re.sub(r"@\d+$", "", words[0])
            ordinals = [w[1:] for w in words[1:] if re.fullmatch(r"@\d+", w)]
            if ordinals:
                pairs.append((int(ordinals[0]), name))
    return sorted(pairs)


def version_of_header(path):
    text = open(path, encoding="ascii").read()
    numbers = [re.search(r"#define KY_VERSION_%s (\d+)" % part, text).group(1)
               for part in ("MAJOR", "MINOR", "PATCH", "BUILD")]
    strings = {key: re.search(r'#define %s +"(.*)"' % key, text).group(1)
               for key in ("KY_COMPANY_NAME", "KY_PRODUCT_NAME", "KY_COPYRIGHT")}
    return ".".join(numbers), strings


def version_info_of(pe):
    """(fixed file version, fixed product version, {string: value})."""
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None

    def dotted(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for group in getattr(pe, "FileInfo", []) or []:
        for info in group:
            for table in getattr(info, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode()] = value.decode()
    if fixed is None:
        return None, None, strings
    return (dotted(fixed.FileVersionMS, fixed.FileVersionLS),
            dotted(fixed.ProductVersionMS, fixed.ProductVersionLS), strings)


def dwarf_units(path):
    """[(name, producer, command-line macros)] of every compile unit."""
    info = subprocess.run([OBJDUMP, "--dwarf=info", path], capture_output=True, text=True,
                          check=True).stdout
    macro = subprocess.run([OBJDUMP, "--dwarf=macro", path], capture_output=True, text=True,
                           check=True).stdout
    macros = {}
    offset = None
    for line in macro.splitlines():
        m = re.match(r"\s*Offset:\s+(0x[0-9a-f]+|\d+)$", line)
        if m:
            offset = int(m.group(1), 0)
            macros[offset] = set()
        m = re.match(r"\s*DW_MACRO_define(?:_strp)? - lineno : 0 macro : (.*)$", line)
        if m and offset is not None:
            macros[offset].add(m.group(1).strip())
    units = []
    unit = None
    for line in info.splitlines():
        if "DW_TAG_compile_unit" in line:
            unit = {"name": "", "producer": "", "macros": None}
            units.append(unit)
        elif unit is not None and re.search(r"DW_AT_(name|producer|macros)\s", line):
            key = re.search(r"DW_AT_(\w+)", line).group(1)
            value = re.sub(r"^.*?:\s*(\(indirect[^)]*\):\s*)?", "", line.split("DW_AT_" + key, 1)[1])
            if key == "macros":
                unit["macros"] = int(value.strip(), 0)
            elif not unit[key]:
                unit[key] = value.strip()
        elif line.startswith("  Compilation Unit"):
            unit = None
    return [(u["name"], u["producer"], macros.get(u["macros"], set())) for u in units]


def section_names(pe, data):
    """The sections' full names: a name longer than eight bytes is "/N",
    an offset into the COFF string table that follows the symbols."""
    strings = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0")
        if name.startswith(b"/") and name[1:].isdigit() and pe.FILE_HEADER.PointerToSymbolTable:
            start = strings + int(name[1:])
            name = data[start:data.index(b"\0", start)]
        names.append((name.decode(errors="replace"), section))
    return names


def printable_runs(data):
    """ASCII and UTF-16LE runs of four or more printable characters."""
    for m in re.finditer(rb"[\x20-\x7e]{4,}", data):
        yield m.group().decode("ascii")
    for m in re.finditer(rb"(?:[\x20-\x7e]\x00){4,}", data):
        yield m.group().decode("utf-16le")


ABSOLUTE_PATH = re.compile(r"(^|[^\w.])/(home|root|tmp|work|build|usr|var|opt|srv|mnt)/\w"
                           r"|\b[A-Za-z]:\\\w")


class Audit:
    def __init__(self, args):
        self.args = args
        self.rows = {}  # property -> {dll: (ok, text)}
        self.order = []

    def row(self, prop, dll, ok, text):
        if prop not in self.rows:
            self.rows[prop] = {}
            self.order.append(prop)
        self.rows[prop][dll] = (ok, text)

    def audit(self, path):
        args = self.args
        dll = os.path.basename(path)
        if dll not in DLLS:
            sys.exit("pe-audit: %s is none of %s" % (dll, ", ".join(DLLS)))
        rules = DLLS[dll]
        data = open(path, "rb").read()
        pe = pefile.PE(data=data)
        oh, fh = pe.OPTIONAL_HEADER, pe.FILE_HEADER
        flags = oh.DllCharacteristics

        if rules.get("machine") == "amd64":
            # x64 unwinds through tables, so SafeSEH means nothing there; its
            # ASLR may use the whole 64-bit address space.
            x64 = oh.Magic == 0x20b and fh.Machine == 0x8664
            self.row("PE32+ for x86-64", dll, x64,
                     "yes" if x64 else "magic %#x machine %#x" % (oh.Magic, fh.Machine))
            self.row("high-entropy ASLR", dll, bool(flags & 0x0020),
                     "yes" if flags & 0x0020 else "no")
        else:
            self.row("PE32 for i386", dll, oh.Magic == 0x10b and fh.Machine == 0x14c,
                     "yes" if oh.Magic == 0x10b and fh.Machine == 0x14c else
                     "magic %#x machine %#x" % (oh.Magic, fh.Machine))
            # NO_SEH, or a SafeSEH table in the load configuration.
            seh_table = 0
            if hasattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG"):
                seh_table = getattr(pe.DIRECTORY_ENTRY_LOAD_CONFIG.struct, "SEHandlerCount", 0)
            no_seh = bool(flags & 0x0400)
            self.row("SafeSEH table or NO_SEH", dll, no_seh or seh_table > 0,
                     "NO_SEH" if no_seh else "SafeSEH, %d handlers" % seh_table if seh_table else "neither")
        relocs = oh.DATA_DIRECTORY[5].Size
        aslr = bool(flags & 0x0040) and relocs > 0 and not fh.Characteristics & 0x0001
        self.row("ASLR with relocations", dll, aslr,
                 "yes, %d bytes of relocations" % relocs if aslr else
                 "DYNAMIC_BASE %s, relocations %d bytes" % (bool(flags & 0x0040), relocs))
        self.row("DEP (NX_COMPAT)", dll, bool(flags & 0x0100), "yes" if flags & 0x0100 else "no")
        sections = section_names(pe, data)
        wx = [name for name, s in sections
              if s.Characteristics & 0x20000000 and s.Characteristics & 0x80000000]
        self.row("no writable and executable section", dll, not wx,
                 "none" if not wx else "W+X: " + " ".join(wx))

        # Stripped: no COFF symbol table, no debug section; the symbols apart.
        debug_sections = [name for name, _ in sections if name.startswith(".debug")]
        coff_symbols = fh.NumberOfSymbols
        stripped = not debug_sections and coff_symbols == 0
        dwarf_file = path
        if args.release:
            self.row("no debug sections or COFF symbols inside", dll, stripped,
                     "none" if stripped else "%d symbols, sections %s" % (coff_symbols, " ".join(debug_sections)))
            link = [s for name, s in sections if name == ".gnu_debuglink"]
            ok, text = False, "no .gnu_debuglink"
            if link:
                raw = link[0].get_data()
                name = raw.split(b"\0")[0].decode()
                crc = int.from_bytes(raw[(len(name) + 4) & ~3:][:4], "little")
                ok, text = name == dll + ".debug", "links " + name
                if ok and args.symbols:
                    dwarf_file = os.path.join(args.symbols, name)
                    if not os.path.isfile(dwarf_file):
                        ok, text = False, "%s missing from %s" % (name, args.symbols)
                    elif zlib.crc32(open(dwarf_file, "rb").read()) != crc:
                        ok, text = False, "%s does not match (CRC)" % name
                    else:
                        text = "in %s/%s" % (os.path.basename(args.symbols.rstrip("/")), name)
            self.row("symbols kept apart (debug link)", dll, ok, text)
        elif not stripped:
            dwarf_file = path

        # The guard and fortification of every compile unit of our sources.
        if args.release and not args.symbols:
            # A downloaded kit comes without its symbols: say so, pass nothing.
            skip = None if args.without_symbols else False
            self.row("stack guard in our code", dll, skip, "not checked: no --symbols")
            self.row("_FORTIFY_SOURCE=2 in our code", dll, skip, "not checked: no --symbols")
        else:
            ours = [u for u in dwarf_units(dwarf_file)
                    if re.match(rules["sources"], u[0]) and u[1].startswith("GNU C")]
            unguarded = [u[0] for u in ours if "-fstack-protector-strong" not in u[1].split()]
            unfortified = [u[0] for u in ours if "_FORTIFY_SOURCE 2" not in u[2]]
            # The guard is our own, whose seed loads nothing, not the
            # toolchain's libssp (x64 symbols have no leading underscore).
            symbols = open(dwarf_file, "rb").read()
            guard_ours = b"ky_seed_stack_guard" in symbols and b"stack smashing detected" not in data
            self.row("stack guard in our code", dll, bool(ours) and not unguarded and guard_ours,
                     "no compile units of ours found" if not ours else
                     "in all %d units, our guard linked" % len(ours)
                     if not unguarded and guard_ours else
                     "not our guard (libssp?)" if not unguarded else "unguarded: " + " ".join(unguarded))
            self.row("_FORTIFY_SOURCE=2 in our code", dll, bool(ours) and not unfortified,
                     "no compile units of ours found" if not ours else
                     "in all %d units" % len(ours) if not unfortified else
                     "missing in: " + " ".join(unfortified))

        # Exports against the .def file, imports against the allowlist.
        def_file = self.find_beside(path, dll[:-4] + ".def", args.defs)
        got = [(o, n) for o, n, _ in exports_of(pe)]
        want = exports_of_def(def_file) if def_file else None
        self.row("exports by name and ordinal = .def", dll, want is not None and got == want,
                 " ".join("%d %s" % p for p in got) if got == want else
                 "no .def found" if want is None else
                 "got %s, want %s" % (got, want))
        allowed = allowed_imports(dll)
        imports = imports_of(pe)
        extra = ["%s!%s" % (lib, f) for lib, fs in imports.items() for f in fs
                 if f not in allowed.get(lib.lower(), ())]
        self.row("imports within the allowlist", dll, not extra,
                 "%d functions from %d DLLs" % (sum(len(f) for f in imports.values()), len(imports))
                 if not extra else "not allowed: " + " ".join(extra))

        # VERSIONINFO against ky_version.h, with the vendor's real texts.
        header = self.find_beside(path, os.path.join("include", "ky_version.h"), None) or \
            args.version_header or os.path.join(TOP, "include", "ky_version.h")
        version, texts = version_of_header(header)
        fixed, product, strings = version_info_of(pe)
        problems = []
        if (fixed, product) != (version, version):
            problems.append("fixed %s/%s" % (fixed, product))
        for key in ("FileVersion", "ProductVersion"):
            if strings.get(key) != version:
                problems.append("%s %r" % (key, strings.get(key)))
        for key, macro in (("CompanyName", "KY_COMPANY_NAME"), ("ProductName", "KY_PRODUCT_NAME"),
                           ("LegalCopyright", "KY_COPYRIGHT")):
            if strings.get(key) != texts[macro]:
                problems.append("%s %r" % (key, strings.get(key)))
        if strings.get("OriginalFilename") != dll:
            problems.append("OriginalFilename %r" % strings.get("OriginalFilename"))
        placeholders = [k for k in VERSION_KEYS
                        if not strings.get(k) or re.search(r"^\s*\(|\((company|product|copyright)|TODO|placeholder",
                                                          strings[k], re.I)]
        if placeholders:
            problems.append("empty or placeholder: " + " ".join(placeholders))
        self.row("VERSIONINFO = ky_version.h, real texts", dll, not problems,
                 "%s, %s" % (version, strings.get("CompanyName")) if not problems else "; ".join(problems))

        # No path of a build machine, as ASCII or UTF-16. Outside a release
        # the debug information may name the compiler's headers, so only
        # what the loader maps is read there.
        scanned = data if stripped else pe.header + b"".join(
            s.get_data() for name, s in sections if not name.startswith(".debug"))
        forbidden = [p for p in args.forbid if p]
        found = sorted({run for run in printable_runs(scanned)
                        if ABSOLUTE_PATH.search(run) or any(p in run for p in forbidden)})
        self.row("no absolute build path in the file", dll, not found,
                 "none" if not found else "found: " + " | ".join(found)[:120])

        if args.epoch is not None:
            self.row("time stamp = last commit", dll, fh.TimeDateStamp == args.epoch,
                     "%d" % fh.TimeDateStamp + ("" if fh.TimeDateStamp == args.epoch else
                                                 ", want %d" % args.epoch))
        security = oh.DATA_DIRECTORY[4]
        if args.signed:
            self.row("Authenticode signature", dll, security.Size > 0,
                     "%d bytes" % security.Size if security.Size else "none")
        if args.release:
            size = len(data) - security.Size
            self.row("size, stripped and unsigned", dll, size <= rules["max_size"],
                     "%d bytes (limit %d)" % (size, rules["max_size"]))

    @staticmethod
    def find_beside(path, name, extra_dirs):
        for folder in [os.path.dirname(os.path.abspath(path))] + (extra_dirs or []):
            if os.path.isfile(os.path.join(folder, name)):
                return os.path.join(folder, name)
        return None

    def report(self, dlls):
        width = max(len(p) for p in self.order)
        cell = min(max([len(t) for r in self.rows.values() for _, t in r.values()] + [10]) + 7, 56)
        print(("%-*s  %s" % (width, "property", "".join("%-*s" % (cell, d) for d in dlls))).rstrip())
        failed = 0
        for prop in self.order:
            cells = []
            for dll in dlls:
                ok, text = self.rows[prop].get(dll, (None, "-"))
                failed += ok is False
                text = {True: "ok   ", False: "FAIL ", None: "skip "}[ok] + text
                cells.append("%-*s" % (cell, text if len(text) < cell - 1 else text[:cell - 4] + "..."))
            print(("%-*s  %s" % (width, prop, "".join(cells))).rstrip())
        results = [ok for r in self.rows.values() for ok, _ in r.values()]
        skipped = results.count(None)
        print("pe-audit: %s%s" % ("all %d checks passed" % results.count(True) if not failed
                                  else "%d checks FAILED" % failed,
                                  ", %d not checked" % skipped if skipped else ""))
        return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("dlls", nargs="+", metavar="DLL")
    parser.add_argument("--list", action="store_true", help="print exports and imports only")
    parser.add_argument("--release", action="store_true", help="the rules of a shipped DLL too")
    parser.add_argument("--symbols", help="folder of the <dll>.debug files")
    parser.add_argument("--epoch", type=int, help="the time stamp every DLL must carry")
    parser.add_argument("--signed", action="store_true", help="require an Authenticode signature")
    parser.add_argument("--without-symbols", action="store_true",
                        help="with --release and no --symbols: leave the guard rows unchecked")
    parser.add_argument("--defs", action="append", default=[],
                        help="a folder of .def files, when they are not beside the DLL")
    parser.add_argument("--version-header", help="ky_version.h when not in include/ beside the DLL")
    parser.add_argument("--forbid", action="append", default=[], help="a path that must not appear")
    args = parser.parse_args()

    if args.list:
        for path in args.dlls:
            pe = pefile.PE(path)
            for ordinal, name, rva in exports_of(pe):
                print("export %d %s %#x" % (ordinal, name or "-", rva))
            for lib, names in imports_of(pe).items():
                for name in names:
                    print("import %s %s" % (lib, name))
        return 0

    args.forbid += [p for p in (TOP, os.getcwd()) if len(p) > 4]
    audit = Audit(args)
    for path in args.dlls:
        audit.audit(path)
    return audit.report([os.path.basename(p) for p in args.dlls])


if __name__ == "__main__":
    sys.exit(main())
