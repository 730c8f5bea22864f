/*
 * bridge_recording_surrogate.c - kybridge32_recording.exe: the surrogate's
 * own code (bridge/win32/surrogate.cpp) with Tarvex.dll's boxes routed to
 * the recorder, so that the 64-bit tests see each box on the host's
 * standard output as tarvex_host.exe prints it, with no display. The tests
 * install it as kybridge32.exe.
 *
 * When KY_BOX_OPEN_EVENT and KY_BOX_CLOSE_EVENT name two events, a box
 * stays "open" as a user's would: the recorder signals the first once it
 * has printed the box and presses OK only when the second is signalled
 * (or after BOX_HOLD_LIMIT_MS), so that a host can see what its own
 * windows do while the box is up.
 *
 * Wine takes WerSetFlags and keeps nothing of it, so this build notes the
 * flags the surrogate's code hands it (through its look-up of WerSetFlags)
 * and prints them once the library is loaded:
 * "surrogate: WerSetFlags(0x..)", or "surrogate: WerSetFlags not called".
 */
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "bridge/win32/surrogate.h"
#include "tests/win32/record_boxes.h"

/* A box held open longer than this is pressed anyway: a host that never
 * lets it go fails its own checks rather than hanging its test. */
#define BOX_HOLD_LIMIT_MS 60000

static int WINAPI HoldingMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    const char *openName = getenv("KY_BOX_OPEN_EVENT"), *closeName = getenv("KY_BOX_CLOSE_EVENT");
    const int pressed = RecordMessageBox(owner, text, caption, type);
    HANDLE opened = openName ? OpenEventA(EVENT_MODIFY_STATE, FALSE, openName) : NULL;
    HANDLE closed = closeName ? OpenEventA(SYNCHRONIZE, FALSE, closeName) : NULL;
    if (opened && closed) {
        SetEvent(opened);
        WaitForSingleObject(closed, BOX_HOLD_LIMIT_MS);
    } else if (openName || closeName) {
        printf("box: FAIL the events %s and %s could not be opened (error %lu)\n",
               openName ? openName : "(none)", closeName ? closeName : "(none)", GetLastError());
    }
    if (opened) {
        CloseHandle(opened);
    }
    if (closed) {
        CloseHandle(closed);
    }
    return pressed;
}

typedef HRESULT(WINAPI *WerSetFlagsFn)(DWORD);
typedef FARPROC(WINAPI *GetProcAddressFn)(HMODULE, LPCSTR);
/* kernel32's own, taken before this program's import of it is patched. */
static GetProcAddressFn g_realGetProcAddress;
static WerSetFlagsFn g_realWerSetFlags;
static DWORD g_werFlags;
static int g_werSet;

static HRESULT WINAPI NotedWerSetFlags(DWORD flags) {
    g_werFlags = flags;
    g_werSet = 1;
    return g_realWerSetFlags(flags);
}

/* This program's GetProcAddress: WerSetFlags answered with the noting copy. */
static FARPROC WINAPI NotingGetProcAddress(HMODULE module, LPCSTR name) {
    FARPROC real = g_realGetProcAddress(module, name);
    if (real != NULL && HIWORD((ULONG_PTR)name) && strcmp(name, "WerSetFlags") == 0) {
        g_realWerSetFlags = (WerSetFlagsFn)(void *)real;
        return (FARPROC)(void *)NotedWerSetFlags;
    }
    return real;
}

static void RouteBoxes(HMODULE library) {
    if (g_werSet) {
        printf("surrogate: WerSetFlags(0x%lx)\n", (unsigned long)g_werFlags);
    } else {
        printf("surrogate: WerSetFlags not called\n");
    }
    /* Only Tarvex.dll shows boxes; Morbel.dll imports no MessageBoxA. */
    if (GetProcAddress(library, "kyUploadData") != NULL &&
        !PatchImport(library, "USER32.dll", "MessageBoxA", (void *)HoldingMessageBox)) {
        printf("box: FAIL the recorder could not be installed\n");
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    setvbuf(stdout, NULL, _IONBF, 0);
    g_realGetProcAddress = (GetProcAddressFn)(void *)GetProcAddress(
        GetModuleHandleW(L"kernel32.dll"), "GetProcAddress");
    if (!PatchImport(GetModuleHandleW(NULL), "KERNEL32.dll", "GetProcAddress",
                     (void *)NotingGetProcAddress)) {
        printf("surrogate: FAIL the look-up of WerSetFlags could not be watched\n");
    }
    return KyBridgeServe(RouteBoxes);
}
