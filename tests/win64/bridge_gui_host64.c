/*
 * bridge_gui_host64.exe - a 64-bit GUI host of Tarvex64.dll, run in the
 * 64-bit Wine prefix by the bridge's tests: does its window keep answering
 * while the upload's summary box is up?
 *
 *   bridge_gui_host64.exe window FILE SIZE COUNT
 *       kyUploadData on the thread that owns the host's window. While the
 *       box is held open (kybridge32_recording.exe with KY_BOX_OPEN_EVENT
 *       and KY_BOX_CLOSE_EVENT, which this host sets), another thread, as
 *       another program would:
 *         - sends the window SENT_MESSAGES messages with SendMessageTimeout
 *           and a limit of ANSWER_LIMIT_MS each: every one must be answered;
 *         - posts it a message, which must be dispatched before the call
 *           returns;
 *         - posts it a message whose handler calls PostQuitMessage: the
 *           quit must not be lost, but come to the host's own loop once the
 *           call has returned; a message sent after it is still answered.
 *       Before the messages it checks that no pipe handle of the host is
 *       inheritable: a child another thread started now with plain
 *       inheritance would take none of the call's pipe ends.
 *       Then it lets the box go. The upload must return 0.
 *   bridge_gui_host64.exe busy FILE SIZE COUNT
 *       the same call on the window's thread, with the window's queue never
 *       empty while the box is up (a message whose handler posts it again,
 *       as a host that posts itself its work does): a sent message is still
 *       answered, and once the box is let go the call returns within
 *       RETURN_WAIT_MS.
 *   bridge_gui_host64.exe worker FILE SIZE COUNT
 *       the same upload from a thread with no window, while the window's
 *       thread runs its own loop: the call returns 0 as from any thread,
 *       and it called none of user32's message functions on that thread
 *       (any of them would give it a message queue).
 *
 * Wine's IsGUIThread says TRUE of every thread, so Tarvex64.dll's lookup of
 * it is answered here as Windows answers it (ModelIsGUIThread): TRUE only
 * on the thread that made the window. Its lookups of the message functions
 * are answered with wrappers that note the thread they run on.
 *
 * Prints PASS / FAIL lines; exit status 0 only if every check passed.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HOST_NAME "bridge_gui_host64"
#include "tests/win32/host_check.h"
#include "tests/win32/record_boxes.h"

typedef int32_t(WINAPI *UploadFn)(const char *, const char *, const char *);

#define SENT_MESSAGES   3
#define ANSWER_LIMIT_MS 100
/* How long the other thread waits for the box, and between its messages. */
#define BOX_WAIT_MS    60000
#define MESSAGE_GAP_MS 100
/* How long the busy host waits for the call to return once the box is let
 * go: a wait that never looks past the queue would never return. */
#define RETURN_WAIT_MS   20000
#define WM_HOST_QUESTION (WM_APP + 1)
#define WM_HOST_POSTED   (WM_APP + 2)
#define WM_HOST_QUIT     (WM_APP + 3)
#define WM_HOST_BUSY     (WM_APP + 4)
#define QUESTION_ANSWER  0x2323
#define QUIT_CODE        23

static HWND g_window;
static HANDLE g_boxOpen, g_boxClosed, g_callReturned;
static volatile LONG g_inCall, g_postedInCall, g_busyInCall;

/* The thread that made the window, and what Tarvex64.dll asked of user32:
 * IsGUIThread (with convert TRUE too), and the message functions on the
 * window's thread and on any other. */
static DWORD g_windowThread;
static volatile LONG g_guiAsked, g_guiConvert, g_messageCallsOnWindow, g_messageCallsElsewhere;

typedef DWORD(WINAPI *MsgWaitFn)(DWORD, const HANDLE *, DWORD, DWORD, DWORD);
typedef BOOL(WINAPI *PeekFn)(MSG *, HWND, UINT, UINT, UINT);
static MsgWaitFn g_realMsgWait;
static PeekFn g_realPeek;

static void NoteMessageCall(void) {
    InterlockedIncrement(GetCurrentThreadId() == g_windowThread ? &g_messageCallsOnWindow
                                                                : &g_messageCallsElsewhere);
}

/* Windows' answer: only a thread that has called into user32 (here: made
 * the window) is a GUI thread; asking with FALSE converts nothing. */
