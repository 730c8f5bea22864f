/*
 * cardreader-doctor - checks a PC where a host application of Tarvex.dll
 * and Morbel.dll runs, and says in plain words what is wrong and how to fix
 * it. Meant for the IT person at the site: run it in the host
 * application's folder (or name that folder), read the PROBLEM lines.
 *
 *   cardreader-doctor.exe [--probe] [--ports N[,N...]] [FOLDER]
 *
 * Sections: where the loader finds each library (the folder, the system
 * folders, the PATH), read as data (pe_tables.c): 32-bit or not, and every
 * name and ordinal that Tarvex.dll imports present in the DLL it imports it
 * from; then whether the two libraries load, their versions and their
 * Authenticode signatures; the ANSI
 * code page and a Big5 font; the COM ports, and with --probe what fnMorbel
 * finds on each, all ports at once. The exit status is the number of
 * problems found.
 */
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "include/ky_version.h"
#include "include/morbel.h"
#include "tools/cardreader-doctor/pe_tables.h"

#define MAX_DIRS  64
#define MAX_PORTS 16

static int g_problems;

/* --- output ----------------------------------------------------------------
 * One line per check: "ok", "PROBLEM" (counted) or "note", the subject,
 * then the finding; a problem's fix on the next line. */
static void Line(const char *kind, const char *subject, const char *format, ...) {
    va_list args;
    printf("  %-8s %-12s ", kind, subject);
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
}

static void Problem(const char *subject, const char *fix, const char *format, ...) {
    va_list args;
    ++g_problems;
    printf("  %-8s %-12s ", "PROBLEM", subject);
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n  %-8s %-12s fix: %s\n", "", "", fix);
}

/* --- where the loader looks -------------------------------------------------
 * The order in which Windows searches for a DLL that a program in FOLDER
 * loads by name, with safe DLL search on: the program's folder, the system
 * folder, the Windows folder, the current folder (here the same as FOLDER),
 * then each folder of the PATH. */
typedef struct LoaderSearch {
    char dirs[MAX_DIRS][MAX_PATH];
    int count;
    char systemDir[MAX_PATH], windowsDir[MAX_PATH];
} LoaderSearch;

static void AddDir(LoaderSearch *search, const char *dir, size_t length) {
    if (length == 0 || length >= MAX_PATH || search->count == MAX_DIRS) {
        return;
    }
    memcpy(search->dirs[search->count], dir, length);
    search->dirs[search->count][length] = 0;
    ++search->count;
}

static void BuildSearchPath(LoaderSearch *search, const char *folder) {
    static char path[32767];
    const char *p;
    memset(search, 0, sizeof *search);
    GetSystemDirectoryA(search->systemDir, MAX_PATH);
    GetWindowsDirectoryA(search->windowsDir, MAX_PATH);
    AddDir(search, folder, strlen(folder));
    AddDir(search, search->systemDir, strlen(search->systemDir));
    AddDir(search, search->windowsDir, strlen(search->windowsDir));
    if (GetEnvironmentVariableA("PATH", path, sizeof path) == 0) {
        return;
    }
    for (p = path; *p;) {
        const char *end = strchr(p, ';');
        size_t length = end ? (size_t)(end - p) : strlen(p);
        AddDir(search, p, length);
        p += length + (end ? 1 : 0);
    }
}

/* The first folder of the search that holds `name`; 0 when none does. */
static int Find(const LoaderSearch *search, const char *name, char *found) {
    int i;
    for (i = 0; i < search->count; ++i) {
        DWORD attributes;
        const char *dir = search->dirs[i];
        size_t length = strlen(dir);
        if (length + 1 + strlen(name) >= MAX_PATH) {
            continue;
        }
        sprintf(found, "%s%s%s", dir, dir[length - 1] == '\\' ? "" : "\\", name);
        attributes = GetFileAttributesA(found);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return 1;
        }
    }
    return 0;
}

static int InFolder(const char *path, const char *dir) {
    size_t length = strlen(dir);
    return _strnicmp(path, dir, length) == 0 && (path[length] == '\\' || path[length] == '/') &&
           strchr(path + length + 1, '\\') == NULL;
}

