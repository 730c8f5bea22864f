/*
 * cardreader-doctor - checks a PC where a host application of Tarvex.dll
 * and Morbel.dll runs, and says in plain words what is wrong and how to fix
 * it. Meant for the IT person at the site: run it in the host
 * application's folder (or name that folder), read the PROBLEM lines.
 *
 *   cardreader-doctor.exe [--probe] [--ports N[,N...]] [--host EXE]
 *                         [--test-kit] [--time-limit SECONDS] [FOLDER]
 *
 * Sections: the command line; output (UTF-8 into a file or pipe, wide
 * characters onto a console) and the time limit; where the loader finds each
 * library (the folder, the system folders, the PATH); each library read as
 * data (pe_tables.c) before anything of it is loaded: its tables, 32-bit or
 * not, its version and signature, and every name and ordinal it imports
 * present in the DLL it imports it from, two levels down; then whether the
 * two libraries load; Windows and the host, 32- or 64-bit; the ANSI code
 * page, the names a host's ANSI calls can reach, and a Big5 font; the COM
 * ports, and with --probe what fnMorbel finds on each, all ports at once.
 *
 * Inside, every name is UTF-8 and reaches Windows through its wide-character
 * calls, so a folder of any name is read as it is. The exit status is the
 * number of problems found, or 255 for a command line it cannot use.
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

#define MAX_PORTS          16
#define PATH_BYTES         2048 /* a path in UTF-8: MAX_PATH characters of three bytes each */
#define LINE_BYTES         4096
#define PE_MAX_FILE        0x4000000u /* 64 MiB: larger is no DLL of the card system */
#define MAX_DEPTH          2          /* our library, the card DLLs, and what those import */
#define DEFAULT_TIME_LIMIT 120        /* seconds for the whole run */
#define STATUS_USAGE       255

static int g_problems;
static int g_testKit; /* --test-kit: the kit's stand-ins are expected here */

/* --- output -----------------------------------------------------------------
 * One line per check: "ok", "PROBLEM" (counted) or "note", the subject, then
 * the finding; a problem's fix follows on a "fix:" line that repeats the
 * subject, so `grep PROBLEM` and `grep SUBJECT` each find what they need.
 * A console gets the text as wide characters, anything else as UTF-8. The
 * lock keeps the time limit's lines from cutting into a line. */
static CRITICAL_SECTION g_outputLock;

static void Write(const char *text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode, written;
    size_t length = strlen(text);
    if (out == NULL || out == INVALID_HANDLE_VALUE) {
        return;
    }
    if (GetConsoleMode(out, &mode)) {
        static WCHAR wide[LINE_BYTES];
        int count = MultiByteToWideChar(CP_UTF8, 0, text, (int)length, wide, LINE_BYTES);
        if (count > 0) {
            WriteConsoleW(out, wide, (DWORD)count, &written, NULL);
            return;
        }
    }
    WriteFile(out, text, (DWORD)length, &written, NULL);
}

static void Print(const char *format, ...) {
    char text[LINE_BYTES];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    EnterCriticalSection(&g_outputLock);
    Write(text);
    LeaveCriticalSection(&g_outputLock);
}

static void VLine(const char *kind, const char *subject, const char *fix, const char *format,
                  va_list args) {
    char text[LINE_BYTES];
    int used = snprintf(text, sizeof text, "  %-8s %-12s ", kind, subject);
    if (used > 0 && (size_t)used < sizeof text) {
        vsnprintf(text + used, sizeof text - (size_t)used, format, args);
    }
    EnterCriticalSection(&g_outputLock);
    Write(text);
    Write("\n");
    if (fix != NULL) {
        snprintf(text, sizeof text, "  %-8s %-12s fix: %s\n", "", subject, fix);
        Write(text);
    }
    LeaveCriticalSection(&g_outputLock);
}

static void Line(const char *kind, const char *subject, const char *format, ...) {
    va_list args;
    va_start(args, format);
    VLine(kind, subject, NULL, format, args);
    va_end(args);
}

static void Problem(const char *subject, const char *fix, const char *format, ...) {
    va_list args;
    InterlockedIncrement((LONG *)&g_problems);
    va_start(args, format);
    VLine("PROBLEM", subject, fix, format, args);
    va_end(args);
}

static void Summary(void) {
    if (g_problems == 0) {
        Print("No problems found.\n");
    } else {
        Print("%d problem%s found.\n", g_problems, g_problems == 1 ? "" : "s");
    }
}

/* --- the time limit and the way out on a fault -------------------------------
 * The run has a time limit: a check that hangs (a driver that never answers,
 * a DllMain that waits) must not leave the IT person with no answer. When it
 * runs out, the sections not finished are listed as not done and the summary
 * is printed all the same; a fault inside a check ends the same way. */
static const char *const kSections[] = {"Libraries", "Windows", "Text", "Serial ports"};
#define SECTION_COUNT (sizeof kSections / sizeof kSections[0])
static volatile LONG g_section; /* the one running now */
static volatile LONG g_stopping;

static void StopEarly(const char *why) {
    size_t i;
    if (InterlockedExchange(&g_stopping, 1) != 0) {
        Sleep(INFINITE); /* another thread is already ending the run */
    }
    InterlockedIncrement((LONG *)&g_problems);
    EnterCriticalSection(&g_outputLock);
    Write("\n");
    LeaveCriticalSection(&g_outputLock);
    Line("PROBLEM", "doctor", "%s", why);
    Line("", "doctor", "fix: send this output to the supplier");
    for (i = (size_t)g_section; i < SECTION_COUNT; ++i) {
        Line("note", kSections[i], i == (size_t)g_section ? "not finished" : "not done");
    }
    Summary();
    /* Not ExitProcess: the thread that hangs may hold the loader lock, which
     * the DLLs' detach would wait for. The output is written unbuffered. */
    TerminateProcess(GetCurrentProcess(),
                     (UINT)(g_problems < STATUS_USAGE ? g_problems : STATUS_USAGE - 1));
}

static DWORD g_timeLimit = DEFAULT_TIME_LIMIT;