static BOOL WINAPI ModelIsGUIThread(BOOL convert) {
    InterlockedIncrement(&g_guiAsked);
    if (convert) {
        InterlockedIncrement(&g_guiConvert);
    }
    return GetCurrentThreadId() == g_windowThread;
}

static DWORD WINAPI NotedMsgWait(DWORD n, const HANDLE *handles, DWORD ms, DWORD mask,
                                 DWORD flags) {
    NoteMessageCall();
    return g_realMsgWait(n, handles, ms, mask, flags);
}

static BOOL WINAPI NotedPeek(MSG *msg, HWND window, UINT first, UINT last, UINT remove) {
    NoteMessageCall();
    return g_realPeek(msg, window, first, last, remove);
}

/* Tarvex64.dll's GetProcAddress: user32's IsGUIThread and the two message
 * functions that could first touch a queue answered as above. */
static FARPROC WINAPI ModelGetProcAddress(HMODULE module, LPCSTR name) {
    FARPROC real = GetProcAddress(module, name);
    if (real == NULL || module != GetModuleHandleW(L"user32.dll") || !HIWORD((ULONG_PTR)name)) {
        return real;
    }
    if (strcmp(name, "IsGUIThread") == 0) {
        return (FARPROC)(void *)ModelIsGUIThread;
    }
    if (strcmp(name, "MsgWaitForMultipleObjectsEx") == 0) {
        g_realMsgWait = (MsgWaitFn)(void *)real;
        return (FARPROC)(void *)NotedMsgWait;
    }
    if (strcmp(name, "PeekMessageW") == 0) {
        g_realPeek = (PeekFn)(void *)real;
        return (FARPROC)(void *)NotedPeek;
    }
    return real;
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_HOST_QUESTION:
        return QUESTION_ANSWER;
    case WM_HOST_POSTED:
        if (g_inCall) {
            InterlockedIncrement(&g_postedInCall);
        }
        return 0;
    case WM_HOST_QUIT:
        PostQuitMessage(QUIT_CODE);
        return 0;
    case WM_HOST_BUSY:
        if (g_inCall) {
            InterlockedIncrement(&g_busyInCall);
            PostMessageW(window, WM_HOST_BUSY, 0, 0);
        }
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

static int MakeWindow(void) {
    WNDCLASSW wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"KyBridgeGuiHost";
    CHECK(RegisterClassW(&wc) != 0, "RegisterClassW (error %lu)", GetLastError());
    g_window = CreateWindowExW(0, wc.lpszClassName, L"bridge GUI host", WS_OVERLAPPEDWINDOW, 0, 0,
                               200, 100, HWND_MESSAGE, NULL, wc.hInstance, NULL);
    CHECK(g_window != NULL, "CreateWindowExW (error %lu)", GetLastError());
    g_windowThread = GetCurrentThreadId();
    return g_window != NULL;
}

/* Asks the window once; the milliseconds it took, or -1 with no answer. */
static long Ask(void) {
    DWORD_PTR answer = 0;
    const DWORD start = GetTickCount();
    const LRESULT ok = SendMessageTimeoutW(g_window, WM_HOST_QUESTION, 0, 0, SMTO_NORMAL,
                                           ANSWER_LIMIT_MS, &answer);
    return ok && answer == QUESTION_ANSWER ? (long)(GetTickCount() - start) : -1;
}

/* The highest handle value looked at for pipes a child could inherit:
 * far above what this host opens. */
#define HANDLE_VALUE_LIMIT 0x4000

/* The handles of this host, other than its standard ones, that a child
 * started now with plain inheritance (no handle list) would get and that
 * are pipes: the call's pipe ends, if it left any inheritable. */
static int InheritablePipes(void) {
    ULONG_PTR value;
    int found = 0;
    for (value = 4; value < HANDLE_VALUE_LIMIT; value += 4) {
        HANDLE h = (HANDLE)value;
        DWORD flags = 0;
        if (h == GetStdHandle(STD_INPUT_HANDLE) || h == GetStdHandle(STD_OUTPUT_HANDLE) ||
            h == GetStdHandle(STD_ERROR_HANDLE) || !GetHandleInformation(h, &flags) ||
            !(flags & HANDLE_FLAG_INHERIT)) {
            continue;
        }
        if (GetFileType(h) == FILE_TYPE_PIPE) {
            printf("%s: handle 0x%lx is an inheritable pipe\n", HOST_NAME, (unsigned long)value);
            ++found;
        }
    }
    return found;
}

/* The other program: questions while the box is up, then lets it go. */
static DWORD WINAPI Visitor(void *unused) {
    int i, answered = 0;
    long took;
    (void)unused;
    if (WaitForSingleObject(g_boxOpen, BOX_WAIT_MS) != WAIT_OBJECT_0) {
        CHECK(0, "the box opened within %d ms", BOX_WAIT_MS);
        SetEvent(g_boxClosed);
        return 0;
    }
    /* The surrogate runs: its pipe ends are inheritable only while it is
     * created, and the host's own ends never. */
    CHECK(InheritablePipes() == 0, "no pipe of the call is inheritable while it runs");
    for (i = 0; i < SENT_MESSAGES; ++i) {
        took = Ask();
        answered += took >= 0;
        printf("%s: message %d during the box: %s %ld ms\n", HOST_NAME, i + 1,
               took >= 0 ? "answered in" : "no answer within", took >= 0 ? took : ANSWER_LIMIT_MS);
        Sleep(MESSAGE_GAP_MS);
    }
    CHECK(answered == SENT_MESSAGES, "%d of %d messages sent during the box answered within %d ms",
          answered, SENT_MESSAGES, ANSWER_LIMIT_MS);
    CHECK(PostMessageW(g_window, WM_HOST_POSTED, 0, 0), "PostMessageW (error %lu)", GetLastError());
    CHECK(PostMessageW(g_window, WM_HOST_QUIT, 0, 0), "PostMessageW (error %lu)", GetLastError());
    Sleep(MESSAGE_GAP_MS);
    CHECK(Ask() >= 0, "a message sent after the quit was posted is answered");
    SetEvent(g_boxClosed);
    return 0;
}

/* The other program for "busy": it starts the window's endless posted work
 * while the box is up, asks once, lets the box go and gives the call
 * RETURN_WAIT_MS to return. */
static DWORD WINAPI BusyVisitor(void *unused) {
    (void)unused;
    if (WaitForSingleObject(g_boxOpen, BOX_WAIT_MS) != WAIT_OBJECT_0) {
        CHECK(0, "the box opened within %d ms", BOX_WAIT_MS);
        SetEvent(g_boxClosed);
        return 0;
    }
    CHECK(PostMessageW(g_window, WM_HOST_BUSY, 0, 0), "PostMessageW (error %lu)", GetLastError());
    Sleep(MESSAGE_GAP_MS);
    CHECK(Ask() >= 0, "a message sent while the window's queue is never empty is answered");
    SetEvent(g_boxClosed);
    if (WaitForSingleObject(g_callReturned, RETURN_WAIT_MS) != WAIT_OBJECT_0) {
        CHECK(0, "the call returned within %d ms of the box being let go", RETURN_WAIT_MS);
        ExitProcess((UINT)HostExitCode());
    }
    return 0;
}

static int MakeEvents(void) {
    char open[64], closed[64];
    snprintf(open, sizeof open, "Local\\ky-box-open-%lu", GetCurrentProcessId());
    snprintf(closed, sizeof closed, "Local\\ky-box-closed-%lu", GetCurrentProcessId());
    g_boxOpen = CreateEventA(NULL, TRUE, FALSE, open);
    g_boxClosed = CreateEventA(NULL, TRUE, FALSE, closed);
    CHECK(g_boxOpen && g_boxClosed, "the box's events (error %lu)", GetLastError());
    /* The surrogate takes them from the environment it inherits. */
    SetEnvironmentVariableA("KY_BOX_OPEN_EVENT", open);
    SetEnvironmentVariableA("KY_BOX_CLOSE_EVENT", closed);
    return g_boxOpen && g_boxClosed;
}

static UploadFn LoadUpload(void) {
    HMODULE dll = CHECKED_LOAD("Tarvex64.dll");
    if (!dll) {
        return NULL;
    }
    CHECK(PatchImport(dll, "KERNEL32.dll", "GetProcAddress", (void *)ModelGetProcAddress),
          "Tarvex64.dll's lookups of user32 answered as Windows answers them");
    return (UploadFn)(void *)GetProcAddress(dll, "kyUploadData");
}

/* What the call asked of user32: IsGUIThread, never to convert. */
static void CheckAsked(void) {
    CHECK(g_guiAsked > 0, "the call asked IsGUIThread (%ld times)", (long)g_guiAsked);
    CHECK(g_guiConvert == 0, "IsGUIThread was never asked to convert the thread (%ld times)",
          (long)g_guiConvert);
}

static int OnWindowThread(UploadFn upload, char **args, int busy) {
    HANDLE visitor;
    int32_t got;
    MSG msg;
    int quit = 0;
    if (!MakeWindow() || !MakeEvents()) {
        return HostExitCode();
    }
    g_callReturned = CreateEventA(NULL, TRUE, FALSE, NULL);
    CHECK(g_callReturned != NULL, "the call's event (error %lu)", GetLastError());
    visitor = CreateThread(NULL, 0, busy ? BusyVisitor : Visitor, NULL, 0, NULL);
    CHECK(visitor != NULL, "the visiting thread (error %lu)", GetLastError());
    InterlockedExchange(&g_inCall, 1);
    got = upload(args[0], args[1], args[2]);
    InterlockedExchange(&g_inCall, 0);
    SetEvent(g_callReturned);
    CHECK(got == 0, "kyUploadData on the window's thread returned %ld, expected 0", (long)got);
    if (busy) {
        CHECK(g_busyInCall > 0, "the window's own posted work ran during the call (%ld times)",
              (long)g_busyInCall);
        if (visitor) {
            WaitForSingleObject(visitor, INFINITE);
            CloseHandle(visitor);
        }
        return HostExitCode();
    }
    CHECK(g_postedInCall == 1,
          "the message posted during the box was dispatched during the call (%ld)",
          (long)g_postedInCall);
    /* The quit posted during the call waits for the host's own loop. */
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quit = (int)msg.wParam == QUIT_CODE;
            break;
        }
        DispatchMessageW(&msg);
    }
    CHECK(quit, "WM_QUIT (%d) posted during the call reached the host's loop after it", QUIT_CODE);
    CheckAsked();
    CHECK(g_messageCallsOnWindow > 0 && g_messageCallsElsewhere == 0,
          "the wait's message calls were on the window's thread (%ld there, %ld elsewhere)",
          (long)g_messageCallsOnWindow, (long)g_messageCallsElsewhere);
    if (visitor) {
        WaitForSingleObject(visitor, INFINITE);
        CloseHandle(visitor);
    }
    return HostExitCode();
}