/* --- versions ------------------------------------------------------------ */
static int FileVersion(const char *path, char *text) {
    DWORD ignored, size = GetFileVersionInfoSizeA(path, &ignored);
    void *block;
    VS_FIXEDFILEINFO *info;
    UINT length;
    int ok = 0;
    if (size == 0 || (block = malloc(size)) == NULL) {
        return 0;
    }
    if (GetFileVersionInfoA(path, 0, size, block) &&
        VerQueryValueA(block, "\\", (void **)&info, &length) && length >= sizeof *info) {
        sprintf(text, "%u.%u.%u.%u", (unsigned)HIWORD(info->dwFileVersionMS),
                (unsigned)LOWORD(info->dwFileVersionMS), (unsigned)HIWORD(info->dwFileVersionLS),
                (unsigned)LOWORD(info->dwFileVersionLS));
        ok = 1;
    }
    free(block);
    return ok;
}

/* --- signatures -------------------------------------------------------------
 * Whether the file carries an Authenticode signature is read from its
 * certificate table; what Windows makes of it is asked of WinVerifyTrust,
 * with no user interface and no revocation check (a clinic's PC is often
 * offline). wintrust.dll and crypt32.dll are loaded here, not imported, so
 * the doctor still starts where either is broken. */
typedef LONG(WINAPI *PFN_WinVerifyTrust)(HWND, GUID *, LPVOID);
typedef CRYPT_PROVIDER_DATA *(WINAPI *PFN_ProvData)(HANDLE);
typedef CRYPT_PROVIDER_SGNR *(WINAPI *PFN_ProvSigner)(CRYPT_PROVIDER_DATA *, DWORD, BOOL, DWORD);
typedef CRYPT_PROVIDER_CERT *(WINAPI *PFN_ProvCert)(CRYPT_PROVIDER_SGNR *, DWORD);
typedef DWORD(WINAPI *PFN_CertGetNameStringA)(PCCERT_CONTEXT, DWORD, DWORD, void *, LPSTR, DWORD);

#define KY_PROC(type, module, name) ((type)(void (*)(void))GetProcAddress(module, name))

/* The subject of the signer's certificate, as WinVerifyTrust found it. */
static void SignerName(HMODULE wintrust, HANDLE state, char *name, size_t size) {
    PFN_ProvData provData = KY_PROC(PFN_ProvData, wintrust, "WTHelperProvDataFromStateData");
    PFN_ProvSigner provSigner = KY_PROC(PFN_ProvSigner, wintrust, "WTHelperGetProvSignerFromChain");
    PFN_ProvCert provCert = KY_PROC(PFN_ProvCert, wintrust, "WTHelperGetProvCertFromChain");
    HMODULE crypt32 = LoadLibraryA("crypt32.dll");
    PFN_CertGetNameStringA certName =
        crypt32 ? KY_PROC(PFN_CertGetNameStringA, crypt32, "CertGetNameStringA") : NULL;
    CRYPT_PROVIDER_DATA *data;
    CRYPT_PROVIDER_SGNR *signer;
    CRYPT_PROVIDER_CERT *cert;

    name[0] = 0;
    if (provData && provSigner && provCert && certName && (data = provData(state)) != NULL &&
        (signer = provSigner(data, 0, FALSE, 0)) != NULL && (cert = provCert(signer, 0)) != NULL &&
        cert->pCert != NULL) {
        certName(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, name, (DWORD)size);
    }
    if (crypt32 != NULL) {
        FreeLibrary(crypt32);
    }
}

