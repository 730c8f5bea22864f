#!/usr/bin/python3
"""Audit of every PE of the kit (Tarvex.dll, Morbel.dll, their 64-bit
builds, kybridge32.exe, the tools, the example and the stand-ins) as a
security review reads them.

    pe-audit.py [--release] [--symbols DIR | --without-symbols] [--epoch N]
                [--signed --ca CERT [--timestamped --tsa-ca CERT]]
                [--defs DIR]... [--version-header FILE] [--forbid PATH]... PE...
    pe-audit.py --list PE
    pe-audit.py --doc-tables FILE [--update]

For each PE, one row per property (ROWS below, in order): the machine, the
PE header flags (NO_SEH or SafeSEH for x86, ASLR with relocations, high-
entropy ASLR for x64, DEP), the OS and subsystem versions between the first
Windows of its imports and the one it promises, no section both writable
and executable or writable and shared, TLS callbacks, load configuration
and delay imports within their allowlists, for our DLLs the stack guard
and _FORTIFY_SOURCE=2 as they took effect in every compile unit of our own
sources (the last option and the last define or undefine win, read from
the DWARF of the DLL, or of DIR/<dll>.debug for a stripped one) and guarded
code that calls the check, and the exports by name and ordinal against the
.def file; the imports against the allowlist, the VERSIONINFO against
ky_version.h, no absolute path of any form, Control Flow Guard (the flag,
the load configuration, the exports and every function whose address the
image stores among the call targets), the modules the PDB lists (no
libssp, the checked calls ours), the CodeView record with the PDB it
names, and a certificate table that holds the
signature alone. --signed verifies every Authenticode signature (nested
ones too) against the certificate CERT and requires SHA-256 digests
throughout, --timestamped every time stamp too. --release adds what a
shipped PE must also be: stripped, with a debug link to its symbols, and
within its size. The table goes to standard output, and the whole text of
each miss it cut short after it; any miss makes the exit status 1.

--list prints "export ORDINAL NAME RVA" and "import DLL FUNCTION" lines (an
import by ordinal as #N) and "codeview KEY PDB" (KEY: the GUID and age as a
symbol store names the PDB's folder), for tests and scripts that look at one
property closely.

--doc-tables checks that the tables of FILE (docs/RELEASE.md) between its
"<!-- pe-audit.py --doc-tables: NAME -->" lines are the ones written from
PES and IMPORT_GROUPS below (the oldest Windows of each PE, the import
allowlist); --update writes them in.

Uses Debian's python3-pefile (hence /usr/bin/python3), the MinGW nm and
objdump (MINGW_PREFIX, default i686-w64-mingw32-, and MINGW64_PREFIX,
default x86_64-w64-mingw32-) for the symbols and the DWARF,
llvm-dwarfdump-16 for the DWARF's macros (and its functions where lld
wrote no COFF symbols), llvm-pdbutil-16 for the PDBs, llvm-objdump-16
for the addresses x64 code takes, and osslsigncode; each runs with
LC_ALL=C, since its output is parsed.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import zlib

import pefile

# Windows as an image's OS and subsystem version name it. An import's first
# Windows is given from Windows 2000 on: a function that Windows 2000 or an
# older one already had is given as 2000.
W2000, XP, XP64, VISTA, WIN7 = (5, 0), (5, 1), (5, 2), (6, 0), (6, 1)
WINDOWS = {W2000: "Windows 2000", XP: "Windows XP", XP64: "Windows XP x64", VISTA: "Windows Vista",
           WIN7: "Windows 7"}
# The first Windows of a function that is not Windows': the card system's
# own libraries and ours.
NOT_WINDOWS = None


def since(version, names):
    """{function: the first Windows that has it} for the blank-separated
    names, one version for all."""
    return dict.fromkeys(names.split(), version)


def imports_from_outside(folder):
    """What Tarvex may import from the card system's libraries: every export
    their .def files in outside/ list, by name, or as "#N" where the .def
    binds it by ordinal alone (NONAME). The .def files are the one list."""
    table = {}
    for def_file in sorted(f for f in os.listdir(folder) if f.endswith(".def")):
        library, names = None, set()
        for line in open(os.path.join(folder, def_file), encoding="ascii"):
            words = line.split(";")[0].split()
            if not words or words[0] == "EXPORTS":
                continue
            if words[0] == "LIBRARY":
                library = words[1]
                continue
            ordinals = [w[1:] for w in words[1:] if re.fullmatch(r"@\d+", w)]
            names.add("#" + ordinals[0] if "NONAME" in words and ordinals
                      else re.sub(r"@\d+$", "", words[0]))
        if library is None or not names:
            sys.exit("pe-audit: %s names no LIBRARY or no export" % os.path.join(folder, def_file))
        table[library] = names
    if not table:
        sys.exit("pe-audit: no .def file in " + folder)
    return table


# Every function a PE of ours may import, in groups by who needs it: for
# each group, {DLL: {function: the first Windows that has it}}. "#N" is an
# import by ordinal. Each PE may import from the groups PES names for it, so
# a new import fails the audit until it is added here on purpose, with the
# first Windows that exports it (Microsoft's documentation gives it, as
# "Minimum supported client"); then `pe-audit.py --doc-tables
# docs/RELEASE.md --update` writes the release guide's tables anew.
IMPORT_GROUPS = {
    "crt": ("the MinGW C runtime of every module: start-up, TLS, pseudo-relocations, atexit", {
        "KERNEL32.dll": since(W2000, "DeleteCriticalSection EnterCriticalSection FreeLibrary GetLastError "
                                     "GetModuleHandleA GetModuleHandleW GetProcAddress InitializeCriticalSection "
                                     "LeaveCriticalSection LoadLibraryA Sleep TlsGetValue VirtualProtect "
                                     "VirtualQuery"),
        # __iob_func: msvcrt 7.0, the one of Windows XP (the x86-64 CRT's _iob).
        "msvcrt.dll": {**since(W2000, "_amsg_exit _initterm _iob _lock _unlock abort calloc free fwrite "
                                      "memcpy realloc strlen strncmp vfprintf"),
                       **since(XP, "__iob_func")},
    }),
    "program": ("the MinGW C runtime's start-up of a program (crt2.o, crt2u.o): arguments, "
                "environment, exit and signal handlers", {
        "KERNEL32.dll": since(W2000, "GetStartupInfoA GetStartupInfoW SetUnhandledExceptionFilter"),
        "msvcrt.dll": since(W2000, "__getmainargs __initenv __p__acmdln __p__commode __p__fmode "
                                   "__p__wcmdln __set_app_type __setusermatherr __wgetmainargs __winitenv "
                                   "_cexit _ismbblead _onexit exit fprintf malloc memcpy signal"),
    }),
    "mingwex": ("MinGW's own C99 printf and strtol family, their locale and multibyte conversions", {
        "KERNEL32.dll": since(W2000, "GetTimeZoneInformation IsDBCSLeadByteEx MultiByteToWideChar "
                                     "WideCharToMultiByte"),
        "msvcrt.dll": since(W2000, "__mb_cur_max _errno atoi fputc islower isspace isupper localeconv "
                                   "malloc memcpy memset setlocale strchr strerror wcslen"),
    }),
    "guard": ("the stack guard's seed and failure path (runtime/win32/stack_guard.c; "
              "RaiseFailFastException is looked up, not imported)", {
        "KERNEL32.dll": since(W2000, "GetCurrentProcess GetCurrentProcessId GetCurrentThreadId "
                                     "GetSystemTimeAsFileTime GetTickCount QueryPerformanceCounter "
                                     "TerminateProcess"),
    }),
    "tarvex": ("Tarvex: the data file (a regular file on disk, read shared and checked twice, "
               "unchanged until read, its stamp through its handle, and its change time through "
               "`NtQueryInformationFile`'s `FileBasicInformation`, which no documented call of XP "
               "gives), the trace lines (one "
               "`_write` a reply on standard output's descriptor), bounded formatting (`_vscprintf` allowed: "
               "MinGW looks it up at run time today), the boxes", {
        "KERNEL32.dll": since(W2000, "GetFileInformationByHandle GetFileType"),
        # _vscprintf: msvcrt 7.0, first in Windows XP.
        "msvcrt.dll": {**since(W2000, "__doserrno _errno _fileno _fsopen _get_osfhandle _vsnprintf _write "
                                      "fclose ferror fflush fgetc fread fsetpos malloc memchr memcmp memcpy "
                                      "memset rewind"),
                       **since(XP, "_vscprintf")},
        # NtQueryInformationFile (FileBasicInformation: the change time):
        # documented from Windows 2000 on.
        "ntdll.dll": since(W2000, "NtQueryInformationFile"),
        "USER32.dll": since(W2000, "MessageBoxA"),
    }),
    # Lumbra.dll, Reader.dll, SHA.dll: what outside/*.def lists.
    "card-system": ("Tarvex: the card system's own libraries (the stand-ins in the kit), as their .def "
                    "files in `outside/` list them", {
        library: since(NOT_WINDOWS, " ".join(sorted(names))) for library, names in imports_from_outside(
            os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "outside")).items()}),
    "morbel": ("Morbel: the serial port", {
        "KERNEL32.dll": since(W2000, "CloseHandle CreateFileA GetCommState GetCommTimeouts PurgeComm "
                                     "ReadFile SetCommState SetCommTimeouts WriteFile"),
    }),
    "bridge": ("Tarvex64 and Morbel64: kybridge32.exe started from their own folder (by its short "
               "name past MAX_PATH), suspended, with its pipes and the host's standard streams as the "
               "only handles it inherits (the handle list of a process attribute list: Vista), made "
               "inheritable one creation at a time (an SRW lock: Vista), checked to be 32-bit, in a "
               "job that ends it with its host; its answer read while it runs (the user32 functions "
               "of the wait that pumps are looked up at run time)", {
        "KERNEL32.dll": {**since(W2000, "AssignProcessToJobObject CloseHandle CreateJobObjectW CreatePipe "
                                        "CreateProcessW DuplicateHandle GetFileType GetModuleFileNameW "
                                        "GetProcessHeap GetShortPathNameW GetStdHandle HeapAlloc HeapFree "
                                        "PeekNamedPipe ReadFile ResumeThread SetHandleInformation "
                                        "SetInformationJobObject WaitForSingleObject WriteFile"),
                         # IsWow64Process: Windows XP SP2.
                         **since(XP, "GetModuleHandleExW IsWow64Process"),
                         **since(VISTA, "AcquireSRWLockExclusive DeleteProcThreadAttributeList "
                                        "InitializeProcThreadAttributeList ReleaseSRWLockExclusive "
                                        "UpdateProcThreadAttribute")},
        "msvcrt.dll": since(W2000, "memchr memcmp memcpy wcscat wcscpy wcslen wcsncmp wcsrchr"),
    }),
    "surrogate": ("kybridge32.exe: the request on its pipe, the 32-bit DLL loaded from its own folder", {
        "KERNEL32.dll": since(W2000, "CloseHandle GetModuleFileNameW GetProcessHeap GetStdHandle HeapAlloc "
                                     "HeapFree LoadLibraryExW ReadFile SetErrorMode WriteFile"),
        "msvcrt.dll": since(W2000, "memchr memcmp memcpy wcscpy wcsrchr"),
    }),
    "scan": ("morbel-scan.exe: the ports probed at once, one thread each, each timed", {
        "KERNEL32.dll": since(W2000, "CloseHandle CreateThread QueryPerformanceFrequency WaitForSingleObject"),
        "msvcrt.dll": since(W2000, "fflush fputs memmove strtol"),
        "Morbel.dll": since(NOT_WINDOWS, "fnMorbel"),
    }),
    "doctor": ("cardreader-doctor.exe: files read whole as data, folders, the system's KnownDLLs "
               "(the registry's list where the \\KnownDlls objects, looked up in ntdll, are not), "
               "COM ports, fonts, the console; each DLL load, probe and signature check in a child "
               "of its own: its own .exe by full path, suspended, in a job that ends it with the "
               "doctor, its two pipes the only handles it inherits (the handle list of Vista "
               "looked up at run time, else no other handle is inheritable), the child's faults "
               "seen by a vectored handler (XP) and no box shown for them", {
        "ADVAPI32.dll": since(W2000, "RegCloseKey RegEnumValueW RegOpenKeyExW"),
        "GDI32.dll": since(W2000, "CreateCompatibleDC DeleteDC EnumFontFamiliesExW"),
        "KERNEL32.dll": {**since(W2000, "AssignProcessToJobObject CloseHandle CreateFileW CreateJobObjectW "
                                        "CreatePipe CreateProcessW CreateThread GetACP GetConsoleMode "
                                        "GetCurrentDirectoryW GetEnvironmentVariableW GetExitCodeProcess "
                                        "GetFileAttributesW GetFileSizeEx GetFileType GetFullPathNameW "
                                        "GetModuleFileNameW GetProcessHeap GetStdHandle GetSystemDirectoryW "
                                        "GetWindowsDirectoryW HeapAlloc HeapFree LoadLibraryExW LoadLibraryW "
                                        "PeekNamedPipe QueryDosDeviceW ReadFile ResumeThread "
                                        "SetCurrentDirectoryW SetErrorMode SetHandleInformation "
                                        "SetInformationJobObject WaitForSingleObject WriteConsoleW WriteFile "
                                        "lstrcmpW lstrlenW"),
                         **since(XP, "AddVectoredExceptionHandler")},
        "msvcrt.dll": since(W2000, "_snwprintf _strdup _stricmp _wcsnicmp memchr memcmp qsort strcmp "
                                   "strrchr strtoul"),
    }),
    "example": ("example_host.exe: the DLLs loaded by name and by ordinal", {
        "KERNEL32.dll": since(W2000, "LoadLibraryA"),
    }),
    "lumbra": ("the Lumbra stand-in: one TCP connection to 127.0.0.1, its log file", {
        "WS2_32.dll": since(W2000, "WSACleanup WSAGetLastError WSASend WSAStartup __WSAFDIsSet closesocket "
                                   "connect htonl htons ioctlsocket recv select setsockopt socket"),
        "msvcrt.dll": since(W2000, "fclose fflush fopen getenv"),
    }),
    "reader": ("the Reader stand-in: the clock, the security module's RSA signature", {
        "bcrypt.dll": since(VISTA, "BCryptCloseAlgorithmProvider BCryptCreateHash BCryptDestroyHash "
                                   "BCryptDestroyKey BCryptFinishHash BCryptHashData BCryptImportKeyPair "
                                   "BCryptOpenAlgorithmProvider BCryptSignHash"),
        "KERNEL32.dll": since(W2000, "GetLocalTime"),
        "msvcrt.dll": since(W2000, "fflush getenv strtol strtoul"),
    }),
    "sha": ("the SHA stand-in: SHA-1", {
        "bcrypt.dll": since(VISTA, "BCryptCloseAlgorithmProvider BCryptCreateHash BCryptDestroyHash "
                                   "BCryptFinishHash BCryptHashData BCryptOpenAlgorithmProvider"),
    }),
}
# Every PE of the kit the audit knows, by file name: its machine, its kind
# (one of our DLLs, one of our programs, or a stand-in of the card system's
# libraries, which is not ours to sign), the oldest Windows that docs/RELEASE.md
# promises it loads on, and the import groups it may use. Our DLLs also
# name their sources (for the stack guard and fortification rows) and their
# size limit. A PE of the kit missing here stops the audit.
RUNTIME = ("crt", "mingwex", "guard")
PROGRAM = RUNTIME + ("program",)
PES = {
    "Tarvex.dll": {"machine": "i386", "kind": "dll", "windows": XP, "imports": RUNTIME + ("tarvex", "card-system"),
                   "max_size": 64 * 1024, "sources": r"^upload/"},
    "Morbel.dll": {"machine": "i386", "kind": "dll", "windows": XP, "imports": RUNTIME + ("morbel",),
                   "max_size": 24 * 1024, "sources": r"^detect/"},
    # The 64-bit hosts' DLLs are the bridge's code (bridge/), not Tarvex's or
    # Morbel's: each call starts kybridge32.exe through a pair of pipes. The
    # handle list that keeps every other handle of the host from it is
    # Vista's, and there is no x64 Windows older than XP x64 anyway.
    "Tarvex64.dll": {"machine": "amd64", "kind": "dll", "windows": VISTA, "imports": RUNTIME + ("bridge",),
                     "max_size": 64 * 1024, "sources": r"^bridge/"},
    "Morbel64.dll": {"machine": "amd64", "kind": "dll", "windows": VISTA, "imports": RUNTIME + ("bridge",),
                     "max_size": 64 * 1024, "sources": r"^bridge/"},
    "kybridge32.exe": {"machine": "i386", "kind": "program", "windows": XP, "imports": PROGRAM + ("surrogate",),
                       "version_info": True},
    "morbel-scan.exe": {"machine": "i386", "kind": "program", "windows": XP,
                        "imports": PROGRAM + ("scan",)},
    "cardreader-doctor.exe": {"machine": "i386", "kind": "program", "windows": XP,
                              "imports": PROGRAM + ("doctor",)},
    "example_host.exe": {"machine": "i386", "kind": "program", "windows": XP, "imports": PROGRAM + ("example",)},
    # The stand-ins compute their digests and signatures with bcrypt:
    # Windows Vista and later.
    "Lumbra.dll": {"machine": "i386", "kind": "standin", "windows": VISTA, "imports": RUNTIME + ("lumbra",),
                   "version_info": True},
    "Reader.dll": {"machine": "i386", "kind": "standin", "windows": VISTA, "imports": RUNTIME + ("reader",),
                   "version_info": True},
    "SHA.dll": {"machine": "i386", "kind": "standin", "windows": VISTA, "imports": RUNTIME + ("sha",),
                "version_info": True},
}
# (optional-header magic, file-header machine, the first Windows for it):
# x86-64 began with Windows XP x64, version 5.2.
MACHINES = {"i386": (0x10b, 0x14c, W2000), "amd64": (0x20b, 0x8664, XP64)}
# The TLS callbacks each DLL may have, by undecorated symbol name: the MinGW
# CRT's, which run its thread-local constructors and destructors.
TLS_CALLBACKS = {"__dyn_tls_init", "__dyn_tls_dtor"}
# The load-configuration fields that may be non-zero when a DLL has one:
# its size and what Control Flow Guard reads (the C runtime's, which
# tools/mingw-crt.sh builds with --enable-cfguard).
LOAD_CONFIG_FIELDS = {"Size", "GuardCFCheckFunctionPointer", "GuardCFDispatchFunctionPointer",
                      "GuardCFFunctionTable",
                      "GuardCFFunctionCount", "GuardFlags", "GuardAddressTakenIatEntryTable",
                      "GuardAddressTakenIatEntryCount", "GuardLongJumpTargetTable",
                      "GuardLongJumpTargetCount"}
# Functions a DLL may import with a delay: none; every import is bound at load.
DELAY_IMPORTS = {}
VERSION_KEYS = ("CompanyName", "FileDescription", "FileVersion", "InternalName",
                "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion")
TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The MinGW binutils that read each machine's images, and the variable that
# names others.
TOOL_PREFIXES = {"i386": ("MINGW_PREFIX", "i686-w64-mingw32-"), "amd64": ("MINGW64_PREFIX", "x86_64-w64-mingw32-")}
DWARFDUMP = "llvm-dwarfdump-16"
C_LOCALE = dict(os.environ, LC_ALL="C")


def tool_output(command):
    return subprocess.run(command, capture_output=True, text=True, check=True, env=C_LOCALE).stdout


def tool_prefix(machine):
    variable, default = TOOL_PREFIXES[machine]
    return os.environ.get(variable) or default


def allowed_imports(name):
    """{dll name in lower case: {function: the first Windows that has it}}
    of every import the PE may have."""
    allowed = {}
    for group in PES[name]["imports"]:
        for lib, functions in IMPORT_GROUPS[group][1].items():
            allowed.setdefault(lib.lower(), {}).update(functions)
    return allowed


def windows_name(version):
    return "%s (%d.%d)" % ((WINDOWS.get(version, "Windows"),) + version)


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


# The macros clang defines for the stack-protector option that took effect.
SSP_MACROS = {"__SSP__": "-fstack-protector", "__SSP_STRONG__": "-fstack-protector-strong",
              "__SSP_ALL__": "-fstack-protector-all"}


def dwarf_units(path, machine):
    """[(name, producer, fortify level or None, (low_pc, high_pc) or None,
    stack guard option or None)] of every compile unit. The level is
    _FORTIFY_SOURCE as the command line left it: its defines and undefines
    in order, the last one winning. The guard option is what clang's own
    macros before the first line say (__SSP_STRONG__ and the like, defined
    only for the option that won), for units whose producer does not list
    the options."""
    info = tool_output([tool_prefix(machine) + "objdump", "--dwarf=info", path])
    macro = tool_output([DWARFDUMP, "--debug-macro", path])
    fortify, guard = {}, {}
    offset = None
    for line in macro.splitlines():
        m = re.match(r"(0x[0-9a-f]+):$", line.strip())
        if m:
            offset = int(m.group(1), 0)
            fortify[offset], guard[offset] = None, "-fno-stack-protector"
        m = re.match(r"\s*DW_MAC(?:RO|INFO)_(define|undef)(?:_strp|_strx|_sup)? - lineno: ?0 macro: ?"
                     r"(\w+)(.*)$", line)
        if m and offset is not None:
            name, value = m.group(2), m.group(3).strip()
            if name == "_FORTIFY_SOURCE":
                fortify[offset] = (value or "1") if m.group(1) == "define" else None
            elif name in SSP_MACROS and m.group(1) == "define":
                guard[offset] = SSP_MACROS[name]
    units = []
    unit = None
    for line in info.splitlines():
        if "DW_TAG_compile_unit" in line:
            unit = {"name": "", "producer": "", "macros": None, "low_pc": None, "high_pc": None}
            units.append(unit)
        elif unit is not None and re.search(r"DW_AT_(name|producer|macros|macro_info|low_pc|high_pc)\s", line):
            key = re.search(r"DW_AT_(\w+)", line).group(1)
            value = re.sub(r"^.*?:\s*(\(indirect[^)]*\):\s*)?", "", line.split("DW_AT_" + key, 1)[1])
            key = "macros" if key == "macro_info" else key
            if key in ("macros", "low_pc", "high_pc"):
                unit[key] = int(value.split()[0], 0) if unit[key] is None else unit[key]
            elif not unit[key]:
                unit[key] = value.strip()
        elif line.startswith("  Compilation Unit"):
            unit = None
    result = []
    for u in units:
        pcs = None
        if u["low_pc"] is not None and u["high_pc"] is not None:
            # DWARF 4 and later give high_pc as the length from low_pc.
            high = u["high_pc"] if u["high_pc"] > u["low_pc"] else u["low_pc"] + u["high_pc"]
            pcs = (u["low_pc"], high)
        result.append((u["name"], u["producer"], fortify.get(u["macros"]), pcs, guard.get(u["macros"])))
    return result


def stack_protector_of(unit):
    """The stack-protector option that took effect in a unit: the last one
    its producer lists (GCC), or the one clang's macros name."""
    options = [o for o in unit[1].split() if re.fullmatch(r"-f(no-)?stack-protector(-\w+)?", o)]
    return options[-1] if options else unit[4] or "-fno-stack-protector"


