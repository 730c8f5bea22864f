/*
 * loader.c - where the loader looks, and the lists of the system it goes
 * by, for the import graph (import_graph.h).
 *
 * The search order for a DLL that a program in FOLDER loads by name, with
 * safe DLL search on: the program's folder, the system folder, the 16-bit
 * system folder, the Windows folder, the current folder (here the same as
 * FOLDER), then each folder of the PATH, however many. The KnownDLLs are
 * the system's own list: the section objects of \KnownDlls (\KnownDlls32
 * for a 32-bit program on 64-bit Windows), or, where there are none, the
 * registry's list they are made from. The API set schema is the one
 * Windows maps into this process.
 */
#include "tools/cardreader-doctor/doctor.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef LONG(WINAPI *PFN_OpenDirectory)(HANDLE *, ACCESS_MASK, void *);
typedef LONG(WINAPI *PFN_QueryDirectory)(HANDLE, void *, ULONG, BOOLEAN, BOOLEAN, ULONG *, ULONG *);
typedef LONG(WINAPI *PFN_Close)(HANDLE);

typedef struct CountedText {
    USHORT length, maximum;
    WCHAR *buffer;
} CountedText;
typedef struct ObjectAttributes {
    ULONG length;
    HANDLE root;
    CountedText *name;
    ULONG attributes;
    void *descriptor, *quality;
} ObjectAttributes;
typedef struct DirectoryEntry {
    CountedText name, type;
} DirectoryEntry;

#define OBJECT_CASE_INSENSITIVE  0x40
#define DIRECTORY_QUERY          0x0001
#define KNOWN_DLLS_ENTRY_BYTES   4096
#define KNOWN_DLLS_REGISTRY_NAME 256

static void AddDir(WindowsLoader *loader, const char *dir, size_t length) {
    char *copy;
    if (length == 0 || length >= PATH_BYTES || loader->model.dirCount == LOADER_MAX_DIRS) {
        return;
    }
    if ((copy = (char *)malloc(length + 1)) == NULL) {
        return;
    }
    memcpy(copy, dir, length);
    copy[length] = 0;
    loader->dirs[loader->model.dirCount] = copy;
    loader->dirList[loader->model.dirCount] = copy;
    ++loader->model.dirCount;
}

static void AddKnown(WindowsLoader *loader, const char *name) {
    size_t i;
    char *copy;
    if (loader->model.knownCount == GRAPH_MAX_NODES || strchr(name, '.') == NULL) {
        return; /* KnownDllPath and the like are no DLL's name */
    }
    for (i = 0; i < loader->model.knownCount; ++i) {
        if (_stricmp(loader->known[i], name) == 0) {
            return;
        }
    }
    if ((copy = _strdup(name)) == NULL) {
        return;
    }
    loader->known[loader->model.knownCount] = copy;
    loader->knownList[loader->model.knownCount] = copy;
    ++loader->model.knownCount;
}

/* The section objects of the KnownDLLs directory; 0 when there is none. */
static int KnownFromObjects(WindowsLoader *loader, const WCHAR *directory) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    PFN_OpenDirectory open = KY_PROC(PFN_OpenDirectory, ntdll, "NtOpenDirectoryObject");
    PFN_QueryDirectory query = KY_PROC(PFN_QueryDirectory, ntdll, "NtQueryDirectoryObject");
    PFN_Close close = KY_PROC(PFN_Close, ntdll, "NtClose");
    CountedText name;
    ObjectAttributes attributes;
    HANDLE handle;
    ULONG context = 0, got = 0;
    static ULONG entry[KNOWN_DLLS_ENTRY_BYTES / sizeof(ULONG)];
    int count = 0;

    if (open == NULL || query == NULL || close == NULL) {
        return 0;
    }
    name.buffer = (WCHAR *)directory;
    name.length = (USHORT)(lstrlenW(directory) * sizeof(WCHAR));
    name.maximum = (USHORT)(name.length + sizeof(WCHAR));
    memset(&attributes, 0, sizeof attributes);
    attributes.length = sizeof attributes;
    attributes.name = &name;
    attributes.attributes = OBJECT_CASE_INSENSITIVE;
    if (open(&handle, DIRECTORY_QUERY, &attributes) != 0) {
        return 0;
    }
    while (count < GRAPH_MAX_NODES &&
           query(handle, entry, sizeof entry, TRUE, count == 0, &context, &got) == 0) {
        const DirectoryEntry *item = (const DirectoryEntry *)entry;
        WCHAR wide[KNOWN_DLLS_REGISTRY_NAME];
        char utf8[KNOWN_DLLS_REGISTRY_NAME * 3];
        size_t n = item->name.length / sizeof(WCHAR);
        if (n == 0 || n >= KNOWN_DLLS_REGISTRY_NAME) {
            continue;
        }
        memcpy(wide, item->name.buffer, n * sizeof(WCHAR));
        wide[n] = 0;
        if (ToUtf8(wide, utf8, sizeof utf8)) {
            AddKnown(loader, utf8);
        }
        ++count;
    }
    close(handle);
    return count;
}