static void CheckSignature(const char *name, const char *path, int signature) {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WCHAR widePath[MAX_PATH];
    WINTRUST_FILE_INFO file;
    WINTRUST_DATA trust;
    HMODULE wintrust;
    PFN_WinVerifyTrust verify;
    LONG result;
    char signer[256], by[300], fix[512];

    if (signature == PE_UNSIGNED) {
        Line("note", name,
             "not signed (no Authenticode signature; a developer's build is not signed)");
        return;
    }
    if (signature == PE_SIGNED_OTHER) {
        sprintf(fix, "copy %s from the kit again", name);
        Problem(name, fix, "its signature block is damaged or is not an Authenticode signature");
        return;
    }
    wintrust = LoadLibraryA("wintrust.dll");
    verify = wintrust ? KY_PROC(PFN_WinVerifyTrust, wintrust, "WinVerifyTrust") : NULL;
    if (verify == NULL || MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH) == 0) {
        Line("note", name, "signed (Authenticode); not checked: wintrust.dll is not usable here");
        if (wintrust != NULL) {
            FreeLibrary(wintrust);
        }
        return;
    }
    memset(&file, 0, sizeof file);
    file.cbStruct = sizeof file;
    file.pcwszFilePath = widePath;
    memset(&trust, 0, sizeof trust);
    trust.cbStruct = sizeof trust;
    trust.dwUIChoice = WTD_UI_NONE;
    trust.fdwRevocationChecks = WTD_REVOKE_NONE;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &file;
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    trust.dwProvFlags = WTD_REVOCATION_CHECK_NONE;
    result = verify((HWND)INVALID_HANDLE_VALUE, &action, &trust);
    SignerName(wintrust, trust.hWVTStateData, signer, sizeof signer);
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    verify((HWND)INVALID_HANDLE_VALUE, &action, &trust);
    FreeLibrary(wintrust);

    if (signer[0]) {
        sprintf(by, "signed by \"%.250s\"", signer);
    } else {
        strcpy(by, "signed");
    }
    switch ((unsigned long)result) {
    case ERROR_SUCCESS:
        Line("ok", name,
             "%s; WinVerifyTrust accepts it: the file matches its signature and this PC "
             "trusts the signer",
             by);
        break;
    case (unsigned long)TRUST_E_BAD_DIGEST:
        sprintf(
            fix,
            "%s was changed after it was signed (damaged, or altered): copy it from the kit again",
            name);
        Problem(name, fix, "%s, but the file does not match its signature (WinVerifyTrust 0x%08lX)",
                by, (unsigned long)result);
        break;
    case (unsigned long)CERT_E_UNTRUSTEDROOT:
    case (unsigned long)CERT_E_CHAINING:
    case (unsigned long)TRUST_E_SUBJECT_NOT_TRUSTED:
    case (unsigned long)CERT_E_UNTRUSTEDTESTROOT:
        Line("note", name,
             "%s; the file matches its signature, but this PC does not trust the signer "
             "(WinVerifyTrust 0x%08lX)",
             by, (unsigned long)result);
        break;
    case (unsigned long)CERT_E_EXPIRED:
        Line("note", name,
             "%s; the signer's certificate has expired or is not yet valid "
             "(WinVerifyTrust 0x%08lX)",
             by, (unsigned long)result);
        break;
    default:
        Line("note", name, "%s; WinVerifyTrust could not confirm it (0x%08lX)", by,
             (unsigned long)result);
        break;
    }
}

/* --- one library and what it imports -------------------------------------
 * The card system's libraries are checked in full wherever they are; a
 * DLL of Windows itself (found in the system folders) only for being found. */
static const char *const kCardLibraries[] = {"Lumbra.dll", "Reader.dll", "SHA.dll"};

static int IsCardLibrary(const char *dll) {
    size_t i;
    for (i = 0; i < sizeof kCardLibraries / sizeof kCardLibraries[0]; ++i) {
        if (_stricmp(dll, kCardLibraries[i]) == 0) {
            return 1;
        }
    }
    return 0;
}

#define MAX_IMPORTS 256
typedef struct Import {
    char dll[64];
    char name[64]; /* empty: by ordinal */
    uint32_t ordinal;
} Import;
typedef struct ImportList {
    Import items[MAX_IMPORTS];
    int count;
} ImportList;

