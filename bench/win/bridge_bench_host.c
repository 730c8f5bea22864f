/*
 * bridge_bench_host.c - times calls as a host makes them, for the bridge's
 * benchmark (tools/bench-bridge.sh). Built twice: as a 32-bit program
 * (bridge_bench_host32.exe) that calls Tarvex.dll and Morbel.dll directly,
 * and as a 64-bit one (bridge_bench_host64.exe) that calls Tarvex64.dll and
 * Morbel64.dll, which go through kybridge32.exe.
 *
 *   bridge_bench_host.exe probe PORT RUNS EXPECTED
 *   bridge_bench_host.exe upload FILE SIZE COUNT RUNS
 *
 * Each call is timed alone with QueryPerformanceCounter and printed as
 * "call N ms=<ms> result=<code>", then checked (a CHECK line, host_check.h):
 * a call whose result is not EXPECTED (0 for uploads) ends the run with exit
 * status 1, so no figure comes from a failed call. RUNS is at least 1. The 32-bit upload routes
 * Tarvex.dll's boxes to the recorder, as the bridge's recording surrogate does.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HOST_NAME "bridge_bench_host"
#include "tests/win32/host_check.h"

#ifdef _WIN64
#define TARVEX_DLL "Tarvex64.dll"
#define MORBEL_DLL "Morbel64.dll"
#else
#include "tests/win32/record_boxes.h"
#define TARVEX_DLL "Tarvex.dll"
#define MORBEL_DLL "Morbel.dll"
#endif

typedef int32_t(WINAPI *UploadFn)(const char *, const char *, const char *);
typedef unsigned char(WINAPI *ProbeFn)(const unsigned char *);

static double Ms(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER rate) {
    return (double)(to.QuadPart - from.QuadPart) * 1000.0 / (double)rate.QuadPart;
}

static FARPROC Load(const char *dll, const char *name, HMODULE *module) {
    FARPROC function;
    *module = CHECKED_LOAD(dll);
    function = *module ? GetProcAddress(*module, name) : NULL;
    if (*module && !CHECK(function != NULL, "%s exports %s", dll, name)) {
        return NULL;
    }
    return function;
}

int main(int argc, char **argv) {
    LARGE_INTEGER rate, t0, t1;
    HMODULE module;
    int runs, i;
    setvbuf(stdout, NULL, _IONBF, 0);
    QueryPerformanceFrequency(&rate);
    if (argc == 5 && strcmp(argv[1], "probe") == 0 && atoi(argv[3]) > 0) {
        ProbeFn probe = (ProbeFn)(void *)Load(MORBEL_DLL, "fnMorbel", &module);
        unsigned char port = (unsigned char)atoi(argv[2]);
        unsigned expected = (unsigned)strtoul(argv[4], NULL, 16);
        runs = atoi(argv[3]);
        for (i = 1; probe && i <= runs; ++i) {
            unsigned char got;
            QueryPerformanceCounter(&t0);
            got = probe(&port);
            QueryPerformanceCounter(&t1);
            printf("call %d ms=%.3f result=0x%02X\n", i, Ms(t0, t1, rate), got);
            if (!CHECK(got == expected, "call %d: 0x%02X, want 0x%02X", i, got, expected)) {
                break;
            }
        }
        return HostExitCode();
    }
    if (argc == 6 && strcmp(argv[1], "upload") == 0 && atoi(argv[5]) > 0) {
        UploadFn upload = (UploadFn)(void *)Load(TARVEX_DLL, "kyUploadData", &module);
        runs = atoi(argv[5]);
#ifndef _WIN64
        if (upload && !CHECK(RecordBoxesOf(module), "the box recorder installed")) {
            return HostExitCode();
        }
#endif
        for (i = 1; upload && i <= runs; ++i) {
            int32_t got;
            QueryPerformanceCounter(&t0);
            got = upload(argv[2], argv[3], argv[4]);
            QueryPerformanceCounter(&t1);
            printf("call %d ms=%.3f result=%ld\n", i, Ms(t0, t1, rate), (long)got);
            if (!CHECK(got == 0, "call %d: %ld, want 0", i, (long)got)) {
                break;
            }
        }
        return HostExitCode();
    }
    fprintf(
        stderr,
        "usage: bridge_bench_host.exe probe PORT RUNS EXPECTED | upload FILE SIZE COUNT RUNS\n");
    return 2;
}
