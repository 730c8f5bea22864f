/*
 * library.c - Tarvex.dll and Morbel.dll, and what they import.
 *
 * Each library is found, read as data (pe_tables.c) and only when all of
 * that is right, loaded: a damaged file is never handed to the loader. The
 * card system's libraries are checked in full wherever they are, and so is
 * any other DLL outside the system folders; a DLL of Windows itself only
 * for being found. Each checked DLL's own imports are followed in turn, so
 * a DLL that a card DLL needs is named when it is the one missing.
 */
#include "tools/cardreader-doctor/doctor.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "include/ky_version.h"

#define MAX_DEPTH 2 /* our library, the card DLLs, and what those import */

/* --- versions and descriptions ---------------------------------------------- */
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

static void CheckStandIn(const char *name, const char *path, int testKit) {
    void *block = VersionBlock(path);
    char description[256];
    size_t length, mark = strlen(STANDIN_MARK);
    if (FileDescription(block, description, sizeof description) &&
        (length = strlen(description)) >= mark &&
        strcmp(description + length - mark, STANDIN_MARK) == 0) {
        if (testKit) {
            REPORT_SAY(&g_report, MSG_STAND_IN_EXPECTED, name, description);
        } else {
            REPORT_SAY(&g_report, MSG_STAND_IN, name, path, description, name);
        }
    }
    free(block);
}

/* --- what a library imports ------------------------------------------------- */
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

static int CheckDependencies(const LoaderSearch *search, const char *importer, const PeImage *image,
                             int depth, int testKit);

/* One DLL that `importer` imports from: found, read, 32-bit, exporting
 * every name and ordinal wanted, and what it imports in turn. */
static void CheckDependency(const LoaderSearch *search, const char *importer,
                            const PeImage *importerImage, size_t first, int depth, int testKit) {
    const char *dll = importerImage->imports[first].dll;
    char path[PATH_BYTES], missing[512], ordinalList[128], where[PATH_BYTES * 2], what[256];
    char copy[256];
    uint32_t *found;
    size_t j, ordinals = 0, names = 0;
    PeFile file;
    int card = IsCardLibrary(dll);

    snprintf(copy, sizeof copy, "%s%s", card ? "the card system's " : "", dll);
    if (!Find(search, dll, path)) {
        Where(search, where, sizeof where);
        REPORT_SAY(&g_report, MSG_NEEDED_NOT_FOUND, dll, search->systemDir, search->windowsDir,
                   importer, "needs", importer, copy, where);
        return;
    }
    if (!card && (InFolder(path, search->systemDir) || InFolder(path, search->windowsDir))) {
        return; /* part of Windows */
    }
    if (!InFolder(path, search->dirs[0])) {
        CheckAnsiName(dll, path); /* the folder's own name is checked once, above */
    }
    if (ReadPe(path, &file) != PE_OK) {
        snprintf(what, sizeof what, "a good copy of %s", copy);
        ReportUnreadable(dll, path, &file, what);
        FreePe(&file);
        return;
    }
    if (!PeIsX86(&file.image)) {
        snprintf(what, sizeof what, "%s%s", card ? "card system's " : "", dll);
        REPORT_SAY(&g_report, MSG_WRONG_MACHINE, dll, path,
                   PeIsX64(&file.image) ? "64-bit" : "non-x86", importer, "is", what);
        FreePe(&file);
        return;
    }
    if (card) {
        CheckStandIn(dll, path, testKit);
    }

    missing[0] = ordinalList[0] = 0;
    found = (uint32_t *)malloc((importerImage->importCount + 1) * sizeof *found);
    for (j = first; j < importerImage->importCount; ++j) {
        const PeImport *item = &importerImage->imports[j];
        char one[96];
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
            snprintf(one, sizeof one, "%.80s", item->name);
        } else {
            snprintf(one, sizeof one, "ordinal %u", (unsigned)item->ordinal);
        }
        ReportAppend(missing, sizeof missing, one);
    }
    if (found != NULL) {
        qsort(found, ordinals, sizeof found[0], CompareOrdinals);
        for (j = 0; j < ordinals; ++j) {
            char number[16];
            snprintf(number, sizeof number, "%u", (unsigned)found[j]);
            ReportAppend(ordinalList, sizeof ordinalList, number);
        }
        free(found);
    }
    if (missing[0]) {
        char text[1024];
        snprintf(text, sizeof text, "%s, which %s imports", missing, importer);
        snprintf(what, sizeof what, "%s%s", card ? "card system's own " : "", dll);
        REPORT_SAY(&g_report, MSG_MISSING_EXPORTS, dll, path, text, importer, dll, what);
    } else if (ordinals > 0) {
        ReportOk(&g_report, dll, "%s, 32-bit, exports ordinals %s%s, which %s imports", path,
                 ordinalList, names ? " and the names" : "", importer);
    } else {
        ReportOk(&g_report, dll, "%s, 32-bit, exports the %u name%s that %s imports", path,
                 (unsigned)names, names == 1 ? "" : "s", importer);
    }
    if (depth < MAX_DEPTH) {
        CheckDependencies(search, dll, &file.image, depth + 1, testKit);
    }
    FreePe(&file);
}