static int CollectImport(void *ctx, const char *dll, const char *name, uint32_t ordinal) {
    ImportList *list = (ImportList *)ctx;
    Import *item;
    if (list->count == MAX_IMPORTS) {
        return 1;
    }
    item = &list->items[list->count++];
    strncpy(item->dll, dll, sizeof item->dll - 1);
    item->dll[sizeof item->dll - 1] = 0;
    item->name[0] = 0;
    if (name != NULL) {
        strncpy(item->name, name, sizeof item->name - 1);
        item->name[sizeof item->name - 1] = 0;
    }
    item->ordinal = ordinal;
    return 0;
}

static int CompareOrdinals(const void *a, const void *b) {
    uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
    return x < y ? -1 : x > y;
}

/* Checks each DLL that `importer` imports from. Returns the problems found. */
static int CheckDependencies(const LoaderSearch *search, const char *importer,
                             const ImportList *imports) {
    int before = g_problems, i, j;
    for (i = 0; i < imports->count; ++i) {
        const char *dll = imports->items[i].dll;
        char path[MAX_PATH], missing[512], fix[512], ordinalList[128];
        const char *why;
        PeImage image;
        int wanted = 0, names = 0, ordinals = 0;
        uint32_t found[MAX_IMPORTS];
        for (j = 0; j < i; ++j) {
            if (_stricmp(imports->items[j].dll, dll) == 0) {
                break;
            }
        }
        if (j < i) {
            continue; /* this DLL is done */
        }
        if (!Find(search, dll, path)) {
            sprintf(fix, "copy the card system's %s into %s, beside %s", dll, search->dirs[0],
                    importer);
            Problem(dll, fix,
                    "not found where Windows looks for it (the folder, %s, %s, the PATH); "
                    "%s needs it",
                    search->systemDir, search->windowsDir, importer);
            continue;
        }
        if (!IsCardLibrary(dll) &&
            (InFolder(path, search->systemDir) || InFolder(path, search->windowsDir))) {
            continue; /* part of Windows */
        }
        if (PeOpen(path, &image, &why) != 0) {
            sprintf(fix, "replace %s with the card system's 32-bit %s", path, dll);
            Problem(dll, fix, "%s %s", path, why);
            continue;
        }
        if (!PeIsX86(&image)) {
            sprintf(fix, "replace it with the card system's 32-bit %s", dll);
            Problem(dll, fix, "%s is a %s DLL; %s is 32-bit and cannot use it", path,
                    image.machine == 0x8664 ? "64-bit" : "non-x86", importer);
            PeClose(&image);
            continue;
        }
        missing[0] = 0;
        ordinalList[0] = 0;
        for (j = i; j < imports->count; ++j) {
            const Import *item = &imports->items[j];
            char what[96];
            if (_stricmp(item->dll, dll) != 0) {
                continue;
            }
            ++wanted;
            if (item->name[0] ? PeExportsName(&image, item->name)
                              : PeExportsOrdinal(&image, item->ordinal)) {
                if (item->name[0]) {
                    ++names;
                } else if (ordinals < MAX_IMPORTS) {
                    found[ordinals++] = item->ordinal;
                }
                continue;
            }
            if (item->name[0]) {
                sprintf(what, "%s", item->name);
            } else {
                sprintf(what, "ordinal %u", (unsigned)item->ordinal);
            }
            if (strlen(missing) + strlen(what) + 3 < sizeof missing) {
                // Both appends fit: the length is checked just above.
                // NOLINTBEGIN(clang-analyzer-security.insecureAPI.strcpy)
                if (missing[0]) {
                    strcat(missing, ", ");
                }
                strcat(missing, what);
                // NOLINTEND(clang-analyzer-security.insecureAPI.strcpy)
            }
        }
        PeClose(&image);
        qsort(found, (size_t)ordinals, sizeof found[0], CompareOrdinals);
        for (j = 0; j < ordinals && strlen(ordinalList) + 16 < sizeof ordinalList; ++j) {
            sprintf(ordinalList + strlen(ordinalList), "%s%u", j ? ", " : "", (unsigned)found[j]);
        }
        if (missing[0]) {
            sprintf(fix,
                    "this %s is not the version %s was built for: install the card system's own %s",
                    dll, importer, dll);
            Problem(dll, fix,
                    "%s does not export %s, which %s imports (Windows would refuse to load "
                    "%s: error 127)",
                    path, missing, importer, importer);
        } else if (ordinals > 0) {
            Line("ok", dll, "%s, 32-bit, exports ordinals %s%s, which %s imports", path,
                 ordinalList, names ? " and the names" : "", importer);
        } else {
            Line("ok", dll, "%s, 32-bit, exports the %d name%s that %s imports", path, names,
                 names == 1 ? "" : "s", importer);
        }
    }
    return g_problems - before;
}

