/*
 * overrun_host.exe: a stack buffer overrun that rewrites the return address,
 * in code built with the DLLs' flags and their stack guard. The guard must end
 * the process before the function returns, with STATUS_STACK_BUFFER_OVERRUN,
 * and no handler of the host may see it: a vectored handler that reports any
 * exception stands here for a host that catches everything. The same source
 * built without the guard shows that the overrun does reach the return
 * address (it "returns" into Hijacked).
 *   overrun_host.exe BYTES   (0: no overrun, the call returns normally)
 * The overrun runs in a child process, started as "overrun_host.exe BYTES
 * child", so that this process can print the child's whole 32-bit exit code,
 * which Wine's own exit status would cut to its low byte; the start of the
 * child is checked (a CHECK line, host_check.h), the code is the caller's to
 * judge.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define HOST_NAME "overrun_host"
#include "tests/win32/host_check.h"

static void Hijacked(void) {
    puts("HIJACKED: returned into the overwritten address");
    fflush(stdout);
    ExitProcess(3);
}

static LONG CALLBACK OnException(EXCEPTION_POINTERS *exception) {
    printf("CAUGHT: exception %08lx\n", (unsigned long)exception->ExceptionRecord->ExceptionCode);
    fflush(stdout);
    ExitProcess(29);
    return EXCEPTION_CONTINUE_SEARCH;
}

/* A byte loop, so no checked memcpy catches the overrun first: this is the
 * stack guard's case. */
__attribute__((noinline)) static int Victim(const unsigned char *source, int count) {
    char buffer[16];
    volatile char *to = buffer;
    for (int i = 0; i < count; ++i) {
        to[i] = (char)source[i];
    }
    return buffer[0];
}

static int RunChild(int count) {
    unsigned char source[128];
    void (*target)(void) = Hijacked;
    for (size_t i = 0; i + sizeof target <= sizeof source; i += sizeof target) {
        memcpy(source + i, &target, sizeof target);
    }
    if (count < 0 || count > (int)sizeof source) {
        return 2;
    }
    AddVectoredExceptionHandler(1, OnException);
    SetUnhandledExceptionFilter(NULL);
    Victim(source, count > 0 ? count : 1);
    puts("returned normally");
    fflush(stdout);
    return 0;
}

int main(int argc, char **argv) {
    if (argc > 2 && strcmp(argv[2], "child") == 0) {
        return RunChild(atoi(argv[1]));
    }
    if (argc != 2) {
        return 2;
    }
    char arguments[HOST_COMMAND_LINE_MAX];
    int written = snprintf(arguments, sizeof arguments, "%s child", argv[1]);
    DWORD code = 0;
    if (!CHECK(written >= 0 && written < (int)sizeof arguments && HostRunSelf(arguments, &code),
               "the child \"%s\" started", arguments)) {
        return HostExitCode();
    }
    printf("child exit code %08lx\n", (unsigned long)code);
    return HostExitCode();
}