def symbols_of(path, machine):
    """{undecorated name: address} of the COFF symbols (nm), or where lld
    wrote none (it writes a PDB instead), of the functions the DWARF
    describes."""
    symbols = {}
    listing = subprocess.run([tool_prefix(machine) + "nm", path], capture_output=True, text=True, env=C_LOCALE)
    for line in listing.stdout.splitlines():
        words = line.split()
        if len(words) == 3 and re.fullmatch(r"[0-9a-fA-F]+", words[0]):
            symbols.setdefault(undecorated(words[2], machine), int(words[0], 16))
    if symbols:
        return symbols
    name = low_pc = None
    for line in tool_output([DWARFDUMP, "--debug-info", path]).splitlines():
        if re.match(r"0x[0-9a-f]+: +DW_TAG_", line):
            name = low_pc = None
        m = re.match(r"\s+DW_AT_low_pc\s+\((0x[0-9a-f]+)\)", line)
        if m:
            low_pc = int(m.group(1), 16)
        # The name, the linkage name or the name of the abstract origin
        # (an inlined copy's): a C name, stdcall's @N left out.
        m = re.match(r'\s+DW_AT_(?:name|linkage_name|abstract_origin)\s+\((?:0x[0-9a-f]+ )?"([\w@]+)"\)',
                     line)
        if m and name is None:
            # clang names a stdcall function of i386 by its symbol,
            # _name@N: the C name without the underscore and the @N.
            name = m.group(1)[1:] if machine == "i386" and re.fullmatch(r"_\w+@\d+", m.group(1)) else m.group(1)
            name = re.sub(r"@\d+$", "", name)
        if name and low_pc:
            symbols.setdefault(name, low_pc)
    return symbols