/* Finds, reads and loads one of our two libraries. Returns the module or
 * NULL. */
static HMODULE CheckLibrary(const LoaderSearch *search, const char *name) {
    char path[MAX_PATH], version[32], fix[512];
    const char *why;
    PeImage image;
    ImportList *imports;
    HMODULE module;
    int dependencyProblems, signature;

    if (!Find(search, name, path)) {
        sprintf(fix, "copy %s from the kit into %s", name, search->dirs[0]);
        Problem(name, fix, "not found where Windows looks for it (the folder, %s, %s, the PATH)",
                search->systemDir, search->windowsDir);
        return NULL;
    }
    if (PeOpen(path, &image, &why) != 0 || !PeIsX86(&image)) {
        sprintf(fix, "copy %s from the kit into %s", name, search->dirs[0]);
        Problem(name, fix, "%s %s", path, image.bytes ? "is not a 32-bit DLL" : why);
        PeClose(&image);
        return NULL;
    }
    if (!FileVersion(path, version)) {
        strcpy(version, "none");
    }
    Line("ok", name, "%s, 32-bit, version %s%s", path, version,
         strcmp(version, KY_VERSION_TEXT) == 0 ? ""
                                               : " (this doctor came with " KY_VERSION_TEXT ")");
    signature = PeSignature(&image);
    CheckSignature(name, path, signature);

    imports = (ImportList *)calloc(1, sizeof *imports);
    if (imports == NULL) {
        PeClose(&image);
        return NULL;
    }
    PeForEachImport(&image, CollectImport, imports);
    PeClose(&image);
    dependencyProblems = CheckDependencies(search, name, imports);
    free(imports);

    /* Loading runs the DllMain of the library and of what it imports; the
     * dependencies' own files are searched from the library's folder. */
    module = LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module != NULL && dependencyProblems > 0) {
        Line("note", name,
             "loaded here all the same; what is missing above fails when it is called");
    } else if (module != NULL) {
        Line("ok", name, "loads");
    } else if (dependencyProblems > 0) {
        Line("note", name, "does not load (error %lu), because of the problem above",
             GetLastError());
    } else {
        sprintf(fix, "reinstall %s from the kit; if it persists, send this output to the supplier",
                name);
        Problem(name, fix, "does not load (error %lu)", GetLastError());
    }
    return module;
}

/* --- text ------------------------------------------------------------------ */
typedef struct FontsFound {
    int count;
    char first[LF_FACESIZE];
} FontsFound;

static int CALLBACK CountFont(const LOGFONTA *font, const TEXTMETRICA *metric, DWORD type,
                              LPARAM data) {
    FontsFound *found = (FontsFound *)data;
    (void)metric;
    (void)type;
    if (found->count++ == 0) {
        strncpy(found->first, font->lfFaceName, LF_FACESIZE - 1);
        found->first[LF_FACESIZE - 1] = 0;
    }
    return 1;
}

