/*
 * child.c - the doctor's own .exe started as a child, in its check mode,
 * for whatever could end or hang the doctor: a DLL's start-up, fnMorbel on
 * a port, WinVerifyTrust on a file (child_protocol.h).
 *
 * The child is started by the full path of this program, never found
 * through the PATH or the current folder, as the bridge starts its
 * surrogate. It inherits exactly two handles, listed one by one where
 * Windows allows it (Vista and later): the read end of the request pipe
 * (its standard input) and the write end of the answer pipe; it has no
 * standard output or error, so nothing a DLL prints can pass for an
 * answer. It runs in a job that ends it, and anything it started, when the
 * doctor ends however it ends; it shows no fault box (the error mode it
 * inherits says so). Each child has a time limit of its own from its start;
 * the answer is read from the pipe once the child has ended, so a child
 * that dies, hangs or says nothing never makes the doctor wait past it.
 */
#include "tools/cardreader-doctor/doctor.h"

#include <stdio.h>
#include <string.h>

#include "tools/cardreader-doctor/messages.h"

/* GetModuleFileNameW's longest path, in UTF-16 units. */
#define CHILD_EXE_PATH 32768
#define CHILD_HANDLES  2

typedef BOOL(WINAPI *PFN_InitializeList)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, PSIZE_T);
typedef BOOL(WINAPI *PFN_UpdateList)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T,
                                     PVOID, PSIZE_T);
typedef VOID(WINAPI *PFN_DeleteList)(LPPROC_THREAD_ATTRIBUTE_LIST);

static HANDLE g_job;
static WCHAR g_exe[CHILD_EXE_PATH];
/* The children running now, for a run that ends early where the job could
 * not take them (Windows 7 has no job in a job). */
#define CHILD_RUNNING_MAX (OPTIONS_MAX_PORTS + 1)
static CRITICAL_SECTION g_runningLock;
static HANDLE g_running[CHILD_RUNNING_MAX];

static void Running(HANDLE process, int add) {
    int i;
    EnterCriticalSection(&g_runningLock);
    for (i = 0; i < CHILD_RUNNING_MAX; ++i) {
        if (add ? g_running[i] == NULL : g_running[i] == process) {
            g_running[i] = add ? process : NULL;
            break;
        }
    }
    LeaveCriticalSection(&g_runningLock);
}

void ChildEndAll(void) {
    int i;
    EnterCriticalSection(&g_runningLock);
    for (i = 0; i < CHILD_RUNNING_MAX; ++i) {
        if (g_running[i] != NULL) {
            TerminateProcess(g_running[i], 1);
        }
    }
    LeaveCriticalSection(&g_runningLock);
}
static WCHAR g_commandLine[CHILD_EXE_PATH + 64];

void ChildSetup(void) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    DWORD n;
    InitializeCriticalSection(&g_runningLock);
    /* Inherited by every child: no box for a fault, a missing disk or a
     * file that does not open. */
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    g_job = CreateJobObjectW(NULL, NULL);
    if (g_job != NULL) {
        memset(&limits, 0, sizeof limits);
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    n = GetModuleFileNameW(NULL, g_exe, CHILD_EXE_PATH);
    if (n == 0 || n >= CHILD_EXE_PATH) {
        g_exe[0] = 0;
        return;
    }
    _snwprintf(g_commandLine, sizeof g_commandLine / sizeof g_commandLine[0] - 1, L"\"%ls\" %hs",
               g_exe, OPTIONS_CHECK_MODE);
    g_commandLine[sizeof g_commandLine / sizeof g_commandLine[0] - 1] = 0;
}

static void Close(HANDLE *h) {
    if (*h != NULL) {
        CloseHandle(*h);
        *h = NULL;
    }
}

/* CreateProcessW with only `handles` inherited: listed where Windows has
 * the list, else inherited as the only inheritable handles made here. */
