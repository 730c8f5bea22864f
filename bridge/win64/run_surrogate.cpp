/*
 * run_surrogate.cpp - starts the 32-bit surrogate for one call.
 *
 * The surrogate is found by the full path of this DLL's own folder, never
 * through the PATH or the current folder. It inherits exactly four handles,
 * listed one by one: the read end of the request pipe (its standard input),
 * the write end of the answer pipe, and copies of the host's standard
 * output and error, so the trace lines reach the host's own output. Nothing
 * is named, so no other process can open either pipe.
 *
 * No step waits on a pipe's end: the request is written while the
 * surrogate reads it (it knows the request's length), and the answer is
 * taken from the pipe only after the process has ended, with no more read
 * than is there. A surrogate that dies, hangs up or says nothing therefore
 * gives kLost instead of a wait.
 */
#include "bridge/win64/run_surrogate.h"

#include <windows.h>

#include <cwchar>
#include <initializer_list>

namespace kybridge {

namespace {

// The longest path GetModuleFileNameW gives, in UTF-16 units.
constexpr DWORD kMaxPath = 32768;
constexpr wchar_t kSurrogateName[] = L"kybridge32.exe";
// The handles the surrogate inherits: request, answer, output, error.
constexpr size_t kInherited = 4;

struct Handles {
    HANDLE requestRead = nullptr, requestWrite = nullptr;
    HANDLE answerRead = nullptr, answerWrite = nullptr;
    HANDLE out = nullptr, err = nullptr;
};

void Close(HANDLE *h) {
    if (*h != nullptr) {
        CloseHandle(*h);
    }
    *h = nullptr;
}

void CloseAll(Handles *h) {
    for (HANDLE *p :
         {&h->requestRead, &h->requestWrite, &h->answerRead, &h->answerWrite, &h->out, &h->err}) {
        Close(p);
    }
}

// The full path of kybridge32.exe beside the module holding anchor, in a
// heap block the caller frees; nullptr when it cannot be formed.
wchar_t *SurrogatePath(const void *anchor) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(anchor), &module)) {
        return nullptr;
    }
    wchar_t *path =
        static_cast<wchar_t *>(HeapAlloc(GetProcessHeap(), 0, kMaxPath * sizeof(wchar_t)));
    if (path == nullptr) {
        return nullptr;
    }
    const DWORD n = GetModuleFileNameW(module, path, kMaxPath);
    wchar_t *slash = n > 0 && n < kMaxPath ? wcsrchr(path, L'\\') : nullptr;
    if (slash == nullptr || (slash - path) + 1 + wcslen(kSurrogateName) >= kMaxPath) {
        HeapFree(GetProcessHeap(), 0, path);
        return nullptr;
    }
    wcscpy(slash + 1, kSurrogateName);
    return path;
}

// An inheritable copy of one of the host's standard handles; nullptr when
// the host has none (a host without a console gets no trace, as with the
// 32-bit DLL).
HANDLE InheritableStd(DWORD which) {
    HANDLE h = GetStdHandle(which), copy = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// Both pipes, the ends the surrogate gets inheritable and ours not.
bool MakePipes(Handles *h) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreatePipe(&h->requestRead, &h->requestWrite, &inherit, 0) &&
           SetHandleInformation(h->requestWrite, HANDLE_FLAG_INHERIT, 0) &&
           CreatePipe(&h->answerRead, &h->answerWrite, &inherit, 0) &&
           SetHandleInformation(h->answerRead, HANDLE_FLAG_INHERIT, 0);
}

bool Start(const wchar_t *exe, Handles *h, PROCESS_INFORMATION *pi) {
    HANDLE list[kInherited];
    size_t n = 0;
    for (HANDLE each : {h->requestRead, h->answerWrite, h->out, h->err}) {
        if (each != nullptr) {
            list[n++] = each;
        }
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto *attributes =
        static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
    if (attributes == nullptr) {
        return false;
    }
    bool started = false;
    if (InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                      n * sizeof(HANDLE), nullptr, nullptr)) {
            STARTUPINFOEXW si{};
            si.StartupInfo.cb = sizeof si;
            si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
            si.StartupInfo.hStdInput = h->requestRead;
            si.StartupInfo.hStdOutput = h->out;
            si.StartupInfo.hStdError = h->err;
            si.lpAttributeList = attributes;
            // The arguments go through the pipe; the command line is the
            // program's name only.
            wchar_t commandLine[] = L"kybridge32.exe";
            started = CreateProcessW(exe, commandLine, nullptr, nullptr, TRUE,
                                     EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr,
                                     nullptr, &si.StartupInfo, pi) != FALSE;
        }
        DeleteProcThreadAttributeList(attributes);
    }
    HeapFree(GetProcessHeap(), 0, attributes);
    return started;
}

// Writes the whole request; false when the surrogate stopped reading.
bool WriteAll(HANDLE pipe, const uint8_t *bytes, size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
        if (!WriteFile(pipe, bytes, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// The answer left in the pipe by a surrogate that has ended.
bool TakeAnswer(HANDLE pipe, Call call, Status *status, int32_t *result) {
    uint8_t answer[kAnswerSize + 1];
    DWORD available = 0, got = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
        return false;
    }
    const DWORD want = available < sizeof answer ? available : sizeof answer;
    if (!ReadFile(pipe, answer, want, &got, nullptr)) {
        return false;
    }
    return available == kAnswerSize && DecodeAnswer(answer, got, call, status, result);
}

}  // namespace

Outcome RunSurrogate(const void *anchor, const CallArgs &args, Status *status, int32_t *result) {
    wchar_t *exe = SurrogatePath(anchor);
    if (exe == nullptr) {
        return Outcome::kNotStarted;
    }
    const size_t size = args.call == Call::kUpload
                            ? UploadRequestSize(args.file, args.size, args.count)
                            : kProbeRequestSize;
    uint8_t *request =
        size == 0 ? nullptr : static_cast<uint8_t *>(HeapAlloc(GetProcessHeap(), 0, size));
    Handles h;
    PROCESS_INFORMATION pi{};
    bool started = false;
    if (request != nullptr && MakePipes(&h)) {
        // Handle values fit 32 bits on both sides of WoW64, and an
        // inherited handle keeps its value in the child.
        const auto answerHandle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h.answerWrite));
        const size_t encoded =
            args.call == Call::kUpload
                ? EncodeUploadRequest(answerHandle, args.file, args.size, args.count, request, size)
                : EncodeProbeRequest(answerHandle, args.port, request, size);
        h.out = InheritableStd(STD_OUTPUT_HANDLE);
        h.err = InheritableStd(STD_ERROR_HANDLE);
        started = encoded == size && Start(exe, &h, &pi);
    }
    HeapFree(GetProcessHeap(), 0, exe);
    if (!started) {
        CloseAll(&h);
        if (request != nullptr) {
            HeapFree(GetProcessHeap(), 0, request);
        }
        return Outcome::kNotStarted;
    }
    // Only the surrogate holds its ends now, so its end is the pipes' end.
    Close(&h.requestRead);
    Close(&h.answerWrite);
    Close(&h.out);
    Close(&h.err);
    CloseHandle(pi.hThread);
    WriteAll(h.requestWrite, request, size);
    Close(&h.requestWrite);
    HeapFree(GetProcessHeap(), 0, request);

    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    const bool answered = TakeAnswer(h.answerRead, args.call, status, result);
    CloseAll(&h);
    return answered ? Outcome::kAnswered : Outcome::kLost;
}

}  // namespace kybridge