static void CheckText(void) {
    UINT acp = GetACP();
    LOGFONTA wanted;
    HDC dc;
    FontsFound found;

    if (acp == 950) {
        Line("ok", "code page", "the ANSI code page is 950 (Traditional Chinese, Big5)");
    } else {
        Problem("code page",
                "Control Panel > Region > Administrative > Change system locale (Language for "
                "non-Unicode programs): Chinese (Traditional, Taiwan), then restart",
                "the ANSI code page is %u, not 950: the boxes of Tarvex.dll will show as garbled "
                "characters",
                acp);
    }

    memset(&wanted, 0, sizeof wanted);
    wanted.lfCharSet = CHINESEBIG5_CHARSET;
    memset(&found, 0, sizeof found);
    dc = CreateCompatibleDC(NULL);
    if (dc != NULL) {
        EnumFontFamiliesExA(dc, &wanted, CountFont, (LPARAM)&found, 0);
        DeleteDC(dc);
    }
    if (found.count > 0) {
        Line("ok", "Big5 font", "\"%s\"%s", found.first,
             found.count > 1 ? " and other fonts for Big5 text" : "");
    } else {
        Problem("Big5 font",
                "Settings > Apps > Optional features > add \"Chinese (Traditional) Supplemental "
                "Fonts\"",
                "no font for Traditional Chinese (Big5) is installed: the boxes cannot be drawn");
    }
}

/* --- serial ports ---------------------------------------------------------- */
typedef struct Probe {
    HMODULE morbel;
    unsigned char port;
    unsigned char result;
    DWORD ms;
} Probe;

static DWORD WINAPI ProbeThread(LPVOID data) {
    Probe *probe = (Probe *)data;
    PFN_fnMorbel fnMorbel = (PFN_fnMorbel)(void (*)(void))GetProcAddress(probe->morbel, "fnMorbel");
    DWORD start = GetTickCount();
    probe->result = fnMorbel ? fnMorbel(&probe->port) : DETECT_ERR_PORT;
    probe->ms = GetTickCount() - start;
    return 0;
}

static const char *DescribeProbe(unsigned char result) {
    switch (result) {
    case DETECT_NO_READER:
        return "no reader answered";
    case DETECT_READER_KIND1:
        return "a kind 1 reader";
    case DETECT_READER_KIND2:
        return "a kind 2 reader";
    case DETECT_ERR_WRITE:
        return "the port took no data";
    case DETECT_ERR_SETUP:
        return "the port could not be set up";
    default:
        return "the port could not be opened";
    }
}

static void CheckPorts(const unsigned char *ports, int count, int listed, HMODULE morbel,
                       int probe) {
    Probe probes[MAX_PORTS];
    HANDLE threads[MAX_PORTS];
    int i, present = 0, probing = 0, readers = 0;
    char name[16], device[24], target[512], fix[256];

    for (i = 0; i < count; ++i) {
        HANDLE handle;
        DWORD error;
        /* Opening the port, shared with nobody, tells whether it exists and
         * whether another program holds it; a port that the device map
         * names but that does not open exists all the same. */
        sprintf(name, "COM%u", (unsigned)ports[i]);
        sprintf(device, "\\\\.\\%s", name);
        handle = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
        error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
            QueryDosDeviceA(name, target, sizeof target) == 0) {
            if (listed) {
                sprintf(fix,
                        "plug in the reader's cable or USB adapter, or name a port that exists");
                Problem(name, fix, "does not exist on this PC");
            }
            continue;
        }
        ++present;
        if (handle == INVALID_HANDLE_VALUE) {
            /* Windows answers ERROR_ACCESS_DENIED for a port that is open
             * elsewhere; a device held exclusively can also give the
             * sharing, lock or busy errors. */
            if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                error == ERROR_LOCK_VIOLATION || error == ERROR_BUSY) {
                sprintf(fix,
                        "close the program that holds %s (the reader's own utility, a terminal, "
                        "a second copy of the host) and run this again",
                        name);
                Problem(name, fix, "is in use by another program: fnMorbel gives 0xFF for it");
            } else {
                sprintf(fix, "check the cable or adapter of %s in Device Manager", name);
                Problem(name, fix, "exists but does not open (error %lu)", error);
            }
            continue;
        }
        CloseHandle(handle);
        if (!probe || morbel == NULL) {
            Line("ok", name, "present and free");
            continue;
        }
        probes[probing].morbel = morbel;
        probes[probing].port = ports[i];
        threads[probing] = CreateThread(NULL, 0, ProbeThread, &probes[probing], 0, NULL);
        if (threads[probing] != NULL) {
            ++probing;
        }
    }
    if (probing > 0) {
        WaitForMultipleObjects((DWORD)probing, threads, TRUE, INFINITE);
        for (i = 0; i < probing; ++i) {
            CloseHandle(threads[i]);
            sprintf(name, "COM%u", (unsigned)probes[i].port);
            if (probes[i].result == DETECT_READER_KIND1 ||
                probes[i].result == DETECT_READER_KIND2) {
                ++readers;
            }
            Line("ok", name, "present and free; fnMorbel: 0x%02X, %s (%lu ms)",
                 (unsigned)probes[i].result, DescribeProbe(probes[i].result), probes[i].ms);
        }
        if (readers == 0) {
            Problem("reader", "check that the reader is plugged in and switched on, and its cable",
                    "fnMorbel found no reader on any of the ports above");
        }
    }
    if (present == 0 && !listed) {
        Problem(
            "COM ports",
            "plug in the reader's cable or USB adapter, or install the adapter's driver",
            "no COM port from COM1 to COM16 exists: Morbel.dll can only find a reader on those");
    }
}

