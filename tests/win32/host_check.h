/*
 * host_check.h - the PASS / FAIL lines of a Windows test host:
 * "<HOST_NAME>: PASS <what>" on stdout, one a check. Each host is one C
 * file, so the counters live here; define HOST_NAME before the include.
 * Also the count of the process's open handles, which the hosts that look
 * for leaks share.
 */
#ifndef TESTS_WIN32_HOST_CHECK_H
#define TESTS_WIN32_HOST_CHECK_H

#include <windows.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

static int g_checks, g_failures;

static inline void Check(int ok, const char *format, ...) {
    va_list args;
    ++g_checks;
    if (!ok) {
        ++g_failures;
    }
    printf("%s: %s ", HOST_NAME, ok ? "PASS" : "FAIL");
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
    fflush(stdout);
}

/* LoadLibraryA(dll) as a check of its own; NULL if it did not load. */
static inline HMODULE CheckedLoad(const char *dll) {
    HMODULE module = LoadLibraryA(dll);
    Check(module != NULL, "LoadLibraryA(\"%s\") (error %lu)", dll, module ? 0ul : GetLastError());
    return module;
}

/* Handle values are multiples of 4; this many covers 64 Ki handles. */
#define HANDLE_VALUE_LIMIT 0x40000u

/* The process's open handles, counted by asking GetHandleInformation about
 * every handle value, since Wine's GetProcessHandleCount answers 0. */
static inline unsigned long CountHandles(void) {
    unsigned long n = 0;
    uintptr_t value;
    for (value = 4; value < HANDLE_VALUE_LIMIT; value += 4) {
        DWORD flags;
        if (GetHandleInformation((HANDLE)value, &flags)) {
            ++n;
        }
    }
    return n;
}

#endif