static DWORD WINAPI Watchdog(LPVOID unused) {
    char why[128];
    (void)unused;
    Sleep(g_timeLimit * 1000u);
    snprintf(why, sizeof why, "the checks did not end within the time limit (%lu s), in \"%s\"",
             (unsigned long)g_timeLimit, kSections[g_section]);
    StopEarly(why);
    return 0;
}

static LONG WINAPI OnFault(EXCEPTION_POINTERS *fault) {
    char why[128];
    snprintf(why, sizeof why, "the doctor itself failed (exception 0x%08lX) in \"%s\"",
             (unsigned long)fault->ExceptionRecord->ExceptionCode, kSections[g_section]);
    StopEarly(why);
    return EXCEPTION_EXECUTE_HANDLER;
}

/* --- names between UTF-8 and Windows ---------------------------------------- */
static int ToWide(const char *utf8, WCHAR *wide, int size) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, size) > 0;
}

static int ToUtf8(const WCHAR *wide, char *utf8, int size) {
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, size, NULL, NULL) > 0;
}

static DWORD Attributes(const char *path) {
    WCHAR wide[PATH_BYTES];
    return ToWide(path, wide, PATH_BYTES) ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
}

/* Whether a host's ANSI calls reach `path` as it is: the name must go to the
 * ANSI code page and back unchanged. A character with no place in it becomes
 * "?" (no such file), or, worse, a look-alike by best fit ("café" as "cafe"
 * under 950), which can name a different file. *seen gets what those calls
 * would name instead. */
static int AnsiReaches(const char *path, char *seen, size_t seenSize) {
    WCHAR wide[PATH_BYTES], back[PATH_BYTES];
    char ansi[PATH_BYTES * 2];
    BOOL lost = FALSE;
    if (!ToWide(path, wide, PATH_BYTES)) {
        return 0;
    }
    /* Without WC_NO_BEST_FIT_CHARS, as a host's own conversions do. */
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, sizeof ansi, NULL, &lost) == 0 ||
        MultiByteToWideChar(CP_ACP, 0, ansi, -1, back, PATH_BYTES) == 0) {
        return 0;
    }
    if (!lost && lstrcmpW(wide, back) == 0) {
        return 1;
    }
    if (!ToUtf8(back, seen, (int)seenSize)) {
        snprintf(seen, seenSize, "?");
    }
    return 0;
}

static int CheckAnsiName(const char *subject, const char *path) {
    char seen[PATH_BYTES], fix[LINE_BYTES];
    if (AnsiReaches(path, seen, sizeof seen)) {
        return 1;
    }
    snprintf(fix, sizeof fix,
             "use a folder whose name has only characters of code page %u (for example only "
             "letters A-Z, digits and spaces), and move the host and the kit there",
             GetACP());
    Problem(subject, fix,
            "%s cannot be reached by a host's ANSI calls under code page %u: they would read it "
            "as %s",
            path, GetACP(), seen);
    return 0;
}

/* --- where the loader looks -------------------------------------------------
 * The order in which Windows searches for a DLL that a program in FOLDER
 * loads by name, with safe DLL search on: the program's folder, the system
 * folder, the Windows folder, the current folder (here the same as FOLDER),
 * then each folder of the PATH, however many. */
typedef struct LoaderSearch {
    char **dirs;
    int count, capacity;
    char systemDir[PATH_BYTES], windowsDir[PATH_BYTES];
    int folderNamed; /* FOLDER was given, not taken from the current folder */
} LoaderSearch;

static void AddDir(LoaderSearch *search, const char *dir, size_t length) {
    char *copy;
    if (length == 0 || length >= PATH_BYTES) {
        return;
    }
    if (search->count == search->capacity) {
        int grown = search->capacity ? search->capacity * 2 : 16;
        char **dirs = (char **)realloc(search->dirs, (size_t)grown * sizeof *dirs);
        if (dirs == NULL) {
            return;
        }
        search->dirs = dirs;
        search->capacity = grown;
    }
    if ((copy = (char *)malloc(length + 1)) == NULL) {
        return;
    }
    memcpy(copy, dir, length);
    copy[length] = 0;
    search->dirs[search->count++] = copy;
}

static void BuildSearchPath(LoaderSearch *search, const char *folder) {
    WCHAR wide[MAX_PATH];
    DWORD size;
    WCHAR *pathWide;
    char *path, *p;

    search->dirs = NULL;
    search->count = search->capacity = 0;
    search->systemDir[0] = search->windowsDir[0] = 0;
    if (GetSystemDirectoryW(wide, MAX_PATH)) {
        ToUtf8(wide, search->systemDir, PATH_BYTES);
    }
    if (GetWindowsDirectoryW(wide, MAX_PATH)) {
        ToUtf8(wide, search->windowsDir, PATH_BYTES);
    }
    AddDir(search, folder, strlen(folder));
    AddDir(search, search->systemDir, strlen(search->systemDir));
    AddDir(search, search->windowsDir, strlen(search->windowsDir));
    if ((size = GetEnvironmentVariableW(L"PATH", NULL, 0)) == 0) {
        return;
    }
    pathWide = (WCHAR *)malloc(size * sizeof *pathWide);
    path = (char *)malloc((size_t)size * 3 + 1);
    if (pathWide != NULL && path != NULL && GetEnvironmentVariableW(L"PATH", pathWide, size) &&
        WideCharToMultiByte(CP_UTF8, 0, pathWide, -1, path, (int)size * 3 + 1, NULL, NULL)) {
        for (p = path; *p;) {
            char *end = strchr(p, ';');
            size_t length = end ? (size_t)(end - p) : strlen(p);
            AddDir(search, p, length);
            p += length + (end ? 1 : 0);
        }
    }
    free(pathWide);
    free(path);
}

static void Join(char *out, size_t size, const char *dir, const char *name) {
    size_t length = strlen(dir);
    snprintf(out, size, "%s%s%s", dir,
             length && (dir[length - 1] == '\\' || dir[length - 1] == '/') ? "" : "\\", name);
}

