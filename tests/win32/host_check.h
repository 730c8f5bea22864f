/*
 * host_check.h - the PASS / FAIL lines of a Windows test host:
 * "<HOST_NAME>: PASS <what>" on stdout, one a check. Each host is one C
 * file, so the counters live here; define HOST_NAME before the include.
 */
#ifndef TESTS_WIN32_HOST_CHECK_H
#define TESTS_WIN32_HOST_CHECK_H

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>

static int g_checks, g_failures;

static void Check(int ok, const char *format, ...) {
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

#endif