def undecorated(name, machine):
    """A C name as written: without the leading underscore that the x86 ABI
    adds (x64 adds none) and without a stdcall @N."""
    if machine == "i386" and name.startswith("_"):
        name = name[1:]
    return re.sub(r"@\d+$", "", name)


def calls_to(pe, target):
    """Addresses of the direct calls (E8 rel32) to the address target in the
    executable sections."""
    base = pe.OPTIONAL_HEADER.ImageBase
    sites = []
    for section in pe.sections:
        if not section.Characteristics & 0x20000000:
            continue
        code = section.get_data()
        start = base + section.VirtualAddress
        for m in re.finditer(rb"\xe8", code):
            at = m.start()
            if at + 5 <= len(code):
                rel = int.from_bytes(code[at + 1:at + 5], "little", signed=True)
                if start + at + 5 + rel == target:
                    sites.append(start + at)
    return sites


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


# The load configuration as far as Control Flow Guard goes, by machine:
# the width of its pointers, the offsets of GuardCFCheckFunctionPointer,
# GuardCFFunctionTable, GuardCFFunctionCount and GuardFlags, and the least
# size that holds every guard field (through GuardLongJumpTargetCount).
LC_LAYOUTS = {"i386": (4, 72, 80, 84, 88, 120), "amd64": (8, 112, 128, 136, 144, 192)}
GUARD_CF_INSTRUMENTED, GUARD_CF_FUNCTION_TABLE_PRESENT = 0x100, 0x400
GUARD_CF_STRIDE_SHIFT = 28  # the extra bytes after each table entry
# The guard's no-op check (ret) and x64's no-op dispatch (jmp *%rax), where
# the pointers start: the C runtime's __guard_check_icall_dummy and
# __guard_dispatch_icall_dummy.
NOOP_CHECK, NOOP_DISPATCH = b"\xc3", b"\xff\xe0"
DLLCHAR_GUARD_CF = 0x4000
DEBUG_TYPE_CODEVIEW = 2
PDBUTIL = "llvm-pdbutil-16"


def u32(blob, offset, width=4):
    return int.from_bytes(blob[offset:offset + width], "little")


def load_config_of(pe):
    """The load configuration's bytes, or None when the image has none or
    its directory entry points outside the image."""
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[10]
    if not entry.VirtualAddress or not entry.Size:
        return None
    try:
        blob = pe.get_data(entry.VirtualAddress, entry.Size)
    except pefile.PEFormatError:
        return None
    return blob if len(blob) == entry.Size else None


def guard_table_of(pe, config, machine):
    """The RVAs of Control Flow Guard's table of valid call targets."""
    width, _, table_at, count_at, flags_at, _ = LC_LAYOUTS[machine]
    base = pe.OPTIONAL_HEADER.ImageBase
    table, count = u32(config, table_at, width), u32(config, count_at, width)
    stride = 4 + (u32(config, flags_at) >> GUARD_CF_STRIDE_SHIFT)
    if not table or not count or table < base:
        return []
    try:
        raw = pe.get_data(table - base, count * stride)
    except pefile.PEFormatError:
        return []
    return [u32(raw, i) for i in range(0, len(raw) - 3, stride)]


SCN_MEM_EXECUTE = 0x20000000
# The pointers through which guarded code checks or makes its indirect
# calls: a loader that enforces the guard overwrites them, and what they
# point to before (the C runtime's stand-ins) is no call target.
GUARD_POINTERS = {"__guard_check_icall_fptr", "__guard_dispatch_icall_fptr"}
IMAGE_REL_BASED_HIGHLOW, IMAGE_REL_BASED_DIR64 = 3, 10
OBJDUMP = "llvm-objdump-16"


def code_ranges(pe):
    """[(start, end)] RVAs of the executable sections as mapped."""
    return [(s.VirtualAddress, s.VirtualAddress + s.Misc_VirtualSize) for s in pe.sections
            if s.Characteristics & SCN_MEM_EXECUTE]


def tls_callbacks(pe, width):
    """The VAs of the TLS directory's callbacks, up to its terminating zero
    (at most 64). Raises AttributeError or pefile.PEFormatError when the
    directory is unreadable."""
    rva = pe.DIRECTORY_ENTRY_TLS.struct.AddressOfCallBacks - pe.OPTIONAL_HEADER.ImageBase
    callbacks = []
    while len(callbacks) < 64:
        va = int.from_bytes(pe.get_data(rva + width * len(callbacks), width), "little")
        if not va:
            break
        callbacks.append(va)
    return callbacks


def fde_starts(sections):
    """RVAs of the initial-location field of every FDE in .eh_frame. The
    unwinder reads such a field as the first byte of the code the FDE
    describes and never calls it; the CIEs' personality routines are left
    among the stored addresses."""
    fields = set()
    for name, section in sections:
        # Without a COFF string table the name is cut to its first 8 bytes.
        if name not in (".eh_frame", ".eh_fram"):
            continue
        data = section.get_data()[:section.Misc_VirtualSize]
        at = 0
        while at + 8 <= len(data):
            length = u32(data, at)
            if length == 0 or length == 0xFFFFFFFF:  # the end, or a 64-bit length GCC never writes
                break
            if u32(data, at + 4):  # a CIE pointer: an FDE
                fields.add(section.VirtualAddress + at + 8)
            at += 4 + length
    return fields


def stored_code_addresses(image, guard_pointers=()):
    """{RVA: (where it is stored, the lea's own RVA or None)} of every
    address into an executable section
    that the image holds, wherever a call through a pointer may take it
    from: the targets of the base relocations of every section (the CRT's
    init and term tables, vtables, function pointers in data, absolute
    addresses in 32-bit code), the TLS callbacks, the entry point, and for
    x64 the RIP-relative lea instructions (x64 code takes an address without
    a base relocation). Left out: the FDEs' code ranges in .eh_frame, and the
    load configuration's check and dispatch pointers, which a loader that
    enforces the guard overwrites (those the load configuration names, and
    guard_pointers, their RVAs by their symbols)."""
    pe, width = image.pe, 8 if image.machine == "amd64" else 4
    base = pe.OPTIONAL_HEADER.ImageBase
    code = code_ranges(pe)

    def in_code(rva):
        return any(start <= rva < end for start, end in code)
    skipped = fde_starts(image.sections) | set(guard_pointers)
    config = load_config_of(pe)
    if config is not None and len(config) >= LC_LAYOUTS[image.machine][-1]:
        check_at = LC_LAYOUTS[image.machine][1]
        for field in (check_at, check_at + width):
            if u32(config, field, width) > base:
                skipped.add(u32(config, field, width) - base)
    names = {section.VirtualAddress: name for name, section in image.sections}
    stored = {}
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        for entry in block.entries:
            if entry.type not in (IMAGE_REL_BASED_HIGHLOW, IMAGE_REL_BASED_DIR64) or entry.rva in skipped:
                continue
            size = 8 if entry.type == IMAGE_REL_BASED_DIR64 else 4
            target = int.from_bytes(pe.get_data(entry.rva, size), "little") - base
            if in_code(target):
                home = max((a for a in names if a <= entry.rva), default=None)
                stored.setdefault(target, ("in " + names.get(home, "?"), None))
    if pe.OPTIONAL_HEADER.DATA_DIRECTORY[9].Size:
        for va in tls_callbacks(pe, width):
            stored.setdefault(va - base, ("TLS callback", None))
    stored.setdefault(pe.OPTIONAL_HEADER.AddressOfEntryPoint, ("entry point", None))
    if image.machine == "amd64":
        listing = tool_output([OBJDUMP, "-d", "--no-show-raw-insn", image.path])
        for m in re.finditer(r"^\s*([0-9a-f]+):\s+lea[wlq]?\s[^#\n]*\(%rip\)[^#\n]*#\s*0x([0-9a-f]+)(?: <[^>\n]*>)?$",
                             listing, re.M):
            target = int(m.group(2), 16) - base
            if in_code(target):
                stored.setdefault(target, ("lea", int(m.group(1), 16) - base))
    return stored


def dwarf_functions(path, base):
    """[(start RVA, end RVA, name)] of every function with code that the
    DWARF describes (a subprogram's pc range, or its first range)."""
    functions = []
    die = None

    def flush():
        if die and die["tag"] == "DW_TAG_subprogram" and die["ranges"]:
            for i, (low, high) in enumerate(die["ranges"]):
                functions.append((low - base, high - base, die["name"] if i == 0 else None))
    for line in tool_output([DWARFDUMP, "--debug-info", path]).splitlines():
        m = re.match(r"0x[0-9a-f]+:\s+(DW_TAG_\w+)", line)
        if m:
            flush()
            die = {"tag": m.group(1), "ranges": [], "name": "?", "low": None}
            continue
        if die is None:
            continue
        m = re.match(r"\s+DW_AT_(low_pc|high_pc)\s+\((0x[0-9a-f]+)\)", line)
        if m and m.group(1) == "low_pc":
            die["low"] = int(m.group(2), 16)
        elif m and die["low"]:
            die["ranges"].append((die["low"], int(m.group(2), 16)))
        m = re.match(r"\s+(?:DW_AT_ranges\s+\(0x[0-9a-f]+)?\s*\[(0x[0-9a-f]+), (0x[0-9a-f]+)\)", line)
        if m and die["tag"] == "DW_TAG_subprogram" and int(m.group(1), 16):
            die["ranges"].append((int(m.group(1), 16), int(m.group(2), 16)))
        m = re.match(r'\s+DW_AT_(?:linkage_name|name|specification|abstract_origin)\s+\((?:0x[0-9a-f]+ )?"(.*)"\)',
                     line)
        if m and die["name"] == "?":
            die["name"] = m.group(1)
    flush()
    return functions