/* The first folder of the search that holds `name`; 0 when none does. */
static int Find(const LoaderSearch *search, const char *name, char *found) {
    int i;
    for (i = 0; i < search->count; ++i) {
        DWORD attributes;
        if (strlen(search->dirs[i]) + 1 + strlen(name) >= PATH_BYTES) {
            continue;
        }
        Join(found, PATH_BYTES, search->dirs[i], name);
        attributes = Attributes(found);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return 1;
        }
    }
    return 0;
}

static int InFolder(const char *path, const char *dir) {
    size_t length = strlen(dir);
    return length != 0 && _strnicmp(path, dir, length) == 0 &&
           (path[length] == '\\' || path[length] == '/') && strchr(path + length + 1, '\\') == NULL;
}

/* "into C:\Host", or, when no FOLDER was named, words that send the reader
 * to the host's own folder rather than wherever the doctor was started. */
static void Where(const LoaderSearch *search, char *text, size_t size) {
    if (search->folderNamed) {
        snprintf(text, size, "into %s", search->dirs[0]);
    } else {
        snprintf(text, size,
                 "into the host application's folder (this run checked the current folder, %s; "
                 "name the host's folder: cardreader-doctor.exe FOLDER)",
                 search->dirs[0]);
    }
}

/* --- a file read as data ------------------------------------------------------ */
typedef struct PeFile {
    unsigned char *bytes;
    PeImage image;
    int verdict;
    const char *why;
} PeFile;

static int ReadPe(const char *path, PeFile *file) {
    WCHAR wide[PATH_BYTES];
    HANDLE handle;
    LARGE_INTEGER size;
    DWORD got = 0;

    memset(file, 0, sizeof *file);
    file->verdict = PE_NOT_PE;
    file->why = "cannot be read";
    if (!ToWide(path, wide, PATH_BYTES)) {
        return file->verdict;
    }
    handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        return file->verdict;
    }
    if (!GetFileSizeEx(handle, &size) || size.QuadPart > PE_MAX_FILE) {
        file->why = "is far larger than any DLL of the card system";
        CloseHandle(handle);
        return file->verdict;
    }
    file->bytes = (unsigned char *)malloc(size.QuadPart ? (size_t)size.QuadPart : 1);
    if (file->bytes == NULL ||
        (size.QuadPart && !ReadFile(handle, file->bytes, (DWORD)size.QuadPart, &got, NULL)) ||
        got != (DWORD)size.QuadPart) {
        CloseHandle(handle);
        return file->verdict;
    }
    CloseHandle(handle);
    // The bytes are the caller's now, freed by FreePe; the analyser does not follow them there.
    // NOLINTNEXTLINE(clang-analyzer-unix.Malloc)
    file->verdict = PeParse(file->bytes, (size_t)size.QuadPart, &file->image, &file->why);
    return file->verdict;
}

static void FreePe(PeFile *file) {
    PeFree(&file->image);
    free(file->bytes);
    file->bytes = NULL;
}

/* One PROBLEM line for a file whose own tables are not right. */
static void Damaged(const char *name, const char *path, const PeFile *file, const char *what) {
    char fix[LINE_BYTES];
    snprintf(fix, sizeof fix, "replace %s with %s", path, what);
    Problem(name, fix, "%s %s", path, file->why);
}

/* --- versions and descriptions ----------------------------------------------- */
static void *VersionBlock(const char *path) {
    WCHAR wide[PATH_BYTES];
    DWORD ignored, size;
    void *block;
    if (!ToWide(path, wide, PATH_BYTES) || (size = GetFileVersionInfoSizeW(wide, &ignored)) == 0 ||
        (block = malloc(size)) == NULL) {
        return NULL;
    }
    if (!GetFileVersionInfoW(wide, 0, size, block)) {
        free(block);
        return NULL;
    }
    return block;
}

static int FileVersion(void *block, char *text, size_t size) {
    VS_FIXEDFILEINFO *info;
    UINT length;
    if (block == NULL || !VerQueryValueW(block, L"\\", (void **)&info, &length) ||
        length < sizeof *info) {
        return 0;
    }
    snprintf(text, size, "%u.%u.%u.%u", (unsigned)HIWORD(info->dwFileVersionMS),
             (unsigned)LOWORD(info->dwFileVersionMS), (unsigned)HIWORD(info->dwFileVersionLS),
             (unsigned)LOWORD(info->dwFileVersionLS));
    return 1;
}

/* The FileDescription of the first language the file lists. */
static int FileDescription(void *block, char *text, size_t size) {
    struct {
        WORD language, codePage;
    } *translation;
    WCHAR key[64], *value;
    UINT length;
    if (block == NULL ||
        !VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void **)&translation, &length) ||
        length < sizeof *translation) {
        return 0;
    }
    _snwprintf(key, sizeof key / sizeof key[0] - 1, L"\\StringFileInfo\\%04x%04x\\FileDescription",
               translation->language, translation->codePage);
    key[sizeof key / sizeof key[0] - 1] = 0;
    if (!VerQueryValueW(block, key, (void **)&value, &length) || length == 0) {
        return 0;
    }
    return ToUtf8(value, text, (int)size);
}

/* The kit's stand-ins for the card system's DLLs say so in their version
 * resource. They are right for the demo and the tests (--test-kit) and a
 * problem anywhere a host runs for real. */
#define STANDIN_MARK ", for tests only"

