/*
 * files.c - names between UTF-8 and Windows, and a file read whole as data
 * (never mapped, never loaded) for pe_tables.c and the import graph.
 */
#include "tools/cardreader-doctor/doctor.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Larger is no DLL of the card system, nor a host's .exe: 64 MiB. */
#define PE_MAX_FILE 0x4000000u

int ToWide(const char *utf8, WCHAR *wide, int size) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, size) > 0;
}

int ToUtf8(const WCHAR *wide, char *utf8, int size) {
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, size, NULL, NULL) > 0;
}

int WidePath(const char *utf8, WCHAR *wide, int size) {
    WCHAR plain[WIDE_PATH];
    int length;
    if (!ToWide(utf8, plain, WIDE_PATH)) {
        return 0;
    }
    length = lstrlenW(plain);
    /* Within MAX_PATH, or already \\?\ or \\.\: as it is. */
    if (length < MAX_PATH - 1 ||
        (plain[0] == L'\\' && plain[1] == L'\\' && (plain[2] == L'?' || plain[2] == L'.'))) {
        if (length + 1 > size) {
            return 0;
        }
        memcpy(wide, plain, (size_t)(length + 1) * sizeof *wide);
        return 1;
    }
    if (plain[0] == L'\\' && plain[1] == L'\\') { /* \\server\share\... as \\?\UNC\server\... */
        if (length + 7 > size) {
            return 0;
        }
        memcpy(wide, L"\\\\?\\UNC", 7 * sizeof *wide);
        memcpy(wide + 7, plain + 1, (size_t)length * sizeof *wide);
        return 1;
    }
    if (length + 5 > size) {
        return 0;
    }
    memcpy(wide, L"\\\\?\\", 4 * sizeof *wide);
    memcpy(wide + 4, plain, (size_t)(length + 1) * sizeof *wide);
    return 1;
}

DWORD Attributes(const char *path) {
    WCHAR wide[WIDE_PATH];
    return WidePath(path, wide, WIDE_PATH) ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
}

/* A full path in UTF-8 of what the user named. */
int FullPath(const char *name, char *full) {
    WCHAR wide[WIDE_PATH], out[WIDE_PATH];
    DWORD length;
    if (!ToWide(name, wide, WIDE_PATH)) {
        return 0;
    }
    length = GetFullPathNameW(wide, WIDE_PATH, out, NULL);
    return length != 0 && length < WIDE_PATH && ToUtf8(out, full, PATH_BYTES);
}

/* The whole file, or a GRAPH_READ_* failure. */
static int ReadWhole(const char *path, unsigned char **bytes, size_t *size, unsigned long *error) {
    WCHAR wide[WIDE_PATH];
    HANDLE handle;
    LARGE_INTEGER length;
    DWORD got = 0;
    *bytes = NULL;
    *size = 0;
    *error = 0;
    if (!WidePath(path, wide, WIDE_PATH)) {
        *error = ERROR_INVALID_NAME;
        return GRAPH_READ_FAILED;
    }
    /* Shared with writers too: a file another program has open is read as
     * it is; one held with no sharing at all gives ERROR_SHARING_VIOLATION. */
    handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return *error == ERROR_SHARING_VIOLATION || *error == ERROR_LOCK_VIOLATION
                   ? GRAPH_READ_LOCKED
                   : GRAPH_READ_FAILED;
    }
    if (!GetFileSizeEx(handle, &length) || length.QuadPart > PE_MAX_FILE) {
        *size = length.QuadPart > 0 ? (size_t)length.QuadPart : 0;
        CloseHandle(handle);
        return GRAPH_READ_HUGE;
    }
    *size = (size_t)length.QuadPart;
    *bytes = (unsigned char *)malloc(*size ? *size : 1);
    if (*bytes == NULL || (*size && !ReadFile(handle, *bytes, (DWORD)*size, &got, NULL)) ||
        got != (DWORD)*size) {
        *error = *bytes == NULL ? ERROR_NOT_ENOUGH_MEMORY : GetLastError();
        free(*bytes);
        *bytes = NULL;
        CloseHandle(handle);
        return *error == ERROR_LOCK_VIOLATION ? GRAPH_READ_LOCKED : GRAPH_READ_FAILED;
    }
    CloseHandle(handle);
    return GRAPH_READ_OK;
}

/* As the loader sees a path: one of MAX_PATH characters or more it cannot
 * open at all. */
static int FilesKind(void *context, const char *path) {
    WCHAR wide[WIDE_PATH];
    DWORD attributes;
    (void)context;
    if (!ToWide(path, wide, WIDE_PATH) || lstrlenW(wide) >= MAX_PATH) {
        return GRAPH_NONE;
    }
    attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return GRAPH_NONE;
    }
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? GRAPH_DIRECTORY : GRAPH_FILE;
}

static int FilesRead(void *context, const char *path, unsigned char **bytes, size_t *size,
                     unsigned long *error) {
    (void)context;
    return ReadWhole(path, bytes, size, error);
}

static void FilesRelease(void *context, unsigned char *bytes) {
    (void)context;
    free(bytes);
}

const GraphFiles kWindowsFiles = {NULL, FilesKind, FilesRead, FilesRelease};

int ReadPe(const char *path, PeFile *file) {
    int got;
    memset(file, 0, sizeof *file);
    got = ReadWhole(path, &file->bytes, &file->size, &file->error);
    if (got != GRAPH_READ_OK) {
        file->verdict = FILE_NOT_READ + got;
        return file->verdict;
    }
    // The bytes are the caller's now, freed by FreePe; the analyser does not follow them there.
    // NOLINTNEXTLINE(clang-analyzer-unix.Malloc)
    file->verdict = PeParse(file->bytes, file->size, &file->image, &file->why);
    return file->verdict;
}

void FreePe(PeFile *file) {
    PeFree(&file->image);
    free(file->bytes);
    file->bytes = NULL;
}

void ReportUnreadable(const char *subject, const char *path, const PeFile *file, const char *good) {
    char number[32];
    switch (file->verdict) {
    case FILE_NOT_READ + GRAPH_READ_LOCKED:
        REPORT_SAY(&g_report, MSG_FILE_LOCKED, subject, path, "");
        break;
    case FILE_NOT_READ + GRAPH_READ_HUGE:
        snprintf(number, sizeof number, "%lu", (unsigned long)file->size);
        REPORT_SAY(&g_report, MSG_FILE_HUGE, subject, path, number, good, "");
        break;
    case FILE_NOT_READ + GRAPH_READ_FAILED:
        snprintf(number, sizeof number, "%lu", file->error);
        REPORT_SAY(&g_report, MSG_FILE_UNREADABLE, subject, path, number, "");
        break;
    case PE_NOT_PE:
        REPORT_SAY(&g_report, MSG_FILE_NOT_PE, subject, path, "", good, "");
        break;
    case PE_CUT_SHORT:
        REPORT_SAY(&g_report, MSG_FILE_CUT_SHORT, subject, path, file->why, good, "");
        break;
    case PE_NO_MEMORY:
        REPORT_SAY(&g_report, MSG_FILE_UNREADABLE, subject, path, "8", "");
        break;
    default:
        REPORT_SAY(&g_report, MSG_FILE_DAMAGED, subject, path, file->why, good, "");
        break;
    }
}
