/*
 * morbel_host.exe - drives Morbel.dll as a host application does: loads it
 * with LoadLibrary, finds fnMorbel with GetProcAddress and calls it.
 *
 *   morbel_host.exe probe N   probe COM<N>; prints "result 0xNN"
 *   morbel_host.exe abi       the DLL's surface: fnMorbel by name and by
 *                             ordinal 1 (one address, no decorated name),
 *                             stdcall (the callee removes its 4 bytes of
 *                             arguments), and the ports refused without
 *                             opening anything (0, 17, 255, NULL)
 *
 * Every check prints what it got beside what it expected. Exit status 0
 * when all checks hold, 1 when one fails, 2 on bad usage or a missing DLL.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "include/morbel.h"

#define HOST_NAME "morbel_host"
#include "tests/win32/host_check.h"

/* One check of a value against the one expected, both printed. */
#define CHECK_VALUE(ok, what, got, expected) \
    CHECK(ok, "%s: got 0x%X, expected 0x%X", what, (unsigned)(got), (unsigned)(expected))

/* Calls fn(arg) with the arguments pushed by hand and records ESP on both
 * sides of the call: a stdcall callee returns with `ret 4`, leaving ESP
 * where it was before the push. ESP is put back afterwards either way. */
static unsigned char CallRecordingStack(FARPROC fn, const unsigned char *arg, int *removed) {
    unsigned before, after, eax;
    __asm__ __volatile__(
        "movl %%esp, %[before]\n\t"
        "pushl %[arg]\n\t"
        "call *%[fn]\n\t"
        "movl %%esp, %[after]\n\t"
        "movl %[before], %%esp\n\t"
        : [before] "=&S"(before), [after] "=&D"(after), "=a"(eax)
        : [fn] "r"(fn), [arg] "r"(arg)
        : "ecx", "edx", "memory", "cc");
    *removed = (int)(after - (before - 4));
    return (unsigned char)(eax & 0xFF);
}

typedef unsigned char(WINAPI *FnMorbel)(const unsigned char *pPort);

static int Abi(HMODULE dll) {
    FARPROC byName = GetProcAddress(dll, "fnMorbel");
    FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(1));
    CHECK_VALUE(byName != NULL, "fnMorbel exported by name", byName != NULL, 1);
    CHECK_VALUE(byOrdinal != NULL, "ordinal 1 exported", byOrdinal != NULL, 1);
    CHECK_VALUE(byName == byOrdinal, "name and ordinal 1 are one function",
                (unsigned)(UINT_PTR)byOrdinal, (unsigned)(UINT_PTR)byName);
    CHECK_VALUE(
        GetProcAddress(dll, "fnMorbel@4") == NULL && GetProcAddress(dll, "_fnMorbel@4") == NULL,
        "no decorated export", 0, 0);
    if (byName == NULL) {
        return 1;
    }

    {
        /* Port 0 returns at once; the return path is the one all ports share. */
        const unsigned char port = 0;
        int removed = 0;
        const unsigned char result = CallRecordingStack(byName, &port, &removed);
        CHECK_VALUE(removed == 4, "bytes of arguments the callee removed", (unsigned)removed, 4);
        CHECK_VALUE(result == DETECT_ERR_PORT, "result for port 0", result, DETECT_ERR_PORT);
    }

    {
        static const unsigned char refused[] = {0, 17, 255};
        FnMorbel fn = (FnMorbel)(void *)byName;
        size_t i;
        for (i = 0; i < sizeof refused; ++i) {
            unsigned char port = refused[i];
            unsigned char result = fn(&port);
            char what[48];
            sprintf(what, "result for port %u", (unsigned)refused[i]);
            CHECK_VALUE(result == DETECT_ERR_PORT, what, result, DETECT_ERR_PORT);
            CHECK_VALUE(port == refused[i], "port byte unchanged", port, refused[i]);
        }
        {
            unsigned char result = fn(NULL);
            CHECK_VALUE(result == DETECT_ERR_PORT, "result for a NULL pointer", result,
                        DETECT_ERR_PORT);
        }
    }
    return HostExitCode();
}

static int Probe(HMODULE dll, unsigned char number) {
    FnMorbel fn = (FnMorbel)(void *)GetProcAddress(dll, "fnMorbel");
    unsigned char port = number;
    unsigned char result;
    CHECK(fn != NULL, "fnMorbel is exported");
    if (fn == NULL) {
        return HostExitCode();
    }
    result = fn(&port);
    printf("result 0x%02X\n", result);
    CHECK_VALUE(port == number, "port byte unchanged", port, number);
    return HostExitCode();
}

int main(int argc, char **argv) {
    HMODULE dll;
    int status;
    if (argc < 2 || (strcmp(argv[1], "probe") == 0 && argc != 3) ||
        (strcmp(argv[1], "probe") != 0 && strcmp(argv[1], "abi") != 0)) {
        fprintf(stderr, "usage: morbel_host.exe probe N | abi\n");
        return 2;
    }
    dll = CHECKED_LOAD("Morbel.dll");
    if (dll == NULL) {
        return HostExitCode();
    }
    if (strcmp(argv[1], "abi") == 0) {
        status = Abi(dll);
    } else {
        status = Probe(dll, (unsigned char)atoi(argv[2]));
    }
    fflush(stdout);
    FreeLibrary(dll);
    return status;
}