static BOOL Spawn(HANDLE in, HANDLE *handles, PROCESS_INFORMATION *process) {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    PFN_InitializeList initialize =
        KY_PROC(PFN_InitializeList, kernel32, "InitializeProcThreadAttributeList");
    PFN_UpdateList update = KY_PROC(PFN_UpdateList, kernel32, "UpdateProcThreadAttribute");
    PFN_DeleteList remove = KY_PROC(PFN_DeleteList, kernel32, "DeleteProcThreadAttributeList");
    STARTUPINFOEXW info;
    SIZE_T size = 0;
    LPPROC_THREAD_ATTRIBUTE_LIST list = NULL;
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW;
    BOOL started, listed = FALSE;

    memset(&info, 0, sizeof info);
    info.StartupInfo.cb = sizeof info.StartupInfo;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = in;
    if (initialize != NULL && update != NULL && remove != NULL) {
        initialize(NULL, 1, 0, &size);
        list = (LPPROC_THREAD_ATTRIBUTE_LIST)HeapAlloc(GetProcessHeap(), 0, size);
        listed = list != NULL && initialize(list, 1, 0, &size);
        if (listed && update(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                             CHILD_HANDLES * sizeof(HANDLE), NULL, NULL)) {
            info.StartupInfo.cb = sizeof info;
            info.lpAttributeList = list;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
    }
    started = CreateProcessW(g_exe, g_commandLine, NULL, NULL, TRUE, flags, NULL, NULL,
                             &info.StartupInfo, process);
    if (listed) {
        remove(list);
    }
    if (list != NULL) {
        HeapFree(GetProcessHeap(), 0, list);
    }
    return started;
}

int ChildStart(const ChildRequest *request, Child *child) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE requestRead = NULL, requestWrite = NULL, answerWrite = NULL, handles[CHILD_HANDLES];
    PROCESS_INFORMATION process;
    ChildRequest sent = *request;
    char text[CHILD_REQUEST_BYTES];
    size_t length;
    DWORD written = 0;

    memset(child, 0, sizeof *child);
    if (g_exe[0] == 0) {
        child->error = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    /* The request pipe holds a whole request, so writing it never waits. */
    if (!CreatePipe(&requestRead, &requestWrite, &inherit, 2 * CHILD_REQUEST_BYTES) ||
        !SetHandleInformation(requestWrite, HANDLE_FLAG_INHERIT, 0) ||
        !CreatePipe(&child->answer, &answerWrite, &inherit, 2 * CHILD_ANSWER_BYTES) ||
        !SetHandleInformation(child->answer, HANDLE_FLAG_INHERIT, 0)) {
        child->error = GetLastError();
        Close(&requestRead);
        Close(&requestWrite);
        Close(&child->answer);
        Close(&answerWrite);
        return 0;
    }
    /* A handle's value fits 32 bits, and an inherited one keeps it. */
    sent.answerHandle = (uint32_t)(uintptr_t)answerWrite;
    length = ChildEncodeRequest(&sent, text, sizeof text);
    handles[0] = requestRead;
    handles[1] = answerWrite;
    if (length == 0 || !Spawn(requestRead, handles, &process)) {
        child->error = length == 0 ? ERROR_FILENAME_EXCED_RANGE : GetLastError();
        Close(&requestRead);
        Close(&requestWrite);
        Close(&child->answer);
        Close(&answerWrite);
        return 0;
    }
    if (g_job != NULL) {
        AssignProcessToJobObject(g_job, process.hProcess);
    }
    child->started = GetTickCount();
    Running(process.hProcess, 1);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    child->process = process.hProcess;
    /* Only the child holds its ends now, so its end is the pipes' end. */
    Close(&requestRead);
    Close(&answerWrite);
    WriteFile(requestWrite, text, (DWORD)length, &written, NULL);
    Close(&requestWrite);
    return 1;
}

void ChildFinish(Child *child, ChildOutcome *outcome) {
    DWORD limit = CHILD_LIMIT_SECONDS * 1000u, spent = GetTickCount() - child->started;
    DWORD available = 0, got = 0;
    char text[CHILD_ANSWER_BYTES + 1];
    memset(outcome, 0, sizeof *outcome);
    outcome->how = CHILD_ENDED;
    if (WaitForSingleObject(child->process, spent < limit ? limit - spent : 0) != WAIT_OBJECT_0) {
        TerminateProcess(child->process, 1);
        WaitForSingleObject(child->process, 5000);
        outcome->how = CHILD_TIMED_OUT;
    }
    Running(child->process, 0);
    GetExitCodeProcess(child->process, &outcome->exitCode);
    if (PeekNamedPipe(child->answer, NULL, 0, NULL, &available, NULL) && available > 0 &&
        ReadFile(child->answer, text,
                 available < CHILD_ANSWER_BYTES ? available : CHILD_ANSWER_BYTES, &got, NULL) &&
        ChildDecodeAnswer(text, got, &outcome->answer)) {
        outcome->how = CHILD_ANSWERED;
    }
    Close(&child->process);
    Close(&child->answer);
}

void ChildRun(const ChildRequest *request, ChildOutcome *outcome) {
    Child child;
    if (!ChildStart(request, &child)) {
        memset(outcome, 0, sizeof *outcome);
        outcome->how = CHILD_NOT_STARTED;
        outcome->error = child.error;
        return;
    }
    ChildFinish(&child, outcome);
}

/* An NTSTATUS error, a breakpoint or abort() is a crash; anything else is
 * the code ExitProcess was given. */
int ChildCrashed(const ChildOutcome *outcome) {
    return outcome->exitCode >= 0xC0000000u || outcome->exitCode == 0x80000003u ||
           outcome->exitCode == 0x40000015u;
}

void ChildWhat(const ChildOutcome *outcome, char *out, size_t size) {
    char code[96];
    const char *arg = code;
    switch (outcome->how) {
    case CHILD_TIMED_OUT:
        snprintf(code, sizeof code, "%d", CHILD_LIMIT_SECONDS);
        ReasonText(out, size, WHY_CHILD_TIMED_OUT, &arg, 1);
        break;
    case CHILD_NOT_STARTED:
        snprintf(code, sizeof code, "%lu", (unsigned long)outcome->error);
        ReasonText(out, size, WHY_CHILD_NOT_STARTED, &arg, 1);
        break;
    default:
        if (ChildCrashed(outcome)) {
            MessageStatusText(outcome->exitCode, code, sizeof code);
            ReasonText(out, size, WHY_CHILD_CRASHED, &arg, 1);
        } else {
            snprintf(code, sizeof code, "%lu", (unsigned long)outcome->exitCode);
            ReasonText(out, size, WHY_CHILD_ENDED, &arg, 1);
        }
        break;
    }
}
