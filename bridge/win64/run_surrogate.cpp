/*
 * run_surrogate.cpp - starts the 32-bit surrogate for one call and takes
 * its answer.
 *
 *   SurrogatePath  kybridge32.exe beside this DLL, by a path that
 *                  CreateProcessW takes past MAX_PATH too
 *   Start          the process, suspended, with its handles inheritable
 *                  only while it is created
 *   Confine        the job that ends the surrogate with its host, and the
 *                  check that it is a 32-bit program
 *   Collect        the answer, taken from its pipe as it arrives
 *   RunSurrogate   one call, from start to answer
 *
 * The surrogate is found by the full path of this DLL's own folder, never
 * through the PATH or the current folder. It inherits at most four handles,
 * listed one by one: the read end of the request pipe (its standard input),
 * the write end of the answer pipe, and copies of the host's standard
 * output and error, so the trace lines reach the host's own output (none
 * where the host has none, and a console pseudo-handle of Windows 7 only as
 * a standard handle, handle_list.h). Nothing
 * is named, so no other process can open either pipe.
 *
 * No step waits on a pipe's end: the request pipe holds the whole request,
 * and the answer is read while the surrogate runs, never more than is there
 * and never more than one byte past an answer. A surrogate that dies,
 * hangs up, says nothing or says too much therefore gives kLost instead of
 * a wait; only a surrogate that neither ends nor answers keeps the call,
 * as a 32-bit DLL that never returned would.
 */
#include "bridge/win64/run_surrogate.h"

#include <windows.h>

#include <cwchar>
#include <initializer_list>

#include "bridge/handle_list.h"
#include "bridge/win64/wait.h"

namespace kybridge {

namespace {

// The longest path GetModuleFileNameW gives, in UTF-16 units.
constexpr DWORD kMaxPath = 32768;
// MAX_PATH: the longest path, its terminating zero counted, that every
// Windows starts a program by as it is written.
constexpr size_t kClassicPathRoom = 260;
constexpr wchar_t kSurrogateName[] = L"kybridge32.exe";
constexpr wchar_t kExtendedPrefix[] = L"\\\\?\\";
constexpr wchar_t kExtendedUncPrefix[] = L"\\\\?\\UNC\\";
// The handles the surrogate inherits: request, answer, output, error.
constexpr size_t kInherited = 4;
// The answer pipe's room: one answer, and the byte that shows one too many.
constexpr size_t kAnswerRoom = kAnswerSize + 1;
// Exit codes the surrogate is ended with: not a 32-bit program; an answer
// longer than an answer.
constexpr UINT kNotThirtyTwoBit = 0xFB;
constexpr UINT kTooLong = 0xFC;

// Every creation of a surrogate by this DLL, from any thread, is under this
// lock, so the moment one surrogate's ends are inheritable is never the
// moment another is created.
SRWLOCK g_creation = SRWLOCK_INIT;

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

bool StartsWith(const wchar_t *text, const wchar_t *prefix) {
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

// path (a full path) in the extended form, "\\?\C:\..." or
// "\\?\UNC\server\share\...", written to out (room for kMaxPath).
bool Extended(const wchar_t *path, wchar_t *out) {
    const wchar_t *prefix = kExtendedPrefix;
    if (StartsWith(path, kExtendedPrefix)) {
        prefix = L"";
    } else if (StartsWith(path, L"\\\\")) {
        prefix = kExtendedUncPrefix;
        path += 2;
    }
    if (wcslen(prefix) + wcslen(path) >= kMaxPath) {
        return false;
    }
    wcscpy(out, prefix);
    wcscat(out, path);
    return true;
}

// The path to start kybridge32.exe beside the module holding anchor by, in
// a heap block the caller frees; nullptr when it cannot be formed. Past
// MAX_PATH it is the extended form, by its short name where the volume
// keeps short names: CreateProcessW refuses a long path as it is written,
// and Wine even in the extended form, but every Windows takes a short one.
wchar_t *SurrogatePath(const void *anchor) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(anchor), &module)) {
        return nullptr;
    }
    // The path, and room beside it for its other forms.
    auto *path = static_cast<wchar_t *>(
        HeapAlloc(GetProcessHeap(), 0, size_t{2} * kMaxPath * sizeof(wchar_t)));
    if (path == nullptr) {
        return nullptr;
    }
    wchar_t *other = path + kMaxPath;
    const DWORD n = GetModuleFileNameW(module, path, kMaxPath);
    wchar_t *slash = n > 0 && n < kMaxPath ? wcsrchr(path, L'\\') : nullptr;
    if (slash == nullptr || (slash - path) + 1 + wcslen(kSurrogateName) >= kMaxPath) {
        HeapFree(GetProcessHeap(), 0, path);
        return nullptr;
    }
    wcscpy(slash + 1, kSurrogateName);
    if (wcslen(path) < kClassicPathRoom) {
        return path;
    }
    if (!Extended(path, other)) {
        HeapFree(GetProcessHeap(), 0, path);
        return nullptr;
    }
    const DWORD shortLength = GetShortPathNameW(other, path, kMaxPath);
    if (shortLength == 0 || shortLength >= kMaxPath) {
        wcscpy(path, other);
    }
    return path;
}

