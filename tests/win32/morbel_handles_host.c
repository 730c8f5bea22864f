/*
 * morbel_handles_host.exe - probes one port several times in one process and
 * checks that no handle stays behind: a port handle that is never closed
 * would otherwise vanish unseen with the process.
 *
 *   morbel_handles_host.exe N K   probe COM<N> once, count the process's
 *                                 handles, probe K more times, count again
 *
 * Prints "result 0xNN" (the first probe's result), a check for every later
 * result and one for the counts. The first probe comes before the first
 * count, so what Wine opens once for the first use of a port is not counted.
 * Exit status 0 when the results agree and the count did not grow, 1 when
 * not or the DLL is missing, 2 on bad usage.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#define HOST_NAME "morbel_handles_host"
#include "tests/win32/host_check.h"

typedef unsigned char(WINAPI *FnMorbel)(const unsigned char *pPort);

int main(int argc, char **argv) {
    HMODULE dll;
    FnMorbel fn;
    unsigned char number, port, first;
    unsigned long before, after;
    int repeat, i;
    if (argc != 3 || atoi(argv[1]) < 1 || atoi(argv[1]) > 255 || atoi(argv[2]) < 1) {
        fprintf(stderr, "usage: morbel_handles_host.exe N K\n");
        return 2;
    }
    number = (unsigned char)atoi(argv[1]);
    repeat = atoi(argv[2]);
    dll = CHECKED_LOAD("Morbel.dll");
    fn = dll != NULL ? (FnMorbel)(void *)GetProcAddress(dll, "fnMorbel") : NULL;
    CHECK(fn != NULL, "fnMorbel is exported");
    if (fn == NULL) {
        return HostExitCode();
    }

    port = number;
    first = fn(&port);
    printf("result 0x%02X\n", first);
    before = CountHandles();
    for (i = 0; i < repeat; ++i) {
        unsigned char result;
        port = number;
        result = fn(&port);
        CHECK(result == first, "probe %d of COM%u: result 0x%02X, the first was 0x%02X", i + 2,
              number, result, first);
    }
    after = CountHandles();
    CHECK(before > 0 && after <= before, "handles after the first probe: %lu, after %d more: %lu",
          before, repeat, after);
    FreeLibrary(dll);
    return HostExitCode();
}