/* Checks each DLL that `importer` imports from. Returns the problems found. */
static int CheckDependencies(const LoaderSearch *search, const char *importer, const PeImage *image,
                             int depth, int testKit) {
    int before = g_report.problems;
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
        CheckDependency(search, importer, image, i, depth, testKit);
    }
    return g_report.problems - before;
}

/* --- our two libraries --------------------------------------------------------
 * The load is a plain LoadLibrary of the full path from the host's folder,
 * so the DLLs it needs are searched as they would be for the host. */
HMODULE CheckLibrary(const LoaderSearch *search, const char *name, int testKit) {
    char path[PATH_BYTES], version[32], where[PATH_BYTES * 2], number[16], what[128];
    PeFile file;
    HMODULE module;
    WCHAR wide[PATH_BYTES];
    void *block;
    int problems = g_report.problems;
    DWORD error;

    Where(search, where, sizeof where);
    if (!Find(search, name, path)) {
        snprintf(what, sizeof what, "%s from the kit", name);
        REPORT_SAY(&g_report, MSG_NOT_FOUND, name, search->systemDir, search->windowsDir, what,
                   where);
        return NULL;
    }
    if (!InFolder(path, search->dirs[0])) {
        CheckAnsiName(name, path);
    }
    if (ReadPe(path, &file) != PE_OK) {
        snprintf(what, sizeof what, "%s from the kit", name);
        ReportUnreadable(name, path, &file, what);
        FreePe(&file);
        return NULL;
    }
    if (!PeIsX86(&file.image)) {
        REPORT_SAY(&g_report, MSG_NOT_32_BIT, name, path, name, where);
        FreePe(&file);
        return NULL;
    }
    ReportOk(&g_report, name, "%s, 32-bit, its tables read right", path);
    block = VersionBlock(path);
    if (!FileVersion(block, version, sizeof version)) {
        REPORT_SAY(&g_report, MSG_NO_VERSION, name, name);
    } else if (strcmp(version, KY_VERSION_TEXT) != 0) {
        REPORT_SAY(&g_report, MSG_OTHER_VERSION, name, version, KY_VERSION_TEXT);
    } else {
        ReportOk(&g_report, name, "version %s", version);
    }
    free(block);
    CheckSignature(name, path, PeSignature(&file.image));
    CheckDependencies(search, name, &file.image, 1, testKit);
    FreePe(&file);

    if (g_report.problems != problems) {
        REPORT_SAY(&g_report, MSG_NOT_LOADED, name,
                   g_report.problems - problems == 1 ? "problem" : "problems");
        return NULL;
    }
    module = ToWide(path, wide, PATH_BYTES) ? LoadLibraryW(wide) : NULL;
    error = GetLastError();
    if (module != NULL) {
        ReportOk(&g_report, name, "loads");
    } else {
        snprintf(number, sizeof number, "%lu", error);
        REPORT_SAY(&g_report, MSG_LOAD_FAILED, name, number,
                   error == ERROR_MOD_NOT_FOUND    ? ": a DLL it needs further down was not found"
                   : error == ERROR_PROC_NOT_FOUND ? ": a function it needs further down is missing"
                                                   : "",
                   name);
    }
    return module;
}