// A copy of one of the host's standard handles, for the surrogate; nullptr
// when the host has none (a host without a console gets no trace, as with
// the 32-bit DLL).
HANDLE HostStd(DWORD which) {
    HANDLE h = GetStdHandle(which), copy = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// Both pipes, no end inheritable yet. The request pipe is asked for room
// for the whole request, so writing it never waits on the surrogate.
bool MakePipes(Handles *h, size_t requestSize) {
    return CreatePipe(&h->requestRead, &h->requestWrite, nullptr,
                      static_cast<DWORD>(requestSize)) &&
           CreatePipe(&h->answerRead, &h->answerWrite, nullptr, kAnswerRoom);
}

HandleToInherit Candidate(HANDLE h) {
    return {static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)),
            h != nullptr && GetFileType(h) == FILE_TYPE_CHAR};
}

bool Inheritable(HANDLE h) {
    return SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != FALSE;
}

// CreateProcessW with exactly the handles of h that can be listed.
bool Create(const wchar_t *exe, const Handles &h, PROCESS_INFORMATION *pi) {
    const HandleToInherit candidates[kInherited] = {
        Candidate(h.requestRead), Candidate(h.answerWrite), Candidate(h.out), Candidate(h.err)};
    uint64_t values[kInherited];
    const size_t n = ListableHandles(candidates, kInherited, values);
    HANDLE list[kInherited];
    for (size_t i = 0; i < n; ++i) {
        list[i] = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(values[i]));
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
            si.StartupInfo.hStdInput = h.requestRead;
            si.StartupInfo.hStdOutput = h.out;
            si.StartupInfo.hStdError = h.err;
            si.lpAttributeList = attributes;
            // The arguments go through the pipe; the command line is the
            // program's name only.
            wchar_t commandLine[] = L"kybridge32.exe";
            started =
                CreateProcessW(exe, commandLine, nullptr, nullptr, TRUE,
                               EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_SUSPENDED,
                               nullptr, nullptr, &si.StartupInfo, pi) != FALSE;
        }
        DeleteProcThreadAttributeList(attributes);
    }
    HeapFree(GetProcessHeap(), 0, attributes);
    return started;
}

// Creates the surrogate, suspended. Its ends are made inheritable just
// before CreateProcessW and closed here just after (only the surrogate
// holds them then), all under g_creation: no other creation of this DLL
// ever sees them inheritable. A copy of a standard handle that cannot be
// made inheritable is left out (that surrogate writes no trace); the pipes
// cannot be.
bool Start(const wchar_t *exe, Handles *h, PROCESS_INFORMATION *pi) {
    AcquireSRWLockExclusive(&g_creation);
    const bool pipes = Inheritable(h->requestRead) && Inheritable(h->answerWrite);
    for (HANDLE *copy : {&h->out, &h->err}) {
        if (*copy != nullptr && !Inheritable(*copy)) {
            Close(copy);
        }
    }
    const bool started = pipes && Create(exe, *h, pi);
    Close(&h->requestRead);
    Close(&h->answerWrite);
    Close(&h->out);
    Close(&h->err);
    ReleaseSRWLockExclusive(&g_creation);
    return started;
}

