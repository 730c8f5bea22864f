/*
 * host_check.h - the checks of a Windows test host, one line each on
 * standard output:
 *
 *   <HOST_NAME>: PASS <what>
 *   <HOST_NAME>: FAIL <file>:<line>: <what>
 *
 * CHECK(condition, format, ...) makes one; the format says what was checked
 * and what came, as printf would. A host ends with `return HostExitCode();`,
 * which prints the count and gives 0 only when at least one check was made
 * and none failed: a host whose checks were all skipped (a table that came
 * out empty, a branch never taken) fails rather than passes.
 *
 * CHECK's value is the verdict, for a host that stops at its first failure.
 * The lines go to standard output, or to HOST_CHECK_OUT when a host defines
 * it (stderr, for a host whose standard output is Tarvex's trace).
 *
 * Each host is one C file, so the counters live here; define HOST_NAME
 * before the include. Also the count of the process's open handles, which
 * the hosts that look for leaks share, and the run of the host itself as a
 * child process, for the hosts whose cases end their process.
 */
#ifndef TESTS_WIN32_HOST_CHECK_H
#define TESTS_WIN32_HOST_CHECK_H

#include <windows.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifndef HOST_CHECK_OUT
#define HOST_CHECK_OUT stdout
#endif

static int g_checks, g_failures;

#define CHECK(condition, ...) HostCheck(__FILE__, __LINE__, (condition) ? 1 : 0, __VA_ARGS__)

/* The file's name without its folders: the build passes full paths. */
static inline const char *HostBaseName(const char *path) {
    const char *name = path;
    for (; *path; ++path) {
        if (*path == '/' || *path == '\\') {
            name = path + 1;
        }
    }
    return name;
}

/* One check's line; CHECK gives the place. Returns ok. */
static inline int HostCheck(const char *file, int line, int ok, const char *format, ...) {
    va_list args;
    ++g_checks;
    if (ok) {
        fprintf(HOST_CHECK_OUT, "%s: PASS ", HOST_NAME);
    } else {
        ++g_failures;
        fprintf(HOST_CHECK_OUT, "%s: FAIL %s:%d: ", HOST_NAME, HostBaseName(file), line);
    }
    va_start(args, format);
    vfprintf(HOST_CHECK_OUT, format, args);
    va_end(args);
    fprintf(HOST_CHECK_OUT, "\n");
    fflush(HOST_CHECK_OUT);
    return ok;
}

/* The host's exit status: 0 when it made a check and none failed. */
static inline int HostExitCode(void) {
    if (g_checks == 0) {
        fprintf(HOST_CHECK_OUT, "%s: FAIL no check was made\n", HOST_NAME);
    }
    fprintf(HOST_CHECK_OUT, "%s: %d checks, %d failed\n", HOST_NAME, g_checks, g_failures);
    fflush(HOST_CHECK_OUT);
    return g_checks == 0 || g_failures != 0 ? 1 : 0;
}

/* LoadLibraryA(dll) as a check of its own; NULL if it did not load. The
 * line named is the caller's. */
#define CHECKED_LOAD(dll) HostCheckedLoad(__FILE__, __LINE__, dll)
static inline HMODULE HostCheckedLoad(const char *file, int line, const char *dll) {
    HMODULE module = LoadLibraryA(dll);
    HostCheck(file, line, module != NULL, "LoadLibraryA(\"%s\") (error %lu)", dll,
              module ? 0ul : GetLastError());
    return module;
}

/* The longest command line HostRunSelf builds. */
#define HOST_COMMAND_LINE_MAX 600

/* Runs this program again as "<self> ARGUMENTS" and waits for it. The
 * child's whole 32-bit exit code goes to *code (Wine's own exit status
 * would cut it to its low byte); 0 when the child could not be started. */
static inline int HostRunSelf(const char *arguments, DWORD *code) {
    char self[MAX_PATH] = "";
    char command[HOST_COMMAND_LINE_MAX];
    DWORD length = GetModuleFileNameA(NULL, self, sizeof self);
    if (length == 0 || length >= sizeof self) {
        return 0;
    }
    int written = snprintf(command, sizeof command, "\"%s\" %s", self, arguments);
    if (written < 0 || written >= (int)sizeof command) {
        return 0;
    }
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    fflush(stdout);
    if (!CreateProcessA(self, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
        return 0;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    GetExitCodeProcess(child.hProcess, code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return 1;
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
