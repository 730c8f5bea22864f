/*
 * timing_host.exe - what loading the DLLs and one upload cost under Wine,
 * for `make bench` (tools/bench-wine.sh). Every timed call is checked (a
 * CHECK line, host_check.h): a load that fails or an upload that does not
 * return 0 ends the run with 1.
 *
 *   timing_host.exe load DLL                   the first LoadLibrary of DLL in this
 *                                              process, then FreeLibrary and a second
 *   timing_host.exe uploads N FILE SIZE COUNT  one warm-up kyUploadData call, then N
 *                                              timed ones
 *
 * The figures go to standard error, one "name=milliseconds" line each, and
 * so do the checks, since Tarvex writes its trace to standard output, whose
 * kind (a file, a character device) is what the benchmark varies.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define HOST_NAME      "timing_host"
#define HOST_CHECK_OUT stderr
#include "tests/win32/host_check.h"

typedef int32_t(WINAPI *UploadFn)(const char *, const char *, const char *);

static double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return (double)(to.QuadPart - from.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

static int TimeLoads(const char *dll) {
    LARGE_INTEGER start, end;
    for (int round = 0; round < 2; ++round) {
        QueryPerformanceCounter(&start);
        HMODULE module = LoadLibraryA(dll);
        QueryPerformanceCounter(&end);
        if (!CHECK(module != NULL, "LoadLibraryA(\"%s\") (error %lu)", dll,
                   module ? 0ul : GetLastError())) {
            return HostExitCode();
        }
        fprintf(stderr, "%s=%.3f\n", round == 0 ? "load_first_ms" : "load_again_ms",
                Milliseconds(start, end));
        FreeLibrary(module);
    }
    return HostExitCode();
}

static int TimeUploads(int count, const char *file, const char *size, const char *records) {
    HMODULE tarvex = LoadLibraryA("Tarvex.dll");
    UploadFn upload =
        tarvex ? (UploadFn)(void (*)(void))GetProcAddress(tarvex, "kyUploadData") : NULL;
    if (!CHECK(upload != NULL, "Tarvex.dll loaded, with kyUploadData (error %lu)",
               upload ? 0ul : GetLastError())) {
        return HostExitCode();
    }
    for (int i = 0; i <= count; ++i) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        int32_t result = upload(file, size, records);
        QueryPerformanceCounter(&end);
        if (!CHECK(result == 0, "upload %d: %ld, want 0", i, (long)result)) {
            return HostExitCode();
        }
        if (i > 0) {  // the first call is the warm-up
            fprintf(stderr, "upload_ms=%.3f\n", Milliseconds(start, end));
        }
    }
    FreeLibrary(tarvex);
    return HostExitCode();
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "load") == 0) {
        return TimeLoads(argv[2]);
    }
    if (argc == 6 && strcmp(argv[1], "uploads") == 0 && atoi(argv[2]) > 0) {
        return TimeUploads(atoi(argv[2]), argv[3], argv[4], argv[5]);
    }
    fprintf(stderr, "usage: timing_host.exe load DLL | uploads N FILE SIZE COUNT\n");
    return 2;
}
