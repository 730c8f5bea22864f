/*
 * files.c - names between UTF-8 and Windows, and a file read whole as data
 * (never mapped, never loaded) for pe_tables.c.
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

DWORD Attributes(const char *path) {
    WCHAR wide[PATH_BYTES];
    return ToWide(path, wide, PATH_BYTES) ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
}

/* A full path in UTF-8 of what the user named. */
int FullPath(const char *name, char *full) {
    WCHAR wide[PATH_BYTES], out[PATH_BYTES];
    DWORD length;
    if (!ToWide(name, wide, PATH_BYTES)) {
        return 0;
    }
    length = GetFullPathNameW(wide, PATH_BYTES, out, NULL);
    return length != 0 && length < PATH_BYTES && ToUtf8(out, full, PATH_BYTES);
}

void Join(char *out, size_t size, const char *dir, const char *name) {
    size_t length = strlen(dir);
    snprintf(out, size, "%s%s%s", dir,
             length && (dir[length - 1] == '\\' || dir[length - 1] == '/') ? "" : "\\", name);
}

int ReadPe(const char *path, PeFile *file) {
    WCHAR wide[PATH_BYTES];
    HANDLE handle;
    LARGE_INTEGER size;
    DWORD got = 0;

    memset(file, 0, sizeof *file);
    file->verdict = FILE_UNREADABLE;
    if (!ToWide(path, wide, PATH_BYTES)) {
        file->error = ERROR_INVALID_NAME;
        return file->verdict;
    }
    /* Shared with writers too: a file another program has open is read as
     * it is; one held with no sharing at all gives ERROR_SHARING_VIOLATION. */
    handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        file->error = GetLastError();
        if (file->error == ERROR_SHARING_VIOLATION || file->error == ERROR_LOCK_VIOLATION) {
            file->verdict = FILE_LOCKED;
        }
        return file->verdict;
    }
    if (!GetFileSizeEx(handle, &size) || size.QuadPart > PE_MAX_FILE) {
        file->verdict = FILE_HUGE;
        file->size = (size_t)(size.QuadPart > 0 ? size.QuadPart : 0);
        CloseHandle(handle);
        return file->verdict;
    }
    file->size = (size_t)size.QuadPart;
    file->bytes = (unsigned char *)malloc(file->size ? file->size : 1);
    if (file->bytes == NULL ||
        (file->size && !ReadFile(handle, file->bytes, (DWORD)file->size, &got, NULL)) ||
        got != (DWORD)file->size) {
        file->error = file->bytes == NULL ? ERROR_NOT_ENOUGH_MEMORY : GetLastError();
        if (file->error == ERROR_LOCK_VIOLATION) {
            file->verdict = FILE_LOCKED;
        }
        CloseHandle(handle);
        return file->verdict;
    }
    CloseHandle(handle);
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
    case FILE_LOCKED:
        REPORT_SAY(&g_report, MSG_FILE_LOCKED, subject, path);
        break;
    case FILE_HUGE:
        snprintf(number, sizeof number, "%lu", (unsigned long)file->size);
        REPORT_SAY(&g_report, MSG_FILE_HUGE, subject, path, number, good);
        break;
    case PE_NOT_PE:
        REPORT_SAY(&g_report, MSG_FILE_NOT_PE, subject, path, "", good);
        break;
    case PE_CUT_SHORT:
        REPORT_SAY(&g_report, MSG_FILE_CUT_SHORT, subject, path, file->why, good);
        break;
    case PE_DAMAGED:
        REPORT_SAY(&g_report, MSG_FILE_DAMAGED, subject, path, file->why, good);
        break;
    default:
        snprintf(
            number, sizeof number, "%lu",
            file->verdict == PE_NO_MEMORY ? (unsigned long)ERROR_NOT_ENOUGH_MEMORY : file->error);
        REPORT_SAY(&g_report, MSG_FILE_UNREADABLE, subject, path, number);
        break;
    }
}