// The job that ends the surrogate (and anything it starts) when its last
// handle closes: ours, when the call is over or when the host ends, killed
// or not. nullptr when the surrogate cannot be put in one: on Windows 7 and
// earlier a process in a job of its host's (a job the host was started in,
// which the surrogate joins by birth) cannot join another, and the call
// goes on without it.
HANDLE Confine(HANDLE process) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Also no crash dialog for any process in it, whatever it sets itself.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, process)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Whether the suspended process is a 32-bit one: from a 64-bit host, that
// is one under WoW64. A 64-bit kybridge32.exe would start and then could
// not load the 32-bit DLLs.
bool ThirtyTwoBit(HANDLE process) {
    BOOL wow64 = FALSE;
    return IsWow64Process(process, &wow64) && wow64;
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

struct Answer {
    HANDLE pipe;
    uint8_t bytes[kAnswerRoom];
    size_t have;
};

// Takes what the answer pipe holds now, no more than there is and no more
// than the room left; false once more than an answer has come.
bool Collect(void *ctx) {
    auto *a = static_cast<Answer *>(ctx);
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(a->pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
            return true;
        }
        if (a->have == sizeof a->bytes) {
            return false;
        }
        const size_t room = sizeof a->bytes - a->have;
        const DWORD want = available < room ? available : static_cast<DWORD>(room);
        DWORD got = 0;
        if (!ReadFile(a->pipe, a->bytes + a->have, want, &got, nullptr) || got == 0) {
            return true;
        }
        a->have += got;
        if (a->have > kAnswerSize) {
            return false;
        }
    }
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
    if (request != nullptr && MakePipes(&h, size)) {
        // Handle values fit 32 bits on both sides of WoW64, and an
        // inherited handle keeps its value in the child.
        const auto answerHandle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h.answerWrite));
        const size_t encoded =
            args.call == Call::kUpload
                ? EncodeUploadRequest(answerHandle, args.file, args.size, args.count, request, size)
                : EncodeProbeRequest(answerHandle, args.port, request, size);
        h.out = HostStd(STD_OUTPUT_HANDLE);
        h.err = HostStd(STD_ERROR_HANDLE);
        started = encoded == size && Start(exe, &h, &pi);
    }
    HeapFree(GetProcessHeap(), 0, exe);
    HANDLE job = started ? Confine(pi.hProcess) : nullptr;
    if (started && !ThirtyTwoBit(pi.hProcess)) {
        TerminateProcess(pi.hProcess, kNotThirtyTwoBit);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        started = false;
    }
    if (!started) {
        if (job != nullptr) {
            CloseHandle(job);
        }
        CloseAll(&h);
        if (request != nullptr) {
            HeapFree(GetProcessHeap(), 0, request);
        }
        return Outcome::kNotStarted;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    WriteAll(h.requestWrite, request, size);
    Close(&h.requestWrite);
    HeapFree(GetProcessHeap(), 0, request);

    Answer answer{h.answerRead, {}, 0};
    const bool sound = WaitForSurrogate(pi.hProcess, Collect, &answer) && Collect(&answer);
    if (!sound) {
        // More than an answer: whatever it is, it is not ours to wait for.
        TerminateProcess(pi.hProcess, kTooLong);
    }
    CloseHandle(pi.hProcess);
    if (job != nullptr) {
        CloseHandle(job);
    }
    const bool answered =
        sound && DecodeAnswer(answer.bytes, answer.have, args.call, status, result);
    CloseAll(&h);
    return answered ? Outcome::kAnswered : Outcome::kLost;
}

}  // namespace kybridge
