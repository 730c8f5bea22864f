/*
 * overrun_host.exe: a stack buffer overrun that rewrites the return address,
 * in code built with the DLLs' flags. The guard must stop the process before
 * the function returns; the same source built without the guard shows that
 * the overrun does reach the return address (it "returns" into Hijacked).
 * The guard ends in a trap; a vectored handler reports it and ends the
 * process, so the outcome does not depend on Wine's crash debugger.
 *   overrun_host.exe BYTES   (0: no overrun, the call returns normally)
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static void Hijacked(void) {
    puts("HIJACKED: returned into the overwritten address");
    fflush(stdout);
    ExitProcess(3);
}

static LONG CALLBACK OnException(EXCEPTION_POINTERS *exception) {
    printf("STOPPED: exception %08lx\n", (unsigned long)exception->ExceptionRecord->ExceptionCode);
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

int main(int argc, char **argv) {
    unsigned char source[128];
    void (*target)(void) = Hijacked;
    for (size_t i = 0; i + sizeof target <= sizeof source; i += sizeof target) {
        memcpy(source + i, &target, sizeof target);
    }
    AddVectoredExceptionHandler(1, OnException);
    int count = argc > 1 ? atoi(argv[1]) : 0;
    if (count < 0 || count > (int)sizeof source) {
        return 2;
    }
    Victim(source, count > 0 ? count : 1);
    puts("returned normally");
    return 0;
}