def pdb_symbols(pdb, pe):
    """[(kind, start RVA, end RVA or None, name)] of the PDB's procedures
    (S_GPROC32, S_LPROC32: with their code size) and public symbols
    (S_PUB32)."""
    listing = tool_output([PDBUTIL, "dump", "--symbols", "--publics", pdb])
    symbols = []
    kind = name = None
    for line in listing.splitlines():
        m = re.match(r"\s+\d+ \| (S_[GL]PROC32\w*|S_PUB32) \[size = \d+\] `(.*)`$", line)
        if m:
            kind, name = m.groups()
            continue
        m = re.search(r"addr = (\d+):(\d+)(?:, code size = (\d+))?", line)
        if m and name is not None:
            section, offset = int(m.group(1)), int(m.group(2))
            if 1 <= section <= len(pe.sections):
                start = pe.sections[section - 1].VirtualAddress + offset
                symbols.append((kind, start, start + int(m.group(3)) if m.group(3) else None, name))
            name = None
    return symbols


def pdb_functions(symbols, pe):
    """[(start RVA, end RVA or None, name)] of the procedures among the PDB's
    symbols and of its public symbols in executable sections (the code
    without debug information of its own: import thunks, assembly)."""
    code = code_ranges(pe)
    return [(start, end, name) for kind, start, end, name in symbols
            if kind != "S_PUB32" or any(a <= start < b for a, b in code)]


def pdb_modules(pdb):
    """[(module, the archive or object file it came from)] as the PDB lists
    them."""
    listing = tool_output([PDBUTIL, "dump", "--modules", pdb])
    return re.findall(r"^Mod \d+ \| `(.*)`:\s*\nObj: `(.*)`:", listing, re.M)


def codeview_of(pe):
    """(GUID as a symbol store writes it, age, PDB name) of the image's RSDS
    record, or a text saying why there is none."""
    records = [e for e in getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])
               if e.struct.Type == DEBUG_TYPE_CODEVIEW]
    if len(records) != 1:
        return "%d CodeView records" % len(records)
    try:
        raw = pe.get_data(records[0].struct.AddressOfRawData, records[0].struct.SizeOfData)
    except pefile.PEFormatError:
        return "the CodeView record lies outside the image"
    if len(raw) < 25 or raw[:4] != b"RSDS" or b"\0" not in raw[24:]:
        return "the CodeView record is no RSDS record"
    guid = "%08X%04X%04X%s" % (u32(raw, 4), int.from_bytes(raw[8:10], "little"),
                               int.from_bytes(raw[10:12], "little"), raw[12:20].hex().upper())
    return guid, u32(raw, 20), raw[24:raw.index(b"\0", 24)].decode("ascii", "replace")


def pdb_identity(path):
    """(GUID, age) that a PDB file says it is, as llvm-pdbutil reads them."""
    result = subprocess.run([PDBUTIL, "dump", "--summary", path], capture_output=True, text=True,
                            env=dict(os.environ, LC_ALL="C"))
    guid = re.search(r"^\s*GUID: \{([0-9A-F-]+)\}$", result.stdout, re.M)
    age = re.search(r"^\s*Age: (\d+)$", result.stdout, re.M)
    if result.returncode or not guid or not age:
        return None
    return guid.group(1).replace("-", ""), int(age.group(1))


# An absolute path of any form, at any position in a text: a file: URL, a
# UNC name, or a drive letter with either slash or a rooted POSIX path of
# two names or more (one name alone is a Windows switch such as "/?") that
# starts a word: first in the text, after a character no name holds (a
# blank, a quote, '=', ':', '(', ','), or glued to an option's letters
# (-I/home/u/src, -LC:\lib). A slash after a name character or another
# slash is inside a relative path or a URL (upload/binding/, https://).
PATH_END = r"[^\s\"'<>|*?)]*"
FILE_URL = re.compile(r"file:/" + PATH_END, re.I)
UNC_PATH = re.compile(r"\\\\[\w.$-]+\\" + PATH_END)
WORD_PATHS = (re.compile(r"[A-Za-z]:[\\/][\w$.-]" + PATH_END),
              re.compile(r"/[\w.+-]+/[\w.+-]" + PATH_END))
NAME_CHARACTERS = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.+-/\\")
GLUED_OPTION = re.compile(r"(?:^|[^\w.+/\\-])--?[A-Za-z][\w-]*$")
# The absolute paths a PE may hold, each a prefix with the reason.
PATH_ALLOWLIST = {
    "\\\\.\\": "the Win32 device namespace, in which Morbel opens COM10 and above",
    "C:\\Clinic\\Host": "cardreader-doctor's example of a short folder, in its advice on a path too long",
}


def starts_a_word(text, at):
    return at == 0 or text[at - 1] not in NAME_CHARACTERS or GLUED_OPTION.search(text, 0, at) is not None


def absolute_paths(text):
    spans = [m.span() for pattern in (FILE_URL, UNC_PATH) for m in pattern.finditer(text)]
    for pattern in WORD_PATHS:
        at = 0
        while True:
            m = pattern.search(text, at)
            if not m:
                break
            if starts_a_word(text, m.start()) and not any(s <= m.start() < e for s, e in spans):
                spans.append(m.span())
                at = m.end()
            else:
                at = m.start() + 1
    return [text[s:e] for s, e in sorted(spans)
            if not any(text[s:e].startswith(p) for p in PATH_ALLOWLIST)]


# What the path rule reads of an image: its strings, not its code or its
# binary tables. Code, relocations, unwind tables, the debug directory with
# its CodeView GUID and the debug link's CRC change with every build, and
# their bytes take the form of a path now and then ('"/L', ' /iKUk'); a
# string that a build could leave a path in is in the data.
BINARY_SECTIONS = {".reloc", ".pdata", ".xdata"}
SECTION_CODE, SECTION_READ, SECTION_WRITE = 0x20000000, 0x40000000, 0x80000000
DOS_STUB = 0x40  # the DOS header's size; the stub runs to e_lfanew


def path_texts(image):
    """The printable runs (ASCII and UTF-16LE) that the path rule reads:
    every section that holds no code and is none of BINARY_SECTIONS, with
    the debug directory and its records blanked and of the debug link its
    name alone; the DOS stub; and in a stripped image whatever follows the
    sections up to the certificate table. Outside a release the debug
    sections are left out, since their DWARF may name the compiler's
    headers."""
    pe, data = image.pe, image.data
    blanks = []
    debug = pe.OPTIONAL_HEADER.DATA_DIRECTORY[6]
    if debug.Size:
        start = pe.get_offset_from_rva(debug.VirtualAddress)
        blanks.append((start, start + debug.Size))
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        blanks.append((entry.struct.PointerToRawData, entry.struct.PointerToRawData + entry.struct.SizeOfData))
    chunks = [data[DOS_STUB:pe.DOS_HEADER.e_lfanew]]
    end = 0
    for name, section in image.sections:
        start, size = section.PointerToRawData, section.SizeOfRawData
        end = max(end, start + size)
        if section.Characteristics & SECTION_CODE or name in BINARY_SECTIONS or name.startswith(".debug"):
            continue
        chunk = bytearray(data[start:start + size])
        if name == ".gnu_debuglink" and b"\0" in chunk:
            chunk = chunk[:chunk.index(b"\0")]
        for blank_start, blank_end in blanks:
            low, high = max(blank_start, start) - start, min(blank_end, start + size) - start
            if low < high:
                chunk[low:high] = bytes(high - low)
        chunks.append(bytes(chunk))
    if image.stripped:
        security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
        chunks.append(data[end:security.VirtualAddress if security.Size else len(data)])
    return [run for chunk in chunks for run in printable_runs(chunk)]


# The certificate table (the security directory, whose address is a file
# offset): WIN_CERTIFICATE entries of dwLength, wRevision and
# wCertificateType, then the certificate, each starting at an 8-byte
# boundary. Authenticode is one entry of revision 2.0 holding PKCS#7
# SignedData; Windows reads the first entry alone, and further signatures
# are nested inside it (an unsigned attribute of its signer).
WIN_CERT_HEADER, WIN_CERT_ALIGNMENT = 8, 8
WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0200, 0x0002
OID_NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
# Digest algorithms by object identifier; a signature of ours is SHA-256
# throughout (tools/kit-sign.sh), and its time stamp too.
OID_SHA256 = "2.16.840.1.101.3.4.2.1"
DIGEST_OIDS = {
    "1.2.840.113549.2.2": "MD2", "1.2.840.113549.2.4": "MD4", "1.2.840.113549.2.5": "MD5",
    "1.3.14.3.2.26": "SHA1", "2.16.840.1.101.3.4.2.4": "SHA224", OID_SHA256: "SHA256",
    "2.16.840.1.101.3.4.2.2": "SHA384", "2.16.840.1.101.3.4.2.3": "SHA512",
    "2.16.840.1.101.3.4.2.5": "SHA512-224", "2.16.840.1.101.3.4.2.6": "SHA512-256",
    "2.16.840.1.101.3.4.2.7": "SHA3-224", "2.16.840.1.101.3.4.2.8": "SHA3-256",
    "2.16.840.1.101.3.4.2.9": "SHA3-384", "2.16.840.1.101.3.4.2.10": "SHA3-512",
}
DER_SEQUENCE, DER_SET, DER_OID, DER_OCTET_STRING = 0x30, 0x31, 0x06, 0x04
DER_DEPTH = 64  # deeper than any signature nests


def der_item(blob, at, end):
    """(tag, value start, value end) of the DER item at blob[at], which must
    end by end; ValueError where there is none."""
    if end - at < 2 or blob[at] & 0x1F == 0x1F:
        raise ValueError("no DER item at %d" % at)
    tag, length, header = blob[at], blob[at + 1], 2
    if length & 0x80:
        count = length & 0x7F
        if not 1 <= count <= 4 or end - at < 2 + count:
            raise ValueError("a DER length of %d bytes at %d" % (count, at))
        length = int.from_bytes(blob[at + 2:at + 2 + count], "big")
        header += count
    if at + header + length > end:
        raise ValueError("a DER item at %d runs past its end" % at)
    return tag, at + header, at + header + length


def der_items(blob, start, end):
    """[(tag, value start, value end)] of the DER items that fill
    blob[start:end] exactly; ValueError where they do not."""
    items = []
    at = start
    while at < end:
        items.append(der_item(blob, at, end))
        at = items[-1][2]
    return items