/* --- main ------------------------------------------------------------------ */
static int ParsePorts(const char *text, unsigned char *ports) {
    int count = 0;
    while (*text) {
        char *end;
        long n = strtol(text, &end, 10);
        if (end == text || n < 1 || n > MAX_PORTS || count == MAX_PORTS) {
            return -1;
        }
        ports[count++] = (unsigned char)n;
        text = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != 0) {
            return -1;
        }
    }
    return count;
}

int main(int argc, char **argv) {
    char folder[MAX_PATH];
    unsigned char ports[MAX_PORTS];
    int portCount = 0, listed = 0, probe = 0, i;
    LoaderSearch *search;
    HMODULE tarvex, morbel;

    folder[0] = 0;
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--probe") == 0) {
            probe = 1;
        } else if (strcmp(argv[i], "--ports") == 0 && i + 1 < argc &&
                   (portCount = ParsePorts(argv[++i], ports)) > 0) {
            listed = 1;
        } else if (argv[i][0] != '-' && folder[0] == 0 &&
                   GetFullPathNameA(argv[i], MAX_PATH, folder, NULL) != 0) {
        } else {
            fprintf(stderr,
                    "usage: cardreader-doctor.exe [--probe] [--ports N[,N...]] [FOLDER]\n"
                    "  FOLDER   the host application's folder (default: the current folder)\n"
                    "  --ports  the COM ports to check (default: every one of COM1..COM16)\n"
                    "  --probe  also ask fnMorbel what answers on each free port, all at once\n"
                    "The exit status is the number of problems found.\n");
            return 255;
        }
    }
    if (folder[0] == 0) {
        GetCurrentDirectoryA(MAX_PATH, folder);
    }
    if (!listed) {
        for (portCount = 0; portCount < MAX_PORTS; ++portCount) {
            ports[portCount] = (unsigned char)(portCount + 1);
        }
    }
    search = (LoaderSearch *)malloc(sizeof *search);
    if (search == NULL) {
        return 255;
    }
    BuildSearchPath(search, folder);

    printf("cardreader-doctor %s: the PC as a host application in this folder sees it\n",
           KY_VERSION_TEXT);
    printf("  folder: %s\n", folder);
    printf("Libraries\n");
    tarvex = CheckLibrary(search, "Tarvex.dll");
    morbel = CheckLibrary(search, "Morbel.dll");
    printf("Text\n");
    CheckText();
    printf("Serial ports\n");
    CheckPorts(ports, portCount, listed, morbel, probe);

    if (g_problems == 0) {
        printf("No problems found.\n");
    } else {
        printf("%d problem%s found.\n", g_problems, g_problems == 1 ? "" : "s");
    }
    if (tarvex != NULL) {
        FreeLibrary(tarvex);
    }
    if (morbel != NULL) {
        FreeLibrary(morbel);
    }
    free(search);
    return g_problems;
}
