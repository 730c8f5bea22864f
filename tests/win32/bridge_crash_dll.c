/*
 * bridge_crash.dll - a Tarvex.dll and a Morbel.dll whose call crashes, for
 * the 64-bit tests: installed under both names beside kybridge32.exe, it
 * exports kyUploadData at ordinal 2 and fnMorbel at ordinal 1 as those do.
 * Each call first prints the process's error mode ("crash: error mode
 * 0x..."), then writes through a null pointer.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>

static void Crash(const char *call) {
    const UINT mode = SetErrorMode(0);
    SetErrorMode(mode);
    printf("crash: %s: error mode 0x%x\n", call, mode);
    fflush(stdout);
    *(volatile int *)0 = 1;
}

int32_t WINAPI kyUploadData(const char *file, const char *size, const char *count) {
    (void)file;
    (void)size;
    (void)count;
    Crash("kyUploadData");
    return -1;
}

unsigned char WINAPI fnMorbel(const unsigned char *port) {
    (void)port;
    Crash("fnMorbel");
    return 0xEE;
}