def der_oid(value):
    numbers, word = [], 0
    for byte in value:
        word = word << 7 | byte & 0x7F
        if not byte & 0x80:
            numbers.append(word)
            word = 0
    if not numbers:
        return ""
    first = min(numbers[0] // 40, 2)
    return ".".join(str(n) for n in [first, numbers[0] - 40 * first] + numbers[1:])


def der_tree(blob, start, end, depth=0):
    """The DER items that fill blob[start:end] exactly, as [(tag, value
    start, value end, children)]: the children of a constructed item, or of
    an OCTET STRING that holds DER whole (a time stamp's TSTInfo), else
    None. ValueError where the bytes are no DER."""
    if depth > DER_DEPTH:
        raise ValueError("DER nested deeper than %d" % DER_DEPTH)
    nodes = []
    for tag, value_start, value_end in der_items(blob, start, end):
        children = None
        if tag & 0x20:
            children = der_tree(blob, value_start, value_end, depth + 1)
        elif tag == DER_OCTET_STRING and value_end > value_start:
            try:
                children = der_tree(blob, value_start, value_end, depth + 1)
            except ValueError:
                pass
        nodes.append((tag, value_start, value_end, children))
    return nodes


def der_nodes(tree):
    """Every item of a der_tree, depth first."""
    for node in tree:
        yield node
        yield from der_nodes(node[3] or [])


def signature_facts(blob):
    """(the number of signatures, the digest algorithms named anywhere in
    them) of a PKCS#7 SignedData: the signature itself and those nested in
    it, each a ContentInfo in the SET of an unsigned attribute
    1.3.6.1.4.1.311.2.4.1. ValueError where the bytes are no DER."""
    nodes = list(der_nodes(der_tree(blob, 0, len(blob))))
    oids = [der_oid(blob[s:e]) for tag, s, e, _ in nodes if tag == DER_OID]
    nested = 0
    for tag, _, _, children in nodes:
        # Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, values SET }
        if tag == DER_SEQUENCE and children and len(children) == 2 and children[0][0] == DER_OID and \
                der_oid(blob[children[0][1]:children[0][2]]) == OID_NESTED_SIGNATURE and \
                children[1][0] == DER_SET:
            nested += len(children[1][3] or [])
    return 1 + nested, {DIGEST_OIDS[o] for o in oids if o in DIGEST_OIDS}


def certificate_table(image):
    """(the PKCS#7 SignedData of the table's one Authenticode entry or None,
    what is wrong with the table: [] when it holds that entry and its
    padding to 8 bytes alone, at the end of the file)."""
    security = image.pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
    start, size = security.VirtualAddress, security.Size
    if start % WIN_CERT_ALIGNMENT:
        return None, ["starts at %d, off an 8-byte boundary" % start]
    if start + size > len(image.data):
        return None, ["runs %d bytes past the end of the file" % (start + size - len(image.data))]
    problems = []
    if start + size < len(image.data):
        problems.append("%d bytes after it" % (len(image.data) - start - size))
    table = image.data[start:start + size]
    if size < WIN_CERT_HEADER:
        return None, problems + ["%d bytes, no entry" % size]
    length = u32(table, 0)
    revision, kind = int.from_bytes(table[4:6], "little"), int.from_bytes(table[6:8], "little")
    if (revision, kind) != (WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA):
        return None, problems + ["an entry of revision %#x, type %d" % (revision, kind)]
    if not WIN_CERT_HEADER < length <= size:
        return None, problems + ["an entry of %d bytes in a table of %d" % (length, size)]
    try:
        tag, _, signed_end = der_item(table, WIN_CERT_HEADER, length)
    except ValueError:
        tag = None
    if tag != DER_SEQUENCE:
        return None, problems + ["no PKCS#7 SignedData in its entry"]
    rest = table[signed_end:]
    if len(rest) >= WIN_CERT_ALIGNMENT or rest.strip(b"\0"):
        problems.append("%d bytes beside the signature (%s)" % (
            len(rest), "zeros" if not rest.strip(b"\0") else "%r" % rest.strip(b"\0")[:24]))
    return table[WIN_CERT_HEADER:signed_end], problems


def signature_as_windows_reads_it(image, folder):
    """The path of the image, or where its certificate table holds more
    than the signature and its padding, of a copy in FOLDER whose table
    holds the signature alone: Windows reads the first entry's SignedData
    and lets the rest be (unless told to check the padding), so the
    signature rows judge that, and the table row the rest. The table lies
    outside the signed digest, so the copy verifies where the image does."""
    blob, problems = certificate_table(image)
    if not problems or blob is None:
        return image.path
    security = image.pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
    start = security.VirtualAddress
    entry = WIN_CERT_HEADER + len(blob)
    entry += -entry % WIN_CERT_ALIGNMENT
    table = (entry.to_bytes(4, "little") + WIN_CERT_REVISION_2_0.to_bytes(2, "little") +
             WIN_CERT_TYPE_PKCS_SIGNED_DATA.to_bytes(2, "little") + blob).ljust(entry, b"\0")
    data = bytearray(image.data[:start] + table + image.data[start + security.Size:])
    size_at = security.get_file_offset() + 4
    data[size_at:size_at + 4] = entry.to_bytes(4, "little")
    path = os.path.join(folder, image.name)
    open(path, "wb").write(bytes(data))
    return path


def section_name(section):
    return section.Name.rstrip(b"\0").decode(errors="replace")


class Image:
    """One PE as the rows read it."""

    def __init__(self, path, args):
        self.path = path
        self.name = os.path.basename(path)
        self.rules = PES[self.name]
        self.data = open(path, "rb").read()
        self.pe = pefile.PE(data=self.data)
        self.machine = self.rules["machine"]
        self.sections = section_names(self.pe, self.data)
        debug_sections = [name for name, _ in self.sections if name.startswith(".debug")]
        self.stripped = not debug_sections and self.pe.FILE_HEADER.NumberOfSymbols == 0
        self.debug_sections = debug_sections
        # Where the DWARF and the symbols are: the DLL itself, or the debug
        # file its debug link names (set by the debug-link row).
        self.symbol_file = None if self.stripped else path
        self._symbols = None

    def symbols(self):
        if self.symbol_file is None:
            return {}
        if self._symbols is None:
            self._symbols = symbols_of(self.symbol_file, self.machine)
        return self._symbols


class Audit:
    def __init__(self, args):
        self.args = args
        self.rows = {}  # property -> {dll: (ok, text)}
        self.order = []

    def row(self, prop, dll, ok, text):
        if prop not in self.rows:
            self.rows[prop] = {}
            self.order.append(prop)
            # In the order of ROWS, whichever PE first had the row.
            titles = [title for title, _, _ in ROWS]
            self.order.sort(key=lambda p: titles.index(p) if p in titles else len(titles))
        self.rows[prop][dll] = (ok, text)

    def audit(self, path):
        dll = os.path.basename(path)
        if dll not in PES:
            sys.exit("pe-audit: %s is none of the PEs it knows (PES in %s): %s"
                     % (dll, os.path.abspath(__file__), ", ".join(PES)))
        image = Image(path, self.args)
        for title, check, applies in ROWS:
            if applies(image, self.args):
                ok, text = check(self, image)
                self.row(title, dll, ok, text)

    # ---- the header

    def check_machine(self, image):
        magic, machine, _ = MACHINES[image.machine]
        oh, fh = image.pe.OPTIONAL_HEADER, image.pe.FILE_HEADER
        ok = oh.Magic == magic and fh.Machine == machine
        return ok, "yes" if ok else "magic %#x machine %#x" % (oh.Magic, fh.Machine)

    def check_seh(self, image):
        seh_table = 0
        if hasattr(image.pe, "DIRECTORY_ENTRY_LOAD_CONFIG"):
            seh_table = getattr(image.pe.DIRECTORY_ENTRY_LOAD_CONFIG.struct, "SEHandlerCount", 0)
        no_seh = bool(image.pe.OPTIONAL_HEADER.DllCharacteristics & 0x0400)
        return no_seh or seh_table > 0, ("NO_SEH" if no_seh else "SafeSEH, %d handlers" % seh_table
                                         if seh_table else "neither")

    def check_aslr(self, image):
        oh, fh = image.pe.OPTIONAL_HEADER, image.pe.FILE_HEADER
        relocs = oh.DATA_DIRECTORY[5].Size
        aslr = bool(oh.DllCharacteristics & 0x0040) and relocs > 0 and not fh.Characteristics & 0x0001
        return aslr, ("yes, %d bytes of relocations" % relocs if aslr else
                      "DYNAMIC_BASE %s, relocations %d bytes" % (bool(oh.DllCharacteristics & 0x0040), relocs))

    def check_high_entropy(self, image):
        ok = bool(image.pe.OPTIONAL_HEADER.DllCharacteristics & 0x0020)
        return ok, "yes" if ok else "no"

    def check_dep(self, image):
        ok = bool(image.pe.OPTIONAL_HEADER.DllCharacteristics & 0x0100)
        return ok, "yes" if ok else "no"

    def check_versions(self, image):
        """The OS and subsystem versions are the oldest Windows the PE loads
        on: at least the first Windows that has every import (an older one
        would refuse it only when it binds them) and at most the one
        docs/RELEASE.md promises (a loader refuses an image that asks for a
        later Windows than its own). Imports outside the allowlist are the
        imports row's."""
        oh = image.pe.OPTIONAL_HEADER
        declared = {"OS": (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion),
                    "subsystem": (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion)}
        promise = image.rules["windows"]
        allowed = allowed_imports(image.name)
        firsts = {"%s!%s" % (lib, f): allowed[lib.lower()][f] for lib, fs in imports_of(image.pe).items()
                  for f in fs if allowed.get(lib.lower(), {}).get(f, NOT_WINDOWS) is not NOT_WINDOWS}
        need = max([MACHINES[image.machine][2]] + list(firsts.values()))
        needed_by = sorted(f for f, v in firsts.items() if v == need) or [image.machine]
        problems = []
        for field, version in declared.items():
            if version < need:
                problems.append("%s %d.%d below %s, which %s needs" % (
                    (field,) + version + (windows_name(need), " ".join(needed_by))))
            elif version > promise:
                problems.append("%s %d.%d above %s, the promise" % ((field,) + version + (windows_name(promise),)))
        return not problems, ("; ".join(problems) if problems else
                              "OS %d.%d, subsystem %d.%d (needs %d.%d, promised %d.%d)"
                              % (declared["OS"] + declared["subsystem"] + need + promise))

    def check_wx(self, image):
        wx = [name for name, s in image.sections
              if s.Characteristics & 0x20000000 and s.Characteristics & 0x80000000]
        return not wx, "none" if not wx else "W+X: " + " ".join(wx)

    def check_shared(self, image):
        # A writable section shared between processes lets one process
        # change what another runs with.
        shared = [name for name, s in image.sections
                  if s.Characteristics & 0x10000000 and s.Characteristics & 0x80000000]
        return not shared, "none" if not shared else "shared and writable: " + " ".join(shared)

    # ---- what runs or binds before or beside the exports

    def check_tls(self, image):
        pe = image.pe
        if not pe.OPTIONAL_HEADER.DATA_DIRECTORY[9].Size:
            return True, "no TLS directory"
        width = 8 if image.machine == "amd64" else 4
        base = pe.OPTIONAL_HEADER.ImageBase
        try:
            callbacks = tls_callbacks(pe, width)
        except (AttributeError, pefile.PEFormatError) as error:
            return False, "unreadable TLS directory (%s)" % error
        exports = {base + rva: name for _, name, rva in exports_of(pe)}
        by_address = {a: n for n, a in image.symbols().items()}
        names = []
        bad = []
        for va in callbacks:
            name = exports.get(va) or by_address.get(va)
            names.append(name or "%#x" % va)
            if va in exports or (name not in TLS_CALLBACKS if by_address else False):
                bad.append(name or "%#x" % va)
        if not by_address and callbacks and len(callbacks) > len(TLS_CALLBACKS):
            bad.append("%d callbacks" % len(callbacks))
        return not bad, ("%d callbacks: %s" % (len(callbacks), " ".join(names)) if not bad else
                         "not allowed: " + " ".join(bad))

    def check_load_config(self, image):
        pe = image.pe
        directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[10]
        if not directory.Size:
            return True, "none"
        config = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
        if config is None:
            return False, "unreadable, %d bytes" % directory.Size
        struct = config.struct
        size = struct.Size
        fields = [k for k in struct.__keys__ for k in k]
        present = [f for f in fields
                   if struct.get_field_relative_offset(f) < size and getattr(struct, f, 0)]
        extra = [f for f in present if f not in LOAD_CONFIG_FIELDS]
        return not extra, ("%d bytes: %s" % (size, " ".join(present)) if not extra else
                           "not allowed: " + " ".join(extra))

    def check_delay_imports(self, image):
        pe = image.pe
        if not pe.OPTIONAL_HEADER.DATA_DIRECTORY[13].Size:
            return True, "none"
        listed = []
        for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
            lib = entry.dll.decode(errors="replace")
            for imp in entry.imports:
                name = imp.name.decode(errors="replace") if imp.name else "#%d" % imp.ordinal
                if name not in DELAY_IMPORTS.get(lib, ()):
                    listed.append("%s!%s" % (lib, name))
        return False if listed or not DELAY_IMPORTS else True, \
            "delay imports: " + (" ".join(listed) or "a directory of %d bytes" %
                                 pe.OPTIONAL_HEADER.DATA_DIRECTORY[13].Size)

    # ---- the symbols

    def check_stripped(self, image):
        n = image.pe.FILE_HEADER.NumberOfSymbols
        return image.stripped, ("none" if image.stripped else
                                "%d symbols, sections %s" % (n, " ".join(image.debug_sections)))

    def check_debug_link(self, image):
        args = self.args
        link = [s for name, s in image.sections if name == ".gnu_debuglink"]
        if not link:
            return False, "no .gnu_debuglink"
        raw = link[0].get_data()
        name = raw.split(b"\0")[0].decode()
        crc = int.from_bytes(raw[(len(name) + 4) & ~3:][:4], "little")
        if name != image.name + ".debug":
            return False, "links " + name
        if not args.symbols:
            return True, "links " + name
        debug = os.path.join(args.symbols, name)
        if not os.path.isfile(debug):
            return False, "%s missing from %s" % (name, args.symbols)
        if zlib.crc32(open(debug, "rb").read()) != crc:
            return False, "%s does not match (CRC)" % name
        image.symbol_file = debug
        return True, "in %s/%s" % (os.path.basename(args.symbols.rstrip("/")), name)

    def units_of_ours(self, image):
        if getattr(image, "units", None) is None:
            image.units = ([u for u in dwarf_units(image.symbol_file, image.machine)
                           if re.match(image.rules["sources"], u[0]) and
                           re.match(r"GNU C|(Debian )?clang", u[1]) and not u[0].endswith(".S")]
                           if image.symbol_file else [])
        return image.units

    def symbols_missing(self):
        return (None if self.args.without_symbols else False), "not checked: no symbols"

    def check_guard(self, image):
        if image.symbol_file is None:
            return self.symbols_missing()
        ours = self.units_of_ours(image)
        unguarded = ["%s (%s)" % (u[0], stack_protector_of(u)) for u in ours
                     if stack_protector_of(u) not in ("-fstack-protector-strong", "-fstack-protector-all")]
        # The guard linked is our own, whose seed loads nothing, not the
        # toolchain's libssp.
        symbols = image.symbols()
        guard_ours = "ky_seed_stack_guard" in symbols and b"stack smashing detected" not in image.data
        if not ours:
            return False, "no compile units of ours found"
        if unguarded:
            return False, "unguarded: " + " ".join(unguarded)
        return guard_ours, ("in all %d units, our guard linked" % len(ours) if guard_ours
                            else "not our guard (libssp?)")

    def check_guard_calls(self, image):
        if image.symbol_file is None:
            return self.symbols_missing()
        target = image.symbols().get("__stack_chk_fail")
        if target is None:
            return False, "no __stack_chk_fail"
        sites = calls_to(image.pe, target)
        ours = self.units_of_ours(image)
        calling = [u[0] for u in ours if u[3] and any(u[3][0] <= a < u[3][1] for a in sites)]
        ok = bool(sites) and (bool(calling) or not any(u[3] for u in ours))
        return ok, ("%d calls, from %d of %d units of ours" % (len(sites), len(calling), len(ours))
                    if ok else "%d calls of the check in our code" % len(calling))

    def check_fortify(self, image):
        if image.symbol_file is None:
            return self.symbols_missing()
        ours = self.units_of_ours(image)
        unfortified = ["%s (%s)" % (u[0], "undefined" if u[2] is None else u[2]) for u in ours
                       if u[2] != "2"]
        return bool(ours) and not unfortified, (
            "no compile units of ours found" if not ours else
            "in all %d units" % len(ours) if not unfortified else "not 2 in: " + " ".join(unfortified))

    # ---- the binary boundary

    def check_exports(self, image):
        def_file = self.find_beside(image.path, image.name[:-4] + ".def", self.args.defs)
        if def_file is None and image.name.endswith("64.dll"):
            def_file = self.find_beside(image.path, image.name[:-6] + ".def", self.args.defs)
        got = [(o, n) for o, n, _ in exports_of(image.pe)]
        want = exports_of_def(def_file) if def_file else None
        return want is not None and got == want, (
            " ".join("%d %s" % p for p in got) if got == want else
            "no .def found" if want is None else "got %s, want %s" % (got, want))

    def check_imports(self, image):
        allowed = allowed_imports(image.name)
        imports = imports_of(image.pe)
        extra = ["%s!%s" % (lib, f) for lib, fs in imports.items() for f in fs
                 if f not in allowed.get(lib.lower(), ())]
        if not extra:
            return True, "%d functions from %d DLLs" % (sum(len(f) for f in imports.values()), len(imports))
        return False, ("not allowed: %s. To allow one, add it to IMPORT_GROUPS in tools/pe-audit.py, in one "
                       "of %s's groups (%s) or a new one named in PES, with the first Windows that "
                       "exports it; then run tools/pe-audit.py --doc-tables docs/RELEASE.md --update"
                       % (" ".join(extra), image.name, ", ".join(image.rules["imports"])))

    def check_version_info(self, image):
        args, dll = self.args, image.name
        header = self.find_beside(image.path, os.path.join("include", "ky_version.h"), None) or \
            args.version_header or os.path.join(TOP, "include", "ky_version.h")
        version, texts = version_of_header(header)
        fixed, product, strings = version_info_of(image.pe)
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
        return not problems, ("%s, %s" % (version, strings.get("CompanyName")) if not problems
                              else "; ".join(problems))

    def check_paths(self, image):
        """No absolute path of any form in the image's strings (path_texts),
        ASCII or UTF-16, and this tree's path and the working folder
        nowhere at all, code included: texts that long never turn up at
        random. The certificate table is the signer's, not the build's: its
        own row holds it to the signature alone. Outside a release the debug
        information may name the compiler's headers, so only what the loader
        maps is read there."""
        security = image.pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
        data = image.data[:security.VirtualAddress] if security.Size else image.data
        everything = data if image.stripped else image.pe.header + b"".join(
            s.get_data() for name, s in image.sections if not name.startswith(".debug"))
        forbidden = [p for p in self.args.forbid if p]
        found = sorted({p for run in path_texts(image) for p in absolute_paths(run)} |
                       {run for run in printable_runs(everything) if any(p in run for p in forbidden)})
        return not found, "none" if not found else "found: " + " | ".join(found)

    def check_time_stamp(self, image):
        stamp = image.pe.FILE_HEADER.TimeDateStamp
        ok = stamp == self.args.epoch
        return ok, "%d" % stamp + ("" if ok else ", want %d" % self.args.epoch)

    # ---- the signature

    def signatures(self, image):
        """[{"index", "verified", "digests", "stamped", "stamp verified"}],
        one for each signature osslsigncode verified against --ca (and its
        time stamp against --tsa-ca), from its words: it goes on after a
        nested signature fails and still exits with 0, so its status says
        nothing about the others."""
        if getattr(image, "verified", None) is None:
            with tempfile.TemporaryDirectory() as work:
                command = ["osslsigncode", "verify", "-CAfile", self.args.ca, "-in",
                           signature_as_windows_reads_it(image, work)]
                if self.args.tsa_ca:
                    command += ["-TSA-CAfile", self.args.tsa_ca]
                result = subprocess.run(command, capture_output=True, text=True, env=C_LOCALE)
                blocks = re.split(r"^Signature Index: (\d+)", result.stdout + result.stderr, flags=re.M)
            image.verified = [{
                "index": int(index),
                "verified": re.search(r"^Signature verification: ok$", block, re.M) is not None,
                "digests": set(re.findall(r"^Message digest algorithm\s*:\s*(\S+)", block, re.M)),
                "stamped": "Timestamp is not available" not in block,
                "stamp verified": re.search(r"^Timestamp Server Signature verification: ok$", block, re.M)
                is not None,
                "stamp time": (re.findall(r"^\s*Timestamp time:\s*(.*)$", block, re.M) or [None])[0],
            } for index, block in zip(blocks[1::2], blocks[2::2])]
        return image.verified

    def signed_data(self, image):
        """(the signature's PKCS#7 SignedData, the number of signatures it
        holds, its digest algorithms), or None and why not."""
        if not image.pe.OPTIONAL_HEADER.DATA_DIRECTORY[4].Size:
            return None, "none"
        blob, problems = certificate_table(image)
        if blob is None:
            return None, "no signature to read: " + "; ".join(problems)
        try:
            count, digests = signature_facts(blob)
        except ValueError as error:
            return None, "a signature that is no DER (%s)" % error
        return (blob, count, digests), None

    def check_certificate_table(self, image):
        # Only the signature and its padding: the table is outside the
        # signed digest, so anything else there rides along unsigned.
        if not image.pe.OPTIONAL_HEADER.DATA_DIRECTORY[4].Size:
            return True, "none"
        blob, problems = certificate_table(image)
        return not problems, ("one signature, %d bytes" % len(blob) if not problems else "; ".join(problems))

    def check_signature(self, image):
        facts, why = self.signed_data(image)
        if facts is None:
            return False, why
        count = facts[1]
        found = self.signatures(image)
        failed = [s["index"] for s in found if not s["verified"]]
        ok = len(found) == count and not failed
        return ok, ("%d of %d verif%s against %s" % (count, count, "ies" if count == 1 else "y",
                                                   os.path.basename(self.args.ca))
                    if ok else "%d signatures, %d read by osslsigncode%s" % (
                        count, len(found), ", not verifying against %s: index %s" % (
                            os.path.basename(self.args.ca), " ".join(map(str, failed))) if failed else ""))

    def check_digests(self, image):
        facts, why = self.signed_data(image)
        if facts is None:
            # The signature row fails it: nothing here to read.
            return None, why
        named = facts[2] | {d for s in self.signatures(image) for d in s["digests"]}
        weak = sorted(named - {"SHA256"})
        return not weak and bool(named), ("SHA256 alone, in %d signature%s" % (facts[1], "s" * (facts[1] > 1))
                                          if not weak and named else
                                          "digests: " + " ".join(sorted(named)) if named else "no digest named")

    def check_timestamp(self, image):
        facts, why = self.signed_data(image)
        if facts is None:
            return False, why
        found = self.signatures(image)
        unstamped = [s["index"] for s in found if not s["stamped"]]
        failed = [s["index"] for s in found if s["stamped"] and not s["stamp verified"]]
        ok = len(found) == facts[1] and not unstamped and not failed
        if ok:
            return True, "verifies" + (", %s" % found[0]["stamp time"] if found[0]["stamp time"] else "")
        return False, "; ".join(filter(None, [
            "none on index %s" % " ".join(map(str, unstamped)) if unstamped else "",
            "not verifying against %s: index %s" % (os.path.basename(self.args.tsa_ca or "the system's bundle"),
                                                    " ".join(map(str, failed))) if failed else "",
            "%d of %d signatures read" % (len(found), facts[1]) if len(found) != facts[1] else ""]))

    def check_size(self, image):
        size = len(image.data) - image.pe.OPTIONAL_HEADER.DATA_DIRECTORY[4].Size
        limit = image.rules["max_size"]
        return size <= limit, "%d bytes (limit %d)" % (size, limit)

    # ---- Control Flow Guard and the PDB

    def check_guard_cf(self, image):
        """Control Flow Guard as Windows reads it: the header flag, a load
        configuration large enough for the guard's fields with a check
        pointer and the guard flags, and a call-target table that holds
        every export (a host calls them through pointers)."""
        pe = image.pe
        width, check_at, _, _, flags_at, min_size = LC_LAYOUTS[image.machine]
        config = load_config_of(pe)
        flag = bool(pe.OPTIONAL_HEADER.DllCharacteristics & DLLCHAR_GUARD_CF)
        problems = [] if flag else ["no GUARD_CF flag"]
        if config is None:
            problems.append("no load configuration")
        elif u32(config, 0) != len(config) or len(config) < min_size:
            problems.append("load configuration of %d bytes (entry %d, at least %d)"
                            % (u32(config, 0), len(config), min_size))
        else:
            guard_flags = u32(config, flags_at)
            want = GUARD_CF_INSTRUMENTED | GUARD_CF_FUNCTION_TABLE_PRESENT
            if guard_flags & want != want:
                problems.append("guard flags %#x" % guard_flags)
            if not u32(config, check_at, width):
                problems.append("no check function pointer")
            # x64 code calls its targets through the dispatch pointer, which
            # follows the check pointer.
            if image.machine == "amd64" and not u32(config, check_at + width, width):
                problems.append("no dispatch function pointer")
        return not problems, ("; ".join(problems) if problems else
                              "%d bytes, flags %#x" % (len(config), u32(config, flags_at)))

    def check_guard_targets(self, image):
        targets = set(self.guard_targets(image) or ())
        missing = [name or "#%d" % o for o, name, rva in exports_of(image.pe) if rva not in targets]
        return bool(targets) and not missing, (
            "no call-target table" if not targets else
            "%d targets" % len(targets) if not missing else "not in it: " + " ".join(missing))

    def guard_targets(self, image):
        """The RVAs of the call-target table, or None where the image has
        none (or no load configuration that holds one)."""
        config = load_config_of(image.pe)
        if config is None or len(config) < LC_LAYOUTS[image.machine][-1]:
            return None
        return guard_table_of(image.pe, config, image.machine) or None

    def check_guard_targets_sorted(self, image):
        """The call-target table in ascending order, each target once: the
        loader takes it as sorted, as the linkers write it. No table is
        the row above's to fail."""
        targets = self.guard_targets(image)
        if targets is None:
            return None, "no call-target table"
        out = [i for i in range(1, len(targets)) if targets[i] <= targets[i - 1]]
        return not out, ("%d targets in ascending order" % len(targets) if not out else
                         "out of order at entr%s %s" % ("y" if len(out) == 1 else "ies", " ".join(
                             "%d (%#x after %#x)" % (i, targets[i], targets[i - 1]) for i in out[:4])))

    def check_guard_pointers(self, image):
        """The check pointer of the load configuration (and x64's dispatch
        pointer) is the address of a pointer in read-only data, aimed at the
        no-op that the guard starts with: a check that returns at once, or a
        dispatch that jumps to the target in RAX. A Windows that enforces
        the guard writes its own check there when it maps the image; one
        that does not calls whatever the pointer is aimed at before every
        indirect call. A missing pointer is the GUARD_CF row's to fail."""
        pe, base = image.pe, image.pe.OPTIONAL_HEADER.ImageBase
        config = load_config_of(pe)
        width, check_at = LC_LAYOUTS[image.machine][:2]
        if config is None or len(config) < LC_LAYOUTS[image.machine][-1]:
            return None, "no load configuration"
        pointers = [("check", check_at, NOOP_CHECK)]
        if image.machine == "amd64":
            pointers.append(("dispatch", check_at + width, NOOP_DISPATCH))
        # By the export's name where it is one, else by its symbol.
        by_address = {a: n for n, a in image.symbols().items()}
        by_address.update({base + rva: name for _, name, rva in exports_of(pe) if name})
        said, problems = [], []
        for what, offset, noop in pointers:
            slot = u32(config, offset, width)
            if not slot:
                continue
            section = pe.get_section_by_rva(slot - base) if slot >= base else None
            flags = section.Characteristics if section else 0
            if section is None or flags & (SECTION_CODE | SECTION_WRITE) or not flags & SECTION_READ:
                problems.append("the %s pointer at %#x is %s" % (what, slot, "outside the image" if section is None
                                                               else "in %s, not read-only data" % section_name(section)))
                continue
            target = int.from_bytes(pe.get_data(slot - base, width), "little")
            code_section = pe.get_section_by_rva(target - base) if target >= base else None
            code = pe.get_data(target - base, len(noop)) if code_section else b""
            name = by_address.get(target, "%#x" % target)
            if code_section is None or not code_section.Characteristics & SECTION_CODE or code != noop:
                problems.append("the %s pointer is aimed at %s (%s), not at the no-op %s" % (
                    what, name, code.hex() or "outside the code", noop.hex()))
            else:
                said.append("%s: %s" % (what, name))
        return not problems, "; ".join(problems) if problems else "; ".join(said) or "none"

    def check_stored_targets(self, image):
        """Every function whose address the image stores is in the call-
        target table: a Windows that enforces the guard ends the process
        when any indirect call, from the host, msvcrt's _initterm or the
        loader's TLS callbacks too, reaches a function that is not.

        The functions are those the DWARF (the image's, or its debug file's)
        and the PDB list, with the PDB's public symbols in code; the stored
        addresses are those stored_code_addresses() gathers. For a PE32 image
        that is every address it holds: a relocatable 32-bit image has a base
        relocation for each. For PE32+ it is every address it holds in data,
        and in code those of the lea instructions that the disassembly finds
        (x64 code takes an address relative to the instruction, with no base
        relocation); an address computed in another way, or held only as an
        RVA (the unwind data's handlers) it does not see. The exports, held
        as RVAs too, are the row above's.
        A stored address into code that no function list describes fails
        the row too: nothing shows whether it is a function's start, so the
        table cannot be shown complete (code built without debug
        information, such as GCC's libstdc++)."""
        pe = image.pe
        if not pe.OPTIONAL_HEADER.DllCharacteristics & DLLCHAR_GUARD_CF:
            return None, "no GUARD_CF: no call is checked"
        pdb = self.pdb_of(image)
        if image.symbol_file is None and pdb is None:
            return self.symbols_missing()
        functions, guard_pointers = [], []
        if image.symbol_file is not None:
            functions += dwarf_functions(image.symbol_file, pe.OPTIONAL_HEADER.ImageBase)
        if pdb is not None:
            symbols = pdb_symbols(pdb, pe)
            functions += pdb_functions(symbols, pe)
            guard_pointers = [start for _, start, _, name in symbols
                              if undecorated(name, image.machine) in GUARD_POINTERS]
        starts = {}
        for start, _, name in functions:
            if name is not None and starts.get(start, "?") == "?":
                starts[start] = name
        spans = [(start, end) for start, end, _ in functions if end]
        targets = set(self.guard_targets(image) or ())
        # The exports are the row above's.
        exports = {rva for _, _, rva in exports_of(pe)}
        stored = {rva: how for rva, how in stored_code_addresses(image, guard_pointers).items()
                  if rva not in exports}
        missing = sorted("%s (%s)" % (starts[rva], where) for rva, (where, _) in stored.items()
                         if rva in starts and rva not in targets)

        def own_table(rva, site):
            # x64 code finds a switch's jump table, which clang puts after
            # the function in its code section, with a lea: an address past
            # the end of the function of the lea and before the next one.
            ends = [b for a, b in spans if site is not None and a <= site < b]
            return ends and min(ends) <= rva < min([a for a in starts if a >= min(ends)] + [rva + 1])
        unknown = sorted("%#x (%s)" % (rva, where) for rva, (where, site) in stored.items()
                         if rva not in starts and not any(a <= rva < b for a, b in spans)
                         and not own_table(rva, site))
        functions_stored = sum(1 for rva in stored if rva in starts)
        if missing:
            return False, "not in the table: " + " ".join(missing)
        if unknown:
            return False, "%d stored in code no function list describes: %s" % (len(unknown), " ".join(unknown))
        return True, "all %d functions stored (of %d known) in the table" % (functions_stored, len(starts))

    def check_modules(self, image):
        """The modules the PDB lists, by the archive or object each came
        from: none from GCC's libssp, and none of the C runtime's own stack
        guard and checked calls (lib*_libmingwex_a-memcpy_chk.o and the
        like): the guard and every checked call resolve to runtime/win32/,
        which end the process the one way and load nothing."""
        pdb = self.pdb_of(image)
        if pdb is None:
            return None, "no PDB of its own (the PDB row says why)"
        modules = pdb_modules(pdb)
        if not modules:
            return False, "the PDB lists no modules"
        sources = {re.split(r"[\\/]", source)[-1] for _, source in modules}
        foreign = sorted({"%s (%s)" % (module, re.split(r"[\\/]", source)[-1]) for module, source in modules
                          if re.fullmatch(r"libssp(_nonshared)?\.a", re.split(r"[\\/]", source)[-1])
                          or re.search(r"-(\w+_chk|chk_fail|stack_chk_\w+)\.o$", module)})
        if foreign:
            return False, "checks not ours: " + " ".join(foreign)
        return True, "%d modules from %d files, no libssp, the checks ours" % (len(modules), len(sources))

    def check_codeview(self, image):
        """The CodeView record names the PDB without a folder of the build
        machine."""
        record = codeview_of(image.pe)
        stem = os.path.splitext(image.name)[0] + ".pdb"
        if isinstance(record, str):
            return False, record
        if record[2] != stem:
            return False, "names %r, want %r" % (record[2], stem)
        return True, "%s, age %d" % (record[2], record[1])

    def check_pdb(self, image):
        """The PDB with the record's GUID and age is where a debugger's
        symbol path finds it: in the symbol store (--symbols) as
        <name>/<GUID><age>/<name>, or beside a DLL of the build tree."""
        record = codeview_of(image.pe)
        if isinstance(record, str) or record[2] != os.path.splitext(image.name)[0] + ".pdb":
            return None, "no record to match"
        guid, age, name = record
        pdb, where = self.pdb_place(image, record)
        if not os.path.isfile(pdb):
            return False, "missing: %s" % where
        identity = pdb_identity(pdb)
        if identity is None:
            return False, "unreadable: %s" % where
        if identity != (guid, age):
            return False, "%s is GUID %s age %d" % (where, identity[0], identity[1])
        return True, "in the store" if self.args.symbols else where

    def pdb_place(self, image, record):
        """(path, where in words) of the PDB that the CodeView record names:
        in the symbol store (--symbols) as <name>/<GUID><age>/<name>, or
        beside the image."""
        guid, age, name = record
        key = "%s%X" % (guid, age)
        if self.args.symbols:
            return os.path.join(self.args.symbols, name, key, name), "%s/%s/%s" % (name, key, name)
        return os.path.join(os.path.dirname(os.path.abspath(image.path)), name), "beside the DLL"

    def pdb_of(self, image):
        """The image's own PDB (the record's name, GUID and age), or None."""
        record = codeview_of(image.pe)
        if isinstance(record, str) or record[2] != os.path.splitext(image.name)[0] + ".pdb":
            return None
        pdb = self.pdb_place(image, record)[0]
        return pdb if os.path.isfile(pdb) and pdb_identity(pdb) == record[:2] else None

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
        # A miss whose text the table cut short, whole.
        for prop in self.order:
            for dll in dlls:
                ok, text = self.rows[prop].get(dll, (None, "-"))
                if ok is False and len("FAIL " + text) >= cell - 1:
                    print("  %s, %s: %s" % (dll, prop, text))
        results = [ok for r in self.rows.values() for ok, _ in r.values()]
        skipped = results.count(None)
        print("pe-audit: %s%s" % ("all %d checks passed" % results.count(True) if not failed
                                  else "%d checks FAILED" % failed,
                                  ", %d not checked" % skipped if skipped else ""))
        return 1 if failed else 0


def always(image, args):
    return True


def x86(image, args):
    return image.machine == "i386"


def x64(image, args):
    return image.machine == "amd64"


def release(image, args):
    return args.release


def ours_dll(image, args):
    return image.rules["kind"] == "dll"


def version_info(image, args):
    return image.rules["kind"] == "dll" or image.rules.get("version_info", False)


def size_limited(image, args):
    return args.release and "max_size" in image.rules


def signed(image, args):
    # The stand-ins are not ours to vouch for: tools/kit-verify.sh checks
    # that they stay unsigned.
    return args.signed and image.rules["kind"] != "standin"


def timestamped(image, args):
    return args.timestamped and image.rules["kind"] != "standin"


# The rows, in the order of the table: (title, check, when it applies). A
# new rule is one line here and one method of Audit.
ROWS = [
    ("machine: PE32 for i386 or PE32+ for x64", Audit.check_machine, always),
    ("SafeSEH table or NO_SEH", Audit.check_seh, x86),
    ("ASLR with relocations", Audit.check_aslr, always),
    ("high-entropy ASLR (64-bit)", Audit.check_high_entropy, x64),
    ("DEP (NX_COMPAT)", Audit.check_dep, always),
    ("OS and subsystem version: imports to promise", Audit.check_versions, always),
    ("no writable and executable section", Audit.check_wx, always),
    ("no shared writable section", Audit.check_shared, always),
    ("no debug sections or COFF symbols inside", Audit.check_stripped, release),
    ("symbols kept apart (debug link)", Audit.check_debug_link, release),
    ("TLS callbacks within the allowlist", Audit.check_tls, always),
    ("load configuration within the allowlist", Audit.check_load_config, always),
    ("no delay imports beyond the allowlist", Audit.check_delay_imports, always),
    ("stack guard in our code", Audit.check_guard, ours_dll),
    ("guarded code calls the check", Audit.check_guard_calls, ours_dll),
    ("_FORTIFY_SOURCE=2 in our code", Audit.check_fortify, ours_dll),
    ("exports by name and ordinal = .def", Audit.check_exports, ours_dll),
    ("imports within the allowlist", Audit.check_imports, always),
    ("VERSIONINFO = ky_version.h, real texts", Audit.check_version_info, version_info),
    ("no absolute path in the file", Audit.check_paths, always),
    ("CFG: GUARD_CF and its load configuration", Audit.check_guard_cf, always),
    ("CFG: call-target table holds the exports", Audit.check_guard_targets, always),
    ("CFG: call-target table in ascending order", Audit.check_guard_targets_sorted, always),
    ("CFG: check pointers aimed at the no-op", Audit.check_guard_pointers, always),
    ("CFG: every function stored as an address", Audit.check_stored_targets, always),
    ("modules the PDB lists: no libssp, checks ours", Audit.check_modules, always),
    ("CodeView record (RSDS) names the PDB", Audit.check_codeview, always),
    ("PDB with the record's GUID and age", Audit.check_pdb, always),
    ("time stamp = last commit", Audit.check_time_stamp, lambda image, args: args.epoch is not None),
    ("certificate table: the signature alone", Audit.check_certificate_table, always),
    ("every signature verifies (nested too)", Audit.check_signature, signed),
    ("signed with SHA-256 digests alone", Audit.check_digests, signed),
    ("every signature time-stamped", Audit.check_timestamp, timestamped),
    ("size, stripped and unsigned", Audit.check_size, size_limited),
]


# The release guide's tables that come from the ones above, each between
# "<!-- pe-audit.py --doc-tables: NAME -->" and "<!-- pe-audit.py --doc-tables: end -->".
DOC_MARK = "<!-- pe-audit.py --doc-tables: %s -->"
KIND_NAMES = {"dll": "DLL", "program": "program", "standin": "stand-in"}


def pes_named(names):
    """The PEs in words: "every PE", "every program", or their names."""
    for kinds, words in ((("dll", "program", "standin"), "every PE"), (("program",), "every program")):
        every = sorted(n for n, r in PES.items() if r["kind"] in kinds)
        if sorted(names) == every:
            return words
        if len(kinds) == 1 and set(every) <= set(names):
            rest = sorted(set(names) - set(every))
            return ", ".join(["every program"] + ["`%s`" % n for n in rest])
    return ", ".join("`%s`" % n for n in sorted(names))


def doc_tables():
    """{name: the table's Markdown lines}."""
    windows = ["| PE | Kind | Machine | Loads on (the OS and subsystem version at most) |", "|---|---|---|---|"]
    by_promise = {}
    for name, rules in PES.items():
        by_promise.setdefault((rules["kind"], rules["machine"], rules["windows"]), []).append(name)
    for (kind, machine, version), names in by_promise.items():
        windows.append("| %s | %s | %s | %s and later |" % (
            ", ".join("`%s`" % n for n in names), KIND_NAMES[kind], machine, windows_name(version)))
    imports = ["| DLL | Functions | First Windows | Who needs them | Imported by |", "|---|---|---|---|---|"]
    for group, (who, tables) in IMPORT_GROUPS.items():
        users = [n for n, r in PES.items() if group in r["imports"]]
        for lib, functions in sorted(tables.items(), key=lambda t: t[0].lower()):
            versions = sorted({v for v in functions.values() if v is not NOT_WINDOWS}) or [NOT_WINDOWS]
            for version in versions:
                names = sorted((f for f, v in functions.items() if v == version),
                               key=lambda f: re.sub(r"\d+", lambda m: "%08d" % int(m.group()), f.lower()))
                imports.append("| %s | %s | %s | %s | %s |" % (
                    lib[:-4] if lib.lower().endswith(".dll") else lib, " ".join("`%s`" % n for n in names),
                    "none of Windows'" if version is NOT_WINDOWS else windows_name(version), who,
                    pes_named(users)))
    return {"windows": windows, "imports": imports}


def check_doc_tables(path, update):
    """0 when every table of doc_tables() stands in the file PATH as it
    would be written now; with update, writes them in."""
    text = open(path, encoding="utf-8").read()
    stale = []
    for name, lines in doc_tables().items():
        begin, end = DOC_MARK % name, DOC_MARK % "end"
        if begin not in text:
            print("pe-audit: %s has no line %s" % (path, begin))
            return 1
        head, rest = text.split(begin + "\n", 1)
        if end not in rest:
            print("pe-audit: %s has no line %s after %s" % (path, end, begin))
            return 1
        old, tail = rest.split(end, 1)
        new = "\n".join(lines) + "\n"
        if old != new:
            stale.append(name)
            text = head + begin + "\n" + new + end + tail
    if stale and update:
        open(path, "w", encoding="utf-8").write(text)
        print("pe-audit: wrote the tables %s into %s" % (", ".join(stale), path))
        return 0
    if stale:
        print("pe-audit: the tables %s in %s are not those of tools/pe-audit.py: run "
              "tools/pe-audit.py --doc-tables %s --update" % (", ".join(stale), path, path))
        return 1
    print("pe-audit: the tables of %s are those of tools/pe-audit.py" % path)
    return 0


def main():
    if sys.argv[1:2] == ["--doc-tables"]:
        doc = argparse.ArgumentParser(prog="pe-audit.py --doc-tables")
        doc.add_argument("file", help="the Markdown file that holds the tables (docs/RELEASE.md)")
        doc.add_argument("--update", action="store_true", help="write them in anew")
        options = doc.parse_args(sys.argv[2:])
        return check_doc_tables(options.file, options.update)
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("dlls", nargs="+", metavar="DLL")
    parser.add_argument("--list", action="store_true", help="print exports and imports only")
    parser.add_argument("--release", action="store_true", help="the rules of a shipped DLL too")
    parser.add_argument("--symbols", help="folder of the <dll>.debug files and the PDB symbol store")
    parser.add_argument("--epoch", type=int, help="the time stamp every DLL must carry")
    parser.add_argument("--signed", action="store_true",
                        help="require an Authenticode signature that verifies against --ca")
    parser.add_argument("--ca", help="the certificate (PEM) the signature must verify against")
    parser.add_argument("--timestamped", action="store_true",
                        help="with --signed: require a time stamp that verifies against --tsa-ca")
    parser.add_argument("--tsa-ca", help="the time-stamp authority's certificate (PEM)")
    parser.add_argument("--without-symbols", action="store_true",
                        help="with --release and no --symbols: leave the guard rows unchecked")
    parser.add_argument("--defs", action="append", default=[],
                        help="a folder of .def files, when they are not beside the DLL")
    parser.add_argument("--version-header", help="ky_version.h when not in include/ beside the DLL")
    parser.add_argument("--forbid", action="append", default=[], help="a path that must not appear")
    args = parser.parse_args()
    if args.signed and not args.ca:
        parser.error("--signed needs --ca, the certificate to verify against")
    if args.timestamped and not args.signed:
        parser.error("--timestamped needs --signed")

    if args.list:
        for path in args.dlls:
            pe = pefile.PE(path)
            for ordinal, name, rva in exports_of(pe):
                print("export %d %s %#x" % (ordinal, name or "-", rva))
            for lib, names in imports_of(pe).items():
                for name in names:
                    print("import %s %s" % (lib, name))
            record = codeview_of(pe)
            if not isinstance(record, str):
                print("codeview %s%X %s" % record)
        return 0

    args.forbid += [p for p in (TOP, os.getcwd()) if len(p) > 4]
    audit = Audit(args)
    for path in args.dlls:
        audit.audit(path)
    return audit.report([os.path.basename(p) for p in args.dlls])


if __name__ == "__main__":
    sys.exit(main())