/* The registry's list: each value's data names a DLL. */
static void KnownFromRegistry(WindowsLoader *loader) {
    HKEY key;
    DWORD i;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      L"System\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs", 0,
                      KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    for (i = 0; i < GRAPH_MAX_NODES; ++i) {
        WCHAR name[KNOWN_DLLS_REGISTRY_NAME], data[KNOWN_DLLS_REGISTRY_NAME];
        DWORD nameLength = KNOWN_DLLS_REGISTRY_NAME, dataBytes = sizeof data - sizeof(WCHAR), type;
        char utf8[KNOWN_DLLS_REGISTRY_NAME * 3];
        LONG status =
            RegEnumValueW(key, i, name, &nameLength, NULL, &type, (BYTE *)data, &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS || type != REG_SZ ||
            _wcsnicmp(name, L"DllDirectory", 12) == 0) {
            continue;
        }
        data[dataBytes / sizeof(WCHAR)] = 0;
        if (ToUtf8(data, utf8, sizeof utf8)) {
            AddKnown(loader, utf8);
        }
    }
    RegCloseKey(key);
}

/* The schema Windows mapped into this process (its PEB's ApiSetMap), its
 * size bounded by the mapping that holds it. */
static void ApiSchema(WindowsLoader *loader) {
#if defined(__i386__)
    const unsigned char *peb = (const unsigned char *)__readfsdword(0x30);
    const unsigned char *schema = *(const unsigned char *const *)(peb + 0x38);
#else
    const unsigned char *schema = NULL;
#endif
    MEMORY_BASIC_INFORMATION region;
    size_t available, size;
    if (schema == NULL || VirtualQuery(schema, &region, sizeof region) == 0 ||
        region.State != MEM_COMMIT) {
        return;
    }
    available = region.RegionSize - (size_t)(schema - (const unsigned char *)region.BaseAddress);
    if (available < 8) {
        return;
    }
    /* Version 6 says its size; another version is handed on whole, to be
     * named and not read. */
    size = *(const DWORD *)schema == 6 ? *(const DWORD *)(schema + 4) : 8;
    loader->model.apiSchema = schema;
    loader->model.apiSchemaSize = size < available ? size : available;
}

void LoaderBuild(WindowsLoader *loader, const char *folder, int folderNamed, int testKit) {
    WCHAR wide[MAX_PATH];
    DWORD size;
    WCHAR *pathWide;
    char *path, *p;

    memset(loader, 0, sizeof *loader);
    if (GetSystemDirectoryW(wide, MAX_PATH)) {
        ToUtf8(wide, loader->systemDir, PATH_BYTES);
    }
    if (GetWindowsDirectoryW(wide, MAX_PATH)) {
        ToUtf8(wide, loader->windowsDir, PATH_BYTES);
    }
    GraphJoinPath(loader->oldSystemDir, PATH_BYTES, loader->windowsDir, "System");
    loader->model.dirs = loader->dirList;
    AddDir(loader, folder, strlen(folder));
    AddDir(loader, loader->systemDir, strlen(loader->systemDir));
    AddDir(loader, loader->oldSystemDir, strlen(loader->oldSystemDir));
    AddDir(loader, loader->windowsDir, strlen(loader->windowsDir));
    if ((size = GetEnvironmentVariableW(L"PATH", NULL, 0)) != 0) {
        pathWide = (WCHAR *)malloc(size * sizeof *pathWide);
        path = (char *)malloc((size_t)size * 3 + 1);
        if (pathWide != NULL && path != NULL && GetEnvironmentVariableW(L"PATH", pathWide, size) &&
            WideCharToMultiByte(CP_UTF8, 0, pathWide, -1, path, (int)size * 3 + 1, NULL, NULL)) {
            for (p = path; *p;) {
                char *end = strchr(p, ';');
                size_t length = end ? (size_t)(end - p) : strlen(p);
                AddDir(loader, p, length);
                p += length + (end ? 1 : 0);
            }
        }
        free(pathWide);
        free(path);
    }
    loader->model.systemDir = loader->systemDir;
    loader->model.windowsDir = loader->windowsDir;
    loader->systemDirs[0] = loader->systemDir;
    loader->systemDirs[1] = loader->oldSystemDir;
    loader->systemDirs[2] = loader->windowsDir;
    loader->model.systemDirs = loader->systemDirs;
    loader->model.systemDirCount = 3;
    loader->model.knownDlls = loader->knownList;
    if (!KnownFromObjects(loader, WindowsIs64Bit() ? L"\\KnownDlls32" : L"\\KnownDlls")) {
        KnownFromRegistry(loader);
    }
    ApiSchema(loader);
    loader->model.testKit = testKit;
    /* "into C:\Host", or, when no FOLDER was named, words that send the
     * reader to the host's own folder rather than wherever the doctor was
     * started. */
    if (folderNamed) {
        snprintf(loader->where, sizeof loader->where, "into %s", folder);
    } else {
        snprintf(loader->where, sizeof loader->where,
                 "into the host application's folder (this run checked the current folder, %s; "
                 "name the host's folder: cardreader-doctor.exe FOLDER)",
                 folder);
    }
    loader->model.where = loader->where;
}

void LoaderFree(WindowsLoader *loader) {
    size_t i;
    for (i = 0; i < loader->model.dirCount; ++i) {
        free(loader->dirs[i]);
    }
    for (i = 0; i < loader->model.knownCount; ++i) {
        free(loader->known[i]);
    }
    memset(loader, 0, sizeof *loader);
}
