/*
 * wait.cpp - the wait for the surrogate, with the calling thread's messages
 * handled while it lasts.
 *
 * A GUI host calls on its window's thread. The 32-bit DLL's boxes run a
 * modal loop on that thread, so the host's windows keep answering; through
 * the bridge the box is in another process, and a thread that only waits
 * would leave its windows unanswered ("Not Responding", and SendMessage
 * broadcasts to them stalled). So the wait pumps as a modal loop does.
 *
 * The user32 functions are looked up at run time, and only in a process
 * that has user32 already: a thread can have a message queue only there,
 * and a console host never pays for loading user32. Whether this thread
 * has one is IsGUIThread(FALSE)'s answer, which creates nothing.
 */
#include "bridge/win64/wait.h"

namespace kybridge {

namespace {

// How often poll runs while nothing else wakes the wait.
constexpr DWORD kPollMs = 50;

using IsGUIThreadFn = BOOL(WINAPI *)(BOOL);
using MsgWaitFn = DWORD(WINAPI *)(DWORD, const HANDLE *, DWORD, DWORD, DWORD);
using PeekMessageFn = BOOL(WINAPI *)(MSG *, HWND, UINT, UINT, UINT);
using TranslateMessageFn = BOOL(WINAPI *)(const MSG *);
using DispatchMessageFn = LRESULT(WINAPI *)(const MSG *);
using PostQuitMessageFn = void(WINAPI *)(int);

struct User32 {
    HMODULE module = nullptr;  // held for the wait
    IsGUIThreadFn isGuiThread = nullptr;
    MsgWaitFn msgWait = nullptr;
    PeekMessageFn peekMessage = nullptr;
    TranslateMessageFn translateMessage = nullptr;
    DispatchMessageFn dispatchMessage = nullptr;
    PostQuitMessageFn postQuitMessage = nullptr;
};

template <typename Fn>
void Find(HMODULE module, const char *name, Fn *fn) {
    *fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// user32, if the process has it loaded, with a reference of our own for
// the wait; false when it is not there or lacks a function.
bool FindUser32(User32 *u) {
    if (!GetModuleHandleExW(0, L"user32.dll", &u->module)) {
        u->module = nullptr;
        return false;
    }
    Find(u->module, "IsGUIThread", &u->isGuiThread);
    Find(u->module, "MsgWaitForMultipleObjectsEx", &u->msgWait);
    Find(u->module, "PeekMessageW", &u->peekMessage);
    Find(u->module, "TranslateMessage", &u->translateMessage);
    Find(u->module, "DispatchMessageW", &u->dispatchMessage);
    Find(u->module, "PostQuitMessage", &u->postQuitMessage);
    return u->isGuiThread != nullptr && u->msgWait != nullptr && u->peekMessage != nullptr &&
           u->translateMessage != nullptr && u->dispatchMessage != nullptr &&
           u->postQuitMessage != nullptr;
}

bool WaitOnly(HANDLE process, bool (*poll)(void *), void *ctx) {
    for (;;) {
        const DWORD woke = WaitForSingleObject(process, kPollMs);
        if (woke != WAIT_TIMEOUT) {
            // Ended, or a handle that cannot be waited on: either way the
            // caller looks at what came.
            return true;
        }
        if (!poll(ctx)) {
            return false;
        }
    }
}

// A modal loop's wait: every sent message is handled as it comes, every
// posted one translated and dispatched, one a turn, so that the process and
// poll are looked at between any two: a queue that is never empty (a window
// that posts itself its work) cannot keep the wait going once the surrogate
// has ended. After a WM_QUIT only sent messages are handled (another thread
// waits on each), and the quit is left for the host's own loop.
bool WaitPumping(const User32 &u, HANDLE process, bool (*poll)(void *), void *ctx) {
    bool quit = false;
    WPARAM quitCode = 0;
    bool ended = true;
    for (;;) {
        const DWORD woke = u.msgWait(1, &process, kPollMs, quit ? QS_SENDMESSAGE : QS_ALLINPUT,
                                     MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) {
            break;
        }
        if (!poll(ctx)) {
            ended = false;
            break;
        }
        if (woke != WAIT_OBJECT_0 + 1) {
            continue;
        }
        MSG msg;
        if (quit) {
            (void)u.peekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            continue;
        }
        // MWMO_INPUTAVAILABLE wakes the next turn at once while more wait.
        if (!u.peekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            continue;
        }
        if (msg.message == WM_QUIT) {
            quit = true;
            quitCode = msg.wParam;
            continue;
        }
        (void)u.translateMessage(&msg);
        (void)u.dispatchMessage(&msg);
    }
    if (quit) {
        u.postQuitMessage(static_cast<int>(quitCode));
    }
    return ended;
}

}  // namespace

bool WaitForSurrogate(HANDLE process, bool (*poll)(void *ctx), void *ctx) {
    User32 u;
    const bool found = FindUser32(&u);
    const bool ended = found && u.isGuiThread(FALSE) ? WaitPumping(u, process, poll, ctx)
                                                     : WaitOnly(process, poll, ctx);
    if (u.module != nullptr) {
        FreeLibrary(u.module);
    }
    return ended;
}

}  // namespace kybridge
