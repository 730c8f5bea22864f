/*
 * loader.c - where the loader looks: the order in which Windows searches
 * for a DLL that a program in FOLDER loads by name, with safe DLL search
 * on: the program's folder, the system folder, the Windows folder, the
 * current folder (here the same as FOLDER), then each folder of the PATH,
 * however many.
 */
#include "tools/cardreader-doctor/doctor.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

void BuildSearchPath(LoaderSearch *search, const char *folder) {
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

/* The first folder of the search that holds `name`; 0 when none does. */
int Find(const LoaderSearch *search, const char *name, char *found) {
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

int InFolder(const char *path, const char *dir) {
    size_t length = strlen(dir);
    return length != 0 && _strnicmp(path, dir, length) == 0 &&
           (path[length] == '\\' || path[length] == '/') && strchr(path + length + 1, '\\') == NULL;
}

/* "into C:\Host", or, when no FOLDER was named, words that send the reader
 * to the host's own folder rather than wherever the doctor was started. */
void Where(const LoaderSearch *search, char *text, size_t size) {
    if (search->folderNamed) {
        snprintf(text, size, "into %s", search->dirs[0]);
    } else {
        snprintf(text, size,
                 "into the host application's folder (this run checked the current folder, %s; "
                 "name the host's folder: cardreader-doctor.exe FOLDER)",
                 search->dirs[0]);
    }
}
