/*
 * guard_host.exe: the stack guard of a DLL as its start-up left it. Loads
 * the DLL, as a host would, and prints the pointer-sized value at RVA in
 * its image (tests/kit/guard_value_test.sh finds the guard's RVA in the
 * DLL's PDB):
 *   guard_host.exe DLL RVA   ->   "guard 0x<hex>"
 * Built for both machines: guard_host.exe for the 32-bit DLLs,
 * guard_host64.exe (tests/win64) for the 64-bit ones. The load and the RVA
 * are checked (CHECK lines, host_check.h); the value is the caller's to
 * judge.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define HOST_NAME "guard_host"
#include "tests/win32/host_check.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: guard_host DLL RVA\n");
        return 2;
    }
    char *end = NULL;
    const unsigned long rva = strtoul(argv[2], &end, 0);
    if (end == argv[2] || *end != '\0') {
        fprintf(stderr, "guard_host: %s is no RVA\n", argv[2]);
        return 2;
    }
    HMODULE module = CHECKED_LOAD(argv[1]);
    if (module == NULL) {
        return HostExitCode();
    }
    /* Within the image as mapped: its size is in the optional header. */
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)module;
    const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)((const char *)module + dos->e_lfanew);
    uintptr_t guard;
    if (!CHECK(
            rva >= sizeof(IMAGE_DOS_HEADER) && rva <= nt->OptionalHeader.SizeOfImage - sizeof guard,
            "RVA %#lx lies within the image (%lu bytes)", rva,
            (unsigned long)nt->OptionalHeader.SizeOfImage)) {
        return HostExitCode();
    }
    memcpy(&guard, (const char *)module + rva, sizeof guard);
    printf("guard 0x%0*llx\n", (int)(2 * sizeof guard), (unsigned long long)guard);
    return HostExitCode();
}
