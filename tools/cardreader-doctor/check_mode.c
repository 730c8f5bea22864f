/*
 * check_mode.c - the doctor as its own child (child.c): it reads one
 * request from standard input, does it, writes the answer to the pipe the
 * request names, and ends at once, with no DLL's detach run: what happens
 * after the answer cannot change it.
 *
 * Whatever the DLL does on its way in (ends the process, crashes, hangs),
 * the doctor that started this child sees it from the outside. A fault is
 * ended here with its own code, before any debugger is asked for; a fault
 * the loader catches itself (a DllMain that crashes inside LoadLibrary) is
 * remembered on its way past, to say what became of the start-up.
 */
#include "tools/cardreader-doctor/doctor.h"

#include <string.h>

#include "include/morbel.h"

static volatile LONG g_exception;

/* The first error raised (a fault, a C++ exception), before any handler
 * sees it. */
static LONG CALLBACK Remember(EXCEPTION_POINTERS *fault) {
    DWORD code = fault->ExceptionRecord->ExceptionCode;
    if ((code & 0xC0000000u) == 0xC0000000u || code == 0x80000003u) {
        InterlockedCompareExchange(&g_exception, (LONG)code, 0);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

static LONG WINAPI EndOnFault(EXCEPTION_POINTERS *fault) {
    TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

static HMODULE Load(const char *path) {
    WCHAR wide[WIDE_PATH];
    /* Its imports are searched from its own folder first, as for a host in
     * that folder, not from the doctor's. */
    return WidePath(path, wide, WIDE_PATH)
               ? LoadLibraryExW(wide, NULL, LOAD_WITH_ALTERED_SEARCH_PATH)
               : NULL;
}

static void Answer(const ChildRequest *request, const ChildAnswer *answer) {
    char text[CHILD_ANSWER_BYTES];
    size_t length = ChildEncodeAnswer(answer, text, sizeof text);
    DWORD written;
    HANDLE pipe = (HANDLE)(uintptr_t)request->answerHandle;
    if (length != 0) {
        WriteFile(pipe, text, (DWORD)length, &written, NULL);
    }
}

int RunCheckMode(void) {
    char text[CHILD_REQUEST_BYTES];
    size_t have = 0;
    ChildRequest request;
    ChildAnswer answer;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    int decoded = 0;

    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    AddVectoredExceptionHandler(1, Remember);
    SetUnhandledExceptionFilter(EndOnFault);
    /* Only a pipe: typed at a console, this mode would wait for ever. */
    if (in == NULL || in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_PIPE) {
        OutputUsage(OPTIONS_CHECK_MODE " is the doctor's own, for the children it starts", NULL);
        return REPORT_STATUS_USAGE;
    }
    while (decoded == 0 && have < sizeof text) {
        DWORD got = 0;
        if (!ReadFile(in, text + have, (DWORD)(sizeof text - have), &got, NULL) || got == 0) {
            break;
        }
        have += got;
        decoded = ChildDecodeRequest(text, have, &request);
    }
    if (decoded != 1) {
        return REPORT_STATUS_USAGE;
    }
    memset(&answer, 0, sizeof answer);
    switch (request.kind) {
    case CHILD_LOAD: {
        HMODULE module = Load(request.path);
        answer.error = module == NULL ? GetLastError() : 0;
        answer.kind = module != NULL ? CHILD_LOADED : CHILD_FAILED;
        answer.exception = (uint32_t)g_exception;
        break;
    }
    case CHILD_PROBE: {
        HMODULE morbel = Load(request.path);
        PFN_fnMorbel fnMorbel = morbel != NULL ? KY_PROC(PFN_fnMorbel, morbel, "fnMorbel") : NULL;
        unsigned char port = (unsigned char)request.port;
        DWORD start = GetTickCount();
        if (fnMorbel == NULL) {
            answer.kind = CHILD_FAILED;
            answer.error = morbel == NULL ? GetLastError() : ERROR_PROC_NOT_FOUND;
            break;
        }
        answer.result = fnMorbel(&port);
        answer.ms = GetTickCount() - start;
        answer.kind = CHILD_PROBED;
        break;
    }
    default:
        TrustInChild(request.path, &answer);
        break;
    }
    Answer(&request, &answer);
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}
