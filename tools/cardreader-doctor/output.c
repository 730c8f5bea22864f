/*
 * output.c - the report on standard output, the time limit of a run, and
 * the way out on a fault of the doctor itself.
 *
 * A console gets the text as wide characters, anything else (a file, a
 * pipe) as UTF-8. The lock keeps the time limit's lines from cutting into
 * a line. The run has a time limit: a check that hangs (a driver that never
 * answers) must not leave the IT person with no answer. When it runs out,
 * the sections not finished are listed as not done and the summary is
 * printed all the same; a fault inside the doctor ends the same way.
 */
#include "tools/cardreader-doctor/doctor.h"

#include <stdio.h>
#include <string.h>

Report g_report;

static CRITICAL_SECTION g_outputLock;
static const char *const kSections[SECTION_COUNT] = {"Libraries", "Windows", "Text",
                                                     "Serial ports"};
static volatile LONG g_section; /* the one running now */
static volatile LONG g_stopping;
static unsigned g_timeLimit;

static void Write(void *context, const char *text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode, written;
    size_t length = strlen(text);
    (void)context;
    if (out == NULL || out == INVALID_HANDLE_VALUE) {
        return;
    }
    if (GetConsoleMode(out, &mode)) {
        static WCHAR wide[2 * REPORT_LINE_BYTES + 64];
        int count = MultiByteToWideChar(CP_UTF8, 0, text, (int)length, wide,
                                        (int)(sizeof wide / sizeof wide[0]));
        if (count > 0) {
            WriteConsoleW(out, wide, (DWORD)count, &written, NULL);
            return;
        }
    }
    WriteFile(out, text, (DWORD)length, &written, NULL);
}

static void Lock(void *context) {
    (void)context;
    EnterCriticalSection(&g_outputLock);
}

static void Unlock(void *context) {
    (void)context;
    LeaveCriticalSection(&g_outputLock);
}

void OutputStart(void) {
    ReportSink sink = {NULL, Write, Lock, Unlock};
    InitializeCriticalSection(&g_outputLock);
    ReportInit(&g_report, &sink);
}

void OutputSection(int section) {
    InterlockedExchange(&g_section, section);
    ReportText(&g_report, "%s\n", kSections[section]);
}

/* Ends the run from whichever thread got here first: the PROBLEM line, the
 * sections not done, the summary. */
static void StopEarly(MessageId id, const char *what) {
    int i, section = (int)g_section;
    if (InterlockedExchange(&g_stopping, 1) != 0) {
        Sleep(INFINITE); /* another thread is already ending the run */
    }
    ReportText(&g_report, "\n");
    REPORT_SAY(&g_report, id, NULL, what, kSections[section]);
    for (i = section; i < SECTION_COUNT; ++i) {
        REPORT_SAY0(&g_report, i == section ? MSG_SECTION_NOT_FINISHED : MSG_SECTION_NOT_DONE,
                    kSections[i]);
    }
    ReportSummary(&g_report);
    ChildEndAll();
    /* Not ExitProcess: the thread that hangs may hold the loader lock, which
     * the DLLs' detach would wait for. The output is written unbuffered. */
    TerminateProcess(GetCurrentProcess(), (UINT)ReportStatus(&g_report));
}

static DWORD WINAPI Watchdog(LPVOID unused) {
    char seconds[16];
    (void)unused;
    Sleep(g_timeLimit * 1000u);
    snprintf(seconds, sizeof seconds, "%u", g_timeLimit);
    StopEarly(MSG_TIME_LIMIT, seconds);
    return 0;
}

static LONG WINAPI OnFault(EXCEPTION_POINTERS *fault) {
    char code[96];
    MessageStatusText((uint32_t)fault->ExceptionRecord->ExceptionCode, code, sizeof code);
    StopEarly(MSG_DOCTOR_FAILED, code);
    return EXCEPTION_EXECUTE_HANDLER;
}

void OutputWatch(unsigned seconds) {
    g_timeLimit = seconds;
    SetUnhandledExceptionFilter(OnFault);
    CloseHandle(CreateThread(NULL, 0, Watchdog, NULL, 0, NULL));
}

void OutputFinish(void) {
    EnterCriticalSection(&g_outputLock);
    if (InterlockedExchange(&g_stopping, 1) != 0) {
        LeaveCriticalSection(&g_outputLock);
        Sleep(INFINITE); /* the time limit is ending the run */
    }
    LeaveCriticalSection(&g_outputLock);
    ReportSummary(&g_report);
}

void OutputUsage(const char *why, const char *what) {
    char text[REPORT_LINE_BYTES];
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written;
    snprintf(text, sizeof text, "cardreader-doctor: %s%s%s\n%s", why, what ? ": " : "",
             what ? what : "", kUsage);
    if (err != NULL && err != INVALID_HANDLE_VALUE) {
        WriteFile(err, text, (DWORD)strlen(text), &written, NULL);
    }
}
