/*
 * limit_host.c - the largest file a host can upload, for the limits test
 * (tests/e2e/limits_wine_test.cpp). Built three times: a 32-bit host
 * (limit_host32.exe) and the same large-address-aware (limit_host32_laa.exe),
 * both calling Tarvex.dll, and a 64-bit host (limit_host64.exe) calling
 * Tarvex64.dll, whose buffer is kybridge32.exe's.
 *
 *   limit_host.exe search FILE LOW HIGH STEP
 *       The largest size text, in MiB, between LOW and HIGH at a resolution
 *       of STEP for which kyUploadData gets its buffer (pszSize + 10
 *       bytes): FILE is a small file, so that each try costs no more than
 *       its allocation. LOW must give 0 and HIGH 6016 (no buffer); so must
 *       every try, or the run fails. Prints "limit_mib=N".
 *   limit_host.exe upload FILE SIZE
 *       One upload of FILE with the size text SIZE; prints "result=N".
 *
 * Its checks are CHECK lines (host_check.h); the exit status is 0 only when
 * each passed. The data centre and the stand-ins are the caller's. The
 * 32-bit hosts route Tarvex.dll's boxes to the recorder, as
 * kybridge32_recording.exe does for the 64-bit one, so no call waits for a
 * user.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HOST_NAME "limit_host"
#include "tests/win32/host_check.h"

#ifdef _WIN64
#define TARVEX_DLL "Tarvex64.dll"
#else
#include "tests/win32/record_boxes.h"
#define TARVEX_DLL "Tarvex.dll"
#endif

#define MIB              1048576ull
#define RESULT_NO_MEMORY 6016

typedef int32_t(WINAPI *UploadFn)(const char *, const char *, const char *);

static UploadFn g_upload;

/* One upload with the size text of mib MiB: 0 (a buffer) or 6016 (none). */
static int32_t Try(const char *file, unsigned long long mib) {
    char size[32];
    int32_t got;
    snprintf(size, sizeof size, "%llu", mib * MIB);
    got = g_upload(file, size, "1");
    printf("try %llu MiB: %ld\n", mib, (long)got);
    return got;
}

static int Search(const char *file, unsigned long long low, unsigned long long high,
                  unsigned long long step) {
    const int32_t atLow = Try(file, low), atHigh = Try(file, high);
    if (!CHECK(atLow == 0 && atHigh == RESULT_NO_MEMORY,
               "%llu MiB fits (%ld) and %llu MiB does not (%ld)", low, (long)atLow, high,
               (long)atHigh)) {
        return HostExitCode();
    }
    while (high - low > step) {
        unsigned long long middle = low + (high - low) / 2;
        int32_t got = Try(file, middle);
        if (!CHECK(got == 0 || got == RESULT_NO_MEMORY, "%llu MiB gave %ld: 0 or %d", middle,
                   (long)got, RESULT_NO_MEMORY)) {
            return HostExitCode();
        }
        if (got == 0) {
            low = middle;
        } else {
            high = middle;
        }
    }
    printf("limit_mib=%llu\n", low);
    return HostExitCode();
}

int main(int argc, char **argv) {
    HMODULE tarvex;
    setvbuf(stdout, NULL, _IONBF, 0);
    tarvex = LoadLibraryA(TARVEX_DLL);
    g_upload = tarvex ? (UploadFn)(void *)GetProcAddress(tarvex, "kyUploadData") : NULL;
    if (!CHECK(g_upload != NULL, "%s loaded, with kyUploadData (error %lu)", TARVEX_DLL,
               g_upload ? 0ul : GetLastError())) {
        return HostExitCode();
    }
#ifndef _WIN64
    if (!CHECK(RecordBoxesOf(tarvex), "the box recorder installed")) {
        return HostExitCode();
    }
#endif
    if (argc == 6 && strcmp(argv[1], "search") == 0) {
        return Search(argv[2], strtoull(argv[3], NULL, 10), strtoull(argv[4], NULL, 10),
                      strtoull(argv[5], NULL, 10));
    }
    if (argc == 4 && strcmp(argv[1], "upload") == 0) {
        printf("result=%ld\n", (long)g_upload(argv[2], argv[3], "1"));
        return HostExitCode();
    }
    fprintf(stderr, "usage: limit_host.exe search FILE LOW HIGH STEP | upload FILE SIZE\n");
    return 2;
}
