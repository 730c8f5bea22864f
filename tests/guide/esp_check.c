/*
 * esp_check.c - the other half of esp_check.py: where a checked build of a
 * guide block keeps ESP before a call, and what it does when ESP is not
 * there after the call. It writes with WriteFile, not the C runtime, which
 * a stack in that state may no longer serve.
 */
#include <windows.h>

unsigned long ky_esp_before;

void ky_esp_fail(void) {
    static const char text[] =
        "ESP CHECK: the stack moved across a call through a pointer: the "
        "caller and the callee disagree on the calling convention\n";
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, sizeof text - 1, &written, NULL);
    ExitProcess(3);
}
