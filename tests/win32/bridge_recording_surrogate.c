/*
 * bridge_recording_surrogate.c - kybridge32_recording.exe: the surrogate's
 * own code (bridge/win32/surrogate.cpp) with Tarvex.dll's boxes routed to
 * the recorder, so that the 64-bit tests see each box on the host's
 * standard output as tarvex_host.exe prints it, with no display. The tests
 * install it as kybridge32.exe.
 */
#include <windows.h>

#include "bridge/win32/surrogate.h"
#include "tests/win32/record_boxes.h"

static void RouteBoxes(HMODULE library) {
    /* Only Tarvex.dll shows boxes; Morbel.dll imports no MessageBoxA. */
    if (GetProcAddress(library, "kyUploadData") != NULL && !RecordBoxesOf(library)) {
        printf("box: FAIL the recorder could not be installed\n");
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    setvbuf(stdout, NULL, _IONBF, 0);
    return KyBridgeServe(RouteBoxes);
}