static void CheckStandIn(const char *name, const char *path) {
    void *block = VersionBlock(path);
    char description[256];
    size_t length, mark = strlen(STANDIN_MARK);
    if (FileDescription(block, description, sizeof description) &&
        (length = strlen(description)) >= mark &&
        strcmp(description + length - mark, STANDIN_MARK) == 0) {
        if (g_testKit) {
            Line("note", name, "the kit's stand-in (\"%s\"), as --test-kit expects", description);
        } else {
            char fix[LINE_BYTES];
            snprintf(fix, sizeof fix,
                     "install the card system's own %s in place of the stand-in (the stand-ins "
                     "serve the kit's demo and tests only)",
                     name);
            Problem(name, fix, "%s is the kit's stand-in (\"%s\"), not the card system's own", path,
                    description);
        }
    }
    free(block);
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
typedef DWORD(WINAPI *PFN_CertGetNameStringW)(PCCERT_CONTEXT, DWORD, DWORD, void *, LPWSTR, DWORD);

#define KY_PROC(type, module, name) ((type)(void (*)(void))GetProcAddress(module, name))

/* The subject of the signer's certificate, as WinVerifyTrust found it. */
static void SignerName(HMODULE wintrust, HANDLE state, char *name, size_t size) {
    PFN_ProvData provData = KY_PROC(PFN_ProvData, wintrust, "WTHelperProvDataFromStateData");
    PFN_ProvSigner provSigner = KY_PROC(PFN_ProvSigner, wintrust, "WTHelperGetProvSignerFromChain");
    PFN_ProvCert provCert = KY_PROC(PFN_ProvCert, wintrust, "WTHelperGetProvCertFromChain");
    HMODULE crypt32 = LoadLibraryW(L"crypt32.dll");
    PFN_CertGetNameStringW certName =
        crypt32 ? KY_PROC(PFN_CertGetNameStringW, crypt32, "CertGetNameStringW") : NULL;
    CRYPT_PROVIDER_DATA *data;
    CRYPT_PROVIDER_SGNR *signer;
    CRYPT_PROVIDER_CERT *cert;
    WCHAR wide[256];

    name[0] = 0;
    if (provData && provSigner && provCert && certName && (data = provData(state)) != NULL &&
        (signer = provSigner(data, 0, FALSE, 0)) != NULL && (cert = provCert(signer, 0)) != NULL &&
        cert->pCert != NULL &&
        certName(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, wide, 256) > 1) {
        ToUtf8(wide, name, (int)size);
    }
    if (crypt32 != NULL) {
        FreeLibrary(crypt32);
    }
}

static void CheckSignature(const char *name, const char *path, int signature) {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WCHAR widePath[PATH_BYTES];
    WINTRUST_FILE_INFO file;
    WINTRUST_DATA trust;
    HMODULE wintrust;
    PFN_WinVerifyTrust verify;
    LONG result;
    char signer[256], by[300], fix[LINE_BYTES];

    if (signature == PE_UNSIGNED) {
        Line("note", name,
             "not signed (no Authenticode signature; a developer's build is not signed)");
        return;
    }
    if (signature == PE_SIGNED_OTHER) {
        snprintf(fix, sizeof fix, "copy %s from the kit again", name);
        Problem(name, fix, "its signature block is damaged or is not an Authenticode signature");
        return;
    }
    wintrust = LoadLibraryW(L"wintrust.dll");
    verify = wintrust ? KY_PROC(PFN_WinVerifyTrust, wintrust, "WinVerifyTrust") : NULL;
    if (verify == NULL || !ToWide(path, widePath, PATH_BYTES)) {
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
        snprintf(by, sizeof by, "signed by \"%.250s\"", signer);
    } else {
        snprintf(by, sizeof by, "signed");
    }
    switch ((unsigned long)result) {
    case ERROR_SUCCESS:
        Line("ok", name,
             "%s; WinVerifyTrust accepts it: the file matches its signature and this PC "
             "trusts the signer",
             by);
        break;
    case (unsigned long)TRUST_E_BAD_DIGEST:
        snprintf(
            fix, sizeof fix,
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

/* --- what a library imports ---------------------------------------------------
 * The card system's libraries are checked in full wherever they are, and so
 * is any other DLL outside the system folders; a DLL of Windows itself only
 * for being found. Each checked DLL's own imports are followed in turn, so
 * a DLL that a card DLL needs is named when it is the one missing. */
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

/* api-ms-win-* and ext-ms-* name sets of Windows' own functions, not files. */
static int IsApiSet(const char *dll) {
    return _strnicmp(dll, "api-ms-win-", 11) == 0 || _strnicmp(dll, "ext-ms-", 7) == 0;
}

static int CompareOrdinals(const void *a, const void *b) {
    uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
    return x < y ? -1 : x > y;
}

/* Appends `what` to a ", "-separated list, as far as it fits. */
static void Append(char *list, size_t size, const char *what) {
    size_t length = strlen(list);
    if (length + strlen(what) + 3 < size) {
        snprintf(list + length, size - length, "%s%s", length ? ", " : "", what);
    }
}

static int CheckDependencies(const LoaderSearch *search, const char *importer, const PeImage *image,
                             int depth);

/* One DLL that `importer` imports from: found, read, 32-bit, exporting
 * every name and ordinal wanted, and what it imports in turn. */
static void CheckDependency(const LoaderSearch *search, const char *importer,
                            const PeImage *importerImage, size_t first, int depth) {
    const char *dll = importerImage->imports[first].dll;
    char path[PATH_BYTES], missing[512], fix[LINE_BYTES], ordinalList[128], where[PATH_BYTES * 2];
    uint32_t *found;
    size_t j, ordinals = 0, names = 0;
    PeFile file;

    if (!Find(search, dll, path)) {
        Where(search, where, sizeof where);
        snprintf(fix, sizeof fix, "copy %s%s %s, beside %s",
                 IsCardLibrary(dll) ? "the card system's " : "", dll, where, importer);
        Problem(dll, fix,
                "not found where Windows looks for it (the folder, %s, %s, the PATH); "
                "%s needs it (Windows would refuse to load %s: error 126)",
                search->systemDir, search->windowsDir, importer, importer);
        return;
    }
    if (!IsCardLibrary(dll) &&
        (InFolder(path, search->systemDir) || InFolder(path, search->windowsDir))) {
        return; /* part of Windows */
    }
    if (!InFolder(path, search->dirs[0])) {
        CheckAnsiName(dll, path); /* the folder's own name is checked once, above */
    }
    if (ReadPe(path, &file) != PE_OK) {
        char what[256];
        snprintf(what, sizeof what, "a good copy of %s%s",
                 IsCardLibrary(dll) ? "the card system's " : "", dll);
        Damaged(dll, path, &file, what);
        FreePe(&file);
        return;
    }
    if (!PeIsX86(&file.image)) {
        snprintf(fix, sizeof fix, "replace it with the 32-bit %s%s",
                 IsCardLibrary(dll) ? "card system's " : "", dll);
        Problem(dll, fix, "%s is a %s DLL; %s is 32-bit and cannot use it", path,
                PeIsX64(&file.image) ? "64-bit" : "non-x86", importer);
        FreePe(&file);
        return;
    }
    if (IsCardLibrary(dll)) {
        CheckStandIn(dll, path);
    }

    missing[0] = ordinalList[0] = 0;
    found = (uint32_t *)malloc((importerImage->importCount + 1) * sizeof *found);
    for (j = first; j < importerImage->importCount; ++j) {
        const PeImport *item = &importerImage->imports[j];
        char what[96];
        if (_stricmp(item->dll, dll) != 0) {
            continue;
        }
        if (item->name ? PeExportsName(&file.image, item->name)
                       : PeExportsOrdinal(&file.image, item->ordinal)) {
            if (item->name) {
                ++names;
            } else if (found != NULL) {
                found[ordinals++] = item->ordinal;
            }
            continue;
        }
        if (item->name) {
            snprintf(what, sizeof what, "%.80s", item->name);
        } else {
            snprintf(what, sizeof what, "ordinal %u", (unsigned)item->ordinal);
        }
        Append(missing, sizeof missing, what);
    }
    if (found != NULL) {
        qsort(found, ordinals, sizeof found[0], CompareOrdinals);
        for (j = 0; j < ordinals; ++j) {
            char number[16];
            snprintf(number, sizeof number, "%u", (unsigned)found[j]);
            Append(ordinalList, sizeof ordinalList, number);
        }
        free(found);
    }
    if (missing[0]) {
        snprintf(fix, sizeof fix,
                 "this %s is not the version %s was built for: install the %s%s that goes with it",
                 dll, importer, IsCardLibrary(dll) ? "card system's own " : "", dll);
        Problem(dll, fix,
                "%s does not export %s, which %s imports (Windows would refuse to load "
                "%s: error 127)",
                path, missing, importer, importer);
    } else if (ordinals > 0) {
        Line("ok", dll, "%s, 32-bit, exports ordinals %s%s, which %s imports", path, ordinalList,
             names ? " and the names" : "", importer);
    } else {
        Line("ok", dll, "%s, 32-bit, exports the %u name%s that %s imports", path, (unsigned)names,
             names == 1 ? "" : "s", importer);
    }
    if (depth < MAX_DEPTH) {
        CheckDependencies(search, dll, &file.image, depth + 1);
    }
    FreePe(&file);
}

/* Checks each DLL that `importer` imports from. Returns the problems found. */
static int CheckDependencies(const LoaderSearch *search, const char *importer, const PeImage *image,
                             int depth) {
    int before = g_problems;
    size_t i, j;
    for (i = 0; i < image->importCount; ++i) {
        const char *dll = image->imports[i].dll;
        for (j = 0; j < i; ++j) {
            if (_stricmp(image->imports[j].dll, dll) == 0) {
                break;
            }
        }
        if (j < i || IsApiSet(dll)) {
            continue; /* this DLL is done, or is no file */
        }
        CheckDependency(search, importer, image, i, depth);
    }
    return g_problems - before;
}

/* --- our two libraries --------------------------------------------------------
 * Found, read as data, and only when all of that is right, loaded: a damaged
 * file is never handed to the loader, which may fault or hang on it. The
 * load is a plain LoadLibrary of the full path from the host's folder, so
 * the DLLs it needs are searched as they would be for the host. */
static HMODULE CheckLibrary(const LoaderSearch *search, const char *name) {
    char path[PATH_BYTES], version[32], fix[LINE_BYTES], where[PATH_BYTES * 2];
    PeFile file;
    HMODULE module;
    WCHAR wide[PATH_BYTES];
    void *block;
    int problems = g_problems;
    DWORD error;

    Where(search, where, sizeof where);
    if (!Find(search, name, path)) {
        snprintf(fix, sizeof fix, "copy %s from the kit %s", name, where);
        Problem(name, fix, "not found where Windows looks for it (the folder, %s, %s, the PATH)",
                search->systemDir, search->windowsDir);
        return NULL;
    }
    if (!InFolder(path, search->dirs[0])) {
        CheckAnsiName(name, path);
    }
    if (ReadPe(path, &file) != PE_OK) {
        char what[128];
        snprintf(what, sizeof what, "%s from the kit", name);
        Damaged(name, path, &file, what);
        FreePe(&file);
        return NULL;
    }
    if (!PeIsX86(&file.image)) {
        snprintf(fix, sizeof fix, "copy the 32-bit %s from the kit %s", name, where);
        Problem(name, fix, "%s is not a 32-bit DLL", path);
        FreePe(&file);
        return NULL;
    }
    Line("ok", name, "%s, 32-bit, its tables read right", path);
    block = VersionBlock(path);
    if (!FileVersion(block, version, sizeof version)) {
        snprintf(fix, sizeof fix, "copy %s from the kit again", name);
        Problem(name, fix, "has no version resource: it is not a build from the kit");
    } else if (strcmp(version, KY_VERSION_TEXT) != 0) {
        Line("note", name,
             "version %s, not this doctor's %s: right only if the host was built for it", version,
             KY_VERSION_TEXT);
    } else {
        Line("ok", name, "version %s", version);
    }
    free(block);
    CheckSignature(name, path, PeSignature(&file.image));
    CheckDependencies(search, name, &file.image, 1);
    FreePe(&file);

    if (g_problems != problems) {
        Line("note", name, "not loaded: the problem%s above would stop it or its calls first",
             g_problems - problems == 1 ? "" : "s");
        return NULL;
    }
    module = ToWide(path, wide, PATH_BYTES) ? LoadLibraryW(wide) : NULL;
    error = GetLastError();
    if (module != NULL) {
        Line("ok", name, "loads");
    } else {
        snprintf(fix, sizeof fix,
                 "reinstall %s from the kit; if it persists, send this output to the supplier",
                 name);
        Problem(name, fix, "does not load (error %lu)%s", error,
                error == ERROR_MOD_NOT_FOUND    ? ": a DLL it needs further down was not found"
                : error == ERROR_PROC_NOT_FOUND ? ": a function it needs further down is missing"
                                                : "");
    }
    return module;
}

/* --- Windows and the host, 32- or 64-bit ---------------------------------------
 * A 64-bit host cannot load Tarvex.dll or Morbel.dll: it loads Tarvex64.dll
 * and Morbel64.dll, which start kybridge32.exe from their own folder, and
 * that loads the 32-bit DLLs beside it. */
typedef BOOL(WINAPI *PFN_IsWow64Process)(HANDLE, PBOOL);

static int WindowsIs64Bit(void) {
    PFN_IsWow64Process isWow64 =
        KY_PROC(PFN_IsWow64Process, GetModuleHandleW(L"kernel32.dll"), "IsWow64Process");
    BOOL wow64 = FALSE;
    return isWow64 != NULL && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

static const char *const k64BitSet[] = {"Tarvex64.dll", "Morbel64.dll", "kybridge32.exe"};
#define SET_COUNT (sizeof k64BitSet / sizeof k64BitSet[0])

/* Checks the 64-bit set in `folder`; returns the number of its files that
 * are there and right, or -1 when none is there. */
static int Check64BitSet(const char *folder) {
    char path[PATH_BYTES], missing[256], fix[LINE_BYTES];
    size_t i, present = 0, right = 0;
    missing[0] = 0;
    for (i = 0; i < SET_COUNT; ++i) {
        PeFile file;
        int wants64 = i < 2;
        Join(path, sizeof path, folder, k64BitSet[i]);
        if (Attributes(path) == INVALID_FILE_ATTRIBUTES) {
            Append(missing, sizeof missing, k64BitSet[i]);
            continue;
        }
        ++present;
        if (ReadPe(path, &file) != PE_OK) {
            Damaged(k64BitSet[i], path, &file, "the kit's own copy");
        } else if (wants64 ? !PeIsX64(&file.image) : !PeIsX86(&file.image)) {
            snprintf(fix, sizeof fix, "copy %s from the kit's 64-bit set", k64BitSet[i]);
            Problem(k64BitSet[i], fix, "%s is not %s", path,
                    wants64 ? "a 64-bit DLL" : "the 32-bit surrogate program");
        } else if (i == 0 && !PeExportsName(&file.image, "kyUploadData")) {
            Problem(k64BitSet[i], "copy Tarvex64.dll from the kit's 64-bit set",
                    "%s does not export kyUploadData", path);
        } else if (i == 1 && !PeExportsName(&file.image, "fnMorbel")) {
            Problem(k64BitSet[i], "copy Morbel64.dll from the kit's 64-bit set",
                    "%s does not export fnMorbel", path);
        } else {
            Line("ok", k64BitSet[i], "%s, %s", path, wants64 ? "64-bit" : "32-bit");
            ++right;
        }
        FreePe(&file);
    }
    if (present == 0) {
        return -1;
    }
    if (missing[0]) {
        snprintf(fix, sizeof fix, "copy %s from the kit's 64-bit set into %s", missing, folder);
        Problem("64-bit set", fix, "%s %s missing from %s: the three go together, in one folder",
                missing, strchr(missing, ',') ? "are" : "is", folder);
    }
    return (int)right;
}

/* The host's .exe: its bitness decides which set it needs. A 64-bit host
 * needs the 64-bit set in its folder, and, as the kit lays it out, the
 * surrogate finds the 32-bit DLLs in that same folder, where the checks
 * that follow look for them. Returns 64 or 32, or 0 when the host is not
 * usable. */
static int CheckHost(const char *host, int windows64, const char *folder) {
    PeFile file;
    char fix[LINE_BYTES];
    int bits = 0;
    if (ReadPe(host, &file) != PE_OK) {
        Damaged("host", host, &file, "the host application's own .exe");
    } else if (PeIsX64(&file.image)) {
        bits = 64;
    } else if (PeIsX86(&file.image)) {
        bits = 32;
    } else {
        Problem("host", "name the host application's .exe with --host",
                "%s is neither a 32-bit nor a 64-bit x86 program", host);
    }
    FreePe(&file);
    if (bits == 64 && !windows64) {
        Problem("host", "run the host on 64-bit Windows, or use its 32-bit build",
                "%s is a 64-bit program, and this Windows is 32-bit: it cannot run here", host);
        return 0;
    }
    if (bits != 0) {
        Line("ok", "host", "%s is a %d-bit program", host, bits);
    }
    if (bits == 64) {
        int right = Check64BitSet(folder);
        if (right < 0) {
            snprintf(fix, sizeof fix,
                     "add the kit's 64-bit set to %s: Tarvex64.dll, Morbel64.dll and "
                     "kybridge32.exe, with the 32-bit DLLs beside kybridge32.exe",
                     folder);
            Problem("host", fix,
                    "%s is a 64-bit program and cannot load Tarvex.dll or Morbel.dll; this folder "
                    "has only the 32-bit kit",
                    host);
        }
    }
    return bits;
}

/* --- text ------------------------------------------------------------------ */
typedef struct FontsFound {
    int count;
    char first[LF_FACESIZE * 3];
} FontsFound;

static int CALLBACK CountFont(const LOGFONTW *font, const TEXTMETRICW *metric, DWORD type,
                              LPARAM data) {
    FontsFound *found = (FontsFound *)data;
    (void)metric;
    (void)type;
    if (found->count++ == 0) {
        ToUtf8(font->lfFaceName, found->first, (int)sizeof found->first);
    }
    return 1;
}

static void CheckText(void) {
    UINT acp = GetACP();
    LOGFONTW wanted;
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
        EnumFontFamiliesExW(dc, &wanted, (FONTENUMPROCW)CountFont, (LPARAM)&found, 0);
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

static void ReportProbe(const Probe *probe) {
    char name[16], fix[256];
    snprintf(name, sizeof name, "COM%u", (unsigned)probe->port);
    switch (probe->result) {
    case DETECT_READER_KIND1:
    case DETECT_READER_KIND2:
        Line("ok", name, "present and free; fnMorbel: 0x%02X, a kind %u reader (%lu ms)",
             (unsigned)probe->result, (unsigned)probe->result, probe->ms);
        break;
    case DETECT_NO_READER:
        Line("note", name, "present and free; fnMorbel: 0x00, no reader answered (%lu ms)",
             probe->ms);
        break;
    case DETECT_ERR_WRITE:
        snprintf(fix, sizeof fix, "check the cable and adapter of %s, then run this again", name);
        Problem(name, fix, "fnMorbel: 0xFD, the port took no data (%lu ms)", probe->ms);
        break;
    case DETECT_ERR_SETUP:
        snprintf(fix, sizeof fix,
                 "check the driver of %s's adapter in Device Manager (it must accept 9600 baud, "
                 "8 data bits, even parity)",
                 name);
        Problem(name, fix, "fnMorbel: 0xFE, the port could not be set up (%lu ms)", probe->ms);
        break;
    default:
        snprintf(fix, sizeof fix,
                 "close any program that holds %s and check its adapter, then run this again",
                 name);
        Problem(name, fix, "fnMorbel: 0x%02X, the port could not be opened (%lu ms)",
                (unsigned)probe->result, probe->ms);
        break;
    }
}

static void CheckPorts(const unsigned char *ports, int count, int listed, HMODULE morbel,
                       int probe) {
    Probe probes[MAX_PORTS];
    HANDLE threads[MAX_PORTS];
    int i, present = 0, probing = 0, readers = 0;
    char name[16], fix[256];
    WCHAR device[24], target[512];

    if (probe && morbel == NULL) {
        Line("note", "probe", "not done: Morbel.dll did not load (see above)");
    }
    for (i = 0; i < count; ++i) {
        HANDLE handle;
        DWORD error;
        /* Opening the port, shared with nobody, tells whether it exists and
         * whether another program holds it; a port that the device map
         * names but that does not open exists all the same. */
        snprintf(name, sizeof name, "COM%u", (unsigned)ports[i]);
        _snwprintf(device, sizeof device / sizeof device[0] - 1, L"\\\\.\\COM%u",
                   (unsigned)ports[i]);
        device[sizeof device / sizeof device[0] - 1] = 0;
        handle = CreateFileW(device, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
        error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
            QueryDosDeviceW(device + 4, target, sizeof target / sizeof target[0]) == 0) {
            if (listed) {
                snprintf(fix, sizeof fix,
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
                snprintf(fix, sizeof fix,
                         "close the program that holds %s (the reader's own utility, a terminal, "
                         "a second copy of the host) and run this again",
                         name);
                Problem(name, fix, "is in use by another program: fnMorbel gives 0xFF for it");
            } else {
                snprintf(fix, sizeof fix, "check the cable or adapter of %s in Device Manager",
                         name);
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
        } else {
            Line("note", name, "present and free; not probed: no thread could be started");
        }
    }
    if (probing > 0) {
        WaitForMultipleObjects((DWORD)probing, threads, TRUE, INFINITE);
        for (i = 0; i < probing; ++i) {
            CloseHandle(threads[i]);
            if (probes[i].result == DETECT_READER_KIND1 ||
                probes[i].result == DETECT_READER_KIND2) {
                ++readers;
            }
            ReportProbe(&probes[i]);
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

/* --- the command line ----------------------------------------------------------
 * Every value is checked before it is used; anything the doctor cannot use
 * gives the usage and status 255, and no check runs. */
static const char kUsage[] =
    "usage: cardreader-doctor.exe [--probe] [--ports N[,N...]] [--host EXE] [--test-kit]\n"
    "                             [--time-limit SECONDS] [FOLDER]\n"
    "  FOLDER        the host application's folder (default: the --host program's folder,\n"
    "                else the current folder)\n"
    "  --ports       the COM ports to check, 1 to 16 (default: every one of COM1..COM16)\n"
    "  --probe       also ask fnMorbel what answers on each free port, all at once\n"
    "  --host        the host application's .exe: whether it is 32- or 64-bit decides\n"
    "                which DLLs it needs\n"
    "  --test-kit    the kit's stand-ins are expected (the demo, the tests): a note,\n"
    "                not a problem\n"
    "  --time-limit  seconds for the whole run (default 120)\n"
    "The exit status is the number of problems found, or 255 for a command line\n"
    "it cannot use.\n";

static int Usage(const char *why, const char *what) {
    char text[LINE_BYTES];
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written;
    snprintf(text, sizeof text, "cardreader-doctor: %s%s%s\n%s", why, what ? ": " : "",
             what ? what : "", kUsage);
    if (err != NULL && err != INVALID_HANDLE_VALUE) {
        WriteFile(err, text, (DWORD)strlen(text), &written, NULL);
    }
    return STATUS_USAGE;
}

/* "3", "3,5,16": each port once, 1 to 16, digits and commas only. */
static int ParsePorts(const char *text, unsigned char *ports) {
    int count = 0, seen[MAX_PORTS + 1] = {0};
    const char *p = text;
    if (*p == 0) {
        return -1;
    }
    for (;;) {
        int n = 0, digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 3) {
            n = n * 10 + (*p++ - '0');
            ++digits;
        }
        if (digits == 0 || n < 1 || n > MAX_PORTS || (*p != ',' && *p != 0)) {
            return -1;
        }
        if (!seen[n]) {
            seen[n] = 1;
            ports[count++] = (unsigned char)n;
        }
        if (*p == 0) {
            return count;
        }
        ++p;
    }
}

static int ParseSeconds(const char *text, DWORD *seconds) {
    unsigned long n = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9' && digits < 6; ++text, ++digits) {
        n = n * 10 + (unsigned long)(*text - '0');
    }
    if (digits == 0 || *text != 0 || n == 0) {
        return 0;
    }
    *seconds = (DWORD)n;
    return 1;
}

/* A full path in UTF-8 of what the user named. */
static int FullPath(const char *name, char *full) {
    WCHAR wide[PATH_BYTES], out[PATH_BYTES];
    DWORD length;
    if (!ToWide(name, wide, PATH_BYTES)) {
        return 0;
    }
    length = GetFullPathNameW(wide, PATH_BYTES, out, NULL);
    return length != 0 && length < PATH_BYTES && ToUtf8(out, full, PATH_BYTES);
}

static void Utf8Arguments(int argc, WCHAR **wargv, char **argv) {
    int i;
    for (i = 0; i < argc; ++i) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, NULL, 0, NULL, NULL);
        argv[i] = (char *)malloc(size > 0 ? (size_t)size : 1);
        if (argv[i] == NULL || size <= 0 ||
            !WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, argv[i], size, NULL, NULL)) {
            if (argv[i] != NULL) {
                argv[i][0] = 0;
            }
        }
    }
}

int wmain(int argc, WCHAR **wargv) {
    char folder[PATH_BYTES], named[PATH_BYTES], host[PATH_BYTES], **argv;
    unsigned char ports[MAX_PORTS];
    int portCount = 0, listed = 0, probe = 0, windows64, i;
    LoaderSearch search;
    HMODULE tarvex, morbel;
    DWORD attributes;

    InitializeCriticalSection(&g_outputLock);
    argv = (char **)calloc((size_t)argc + 1, sizeof *argv);
    if (argv == NULL) {
        return STATUS_USAGE;
    }
    Utf8Arguments(argc, wargv, argv);
    named[0] = host[0] = 0;
    for (i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        int hasValue = i + 1 < argc;
        if (strcmp(arg, "/?") == 0 || strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            Print("%s", kUsage);
            return 0;
        } else if (strcmp(arg, "--probe") == 0) {
            probe = 1;
        } else if (strcmp(arg, "--test-kit") == 0) {
            g_testKit = 1;
        } else if (strcmp(arg, "--ports") == 0) {
            if (!hasValue || listed || (portCount = ParsePorts(argv[++i], ports)) <= 0) {
                return Usage("--ports wants one list of port numbers 1 to 16, such as 3 or 3,5",
                             hasValue ? argv[i] : NULL);
            }
            listed = 1;
        } else if (strcmp(arg, "--time-limit") == 0) {
            if (!hasValue || !ParseSeconds(argv[++i], &g_timeLimit)) {
                return Usage("--time-limit wants a number of seconds, 1 or more",
                             hasValue ? argv[i] : NULL);
            }
        } else if (strcmp(arg, "--host") == 0) {
            if (!hasValue || host[0] || !FullPath(argv[++i], host)) {
                return Usage("--host wants the host application's .exe, once",
                             hasValue ? argv[i] : NULL);
            }
            attributes = Attributes(host);
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                return Usage("--host names no file", host);
            }
        } else if (arg[0] == '-' || (arg[0] == '/' && arg[1] != 0 && arg[2] == 0)) {
            return Usage("unknown option", arg);
        } else if (named[0] != 0) {
            return Usage("one FOLDER only", arg);
        } else if (!FullPath(arg, named)) {
            return Usage("FOLDER cannot be read as a path", arg);
        }
    }
    // argv lives as long as the process, whose end frees it, on every way out.
    // NOLINTNEXTLINE(clang-analyzer-unix.Malloc)
    if (named[0]) {
        attributes = Attributes(named);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return Usage("FOLDER does not exist", named);
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return Usage("FOLDER is a file; name the folder that holds the host application",
                         named);
        }
        snprintf(folder, sizeof folder, "%s", named);
    } else if (host[0]) {
        char *slash;
        snprintf(folder, sizeof folder, "%s", host);
        if ((slash = strrchr(folder, '\\')) != NULL) {
            *slash = 0;
        }
    } else {
        WCHAR current[PATH_BYTES];
        DWORD length = GetCurrentDirectoryW(PATH_BYTES, current);
        if (length == 0 || length >= PATH_BYTES || !ToUtf8(current, folder, PATH_BYTES)) {
            return Usage("the current folder cannot be read; name FOLDER", NULL);
        }
    }
    if (!listed) {
        for (portCount = 0; portCount < MAX_PORTS; ++portCount) {
            ports[portCount] = (unsigned char)(portCount + 1);
        }
    }

    SetUnhandledExceptionFilter(OnFault);
    CloseHandle(CreateThread(NULL, 0, Watchdog, NULL, 0, NULL));
    BuildSearchPath(&search, folder);
    search.folderNamed = named[0] != 0 || host[0] != 0;
    {
        WCHAR wide[PATH_BYTES];
        /* The loads below search the current folder as a host started
         * there would. */
        if (ToWide(folder, wide, PATH_BYTES)) {
            SetCurrentDirectoryW(wide);
        }
    }

    Print("cardreader-doctor %s: the PC as a host application in this folder sees it\n",
          KY_VERSION_TEXT);
    Print("  folder: %s\n", folder);
    windows64 = WindowsIs64Bit();

    g_section = 0;
    Print("%s\n", kSections[0]);
    CheckAnsiName("folder", folder);
    if (host[0]) {
        CheckHost(host, windows64, folder);
    }
    tarvex = CheckLibrary(&search, "Tarvex.dll");
    morbel = CheckLibrary(&search, "Morbel.dll");

    g_section = 1;
    Print("%s\n", kSections[1]);
    Line("ok", "Windows",
         windows64 ? "64-bit Windows (this doctor runs under WoW64): 32-bit hosts load the kit's "
                     "DLLs, 64-bit hosts its 64-bit set"
                   : "32-bit Windows: only 32-bit hosts run here");

    g_section = 2;
    Print("%s\n", kSections[2]);
    CheckText();

    g_section = 3;
    Print("%s\n", kSections[3]);
    CheckPorts(ports, portCount, listed, morbel, probe);

    EnterCriticalSection(&g_outputLock);
    if (InterlockedExchange(&g_stopping, 1) != 0) {
        LeaveCriticalSection(&g_outputLock);
        Sleep(INFINITE); /* the time limit is ending the run */
    }
    LeaveCriticalSection(&g_outputLock);
    Summary();
    if (tarvex != NULL) {
        FreeLibrary(tarvex);
    }
    if (morbel != NULL) {
        FreeLibrary(morbel);
    }
    return g_problems < STATUS_USAGE ? g_problems : STATUS_USAGE - 1;
}