struct Job {
    UploadFn upload;
    char **args;
    int32_t result;
};

static DWORD WINAPI Worker(void *arg) {
    struct Job *job = (struct Job *)arg;
    job->result = job->upload(job->args[0], job->args[1], job->args[2]);
    PostMessageW(g_window, WM_CLOSE, 0, 0);
    return 0;
}

static int OnWorkerThread(UploadFn upload, char **args) {
    struct Job job;
    HANDLE worker;
    MSG msg;
    if (!MakeWindow()) {
        return HostExitCode();
    }
    job.upload = upload;
    job.args = args;
    job.result = -1;
    worker = CreateThread(NULL, 0, Worker, &job, 0, NULL);
    CHECK(worker != NULL, "the worker thread (error %lu)", GetLastError());
    if (!worker) {
        return HostExitCode();
    }
    /* The window's own loop, until the worker's call is over. */
    while (WaitForSingleObject(worker, 0) == WAIT_TIMEOUT &&
           MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_ALLINPUT) != WAIT_FAILED) {
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
    }
    CloseHandle(worker);
    CHECK(job.result == 0, "kyUploadData on a thread without a window returned %ld, expected 0",
          (long)job.result);
    CheckAsked();
    CHECK(g_messageCallsElsewhere == 0,
          "no message function was called on the thread without a window (%ld calls)",
          (long)g_messageCallsElsewhere);
    return HostExitCode();
}

int main(int argc, char **argv) {
    UploadFn upload;
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc != 5 || (strcmp(argv[1], "window") != 0 && strcmp(argv[1], "busy") != 0 &&
                      strcmp(argv[1], "worker") != 0)) {
        fprintf(stderr, "usage: bridge_gui_host64.exe window|busy|worker FILE SIZE COUNT\n");
        return 2;
    }
    upload = LoadUpload();
    if (!upload) {
        return HostExitCode();
    }
    if (strcmp(argv[1], "worker") == 0) {
        return OnWorkerThread(upload, argv + 2);
    }
    return OnWindowThread(upload, argv + 2, strcmp(argv[1], "busy") == 0);
}
