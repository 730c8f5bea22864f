/*
 * surrogate.cpp - the 32-bit side of the bridge for 64-bit hosts.
 *
 * The 64-bit DLL starts this program once per call with the request on
 * standard input (an inherited anonymous pipe), its own host's standard
 * output and error, and the answer pipe's handle named in the request.
 * The library is loaded by full path from this program's folder, so the
 * card system's DLLs beside it come in with it and nothing is found through
 * the PATH or the current folder. Nothing is kept: the process ends after
 * the one call.
 *
 * Nobody is asked anything when the call fails: no box for a library that
 * cannot be loaded, and no crash dialog, debugger or error report waiting
 * for a person when a DLL crashes in here. The process just ends, and the
 * 64-bit side, seeing no answer, returns its "lost" code at once.
 */
#include "bridge/win32/surrogate.h"

#include <stdint.h>
#include <string.h>

#include "bridge/protocol.h"
#include "include/morbel.h"
#include "include/tarvex.h"

namespace {

using kybridge::Call;
using kybridge::Parse;
using kybridge::Request;
using kybridge::Status;

// The longest path GetModuleFileNameW gives, in UTF-16 units.
constexpr DWORD kMaxPath = 32768;
// The most bytes one ReadFile of the request asks for.
constexpr DWORD kReadChunk = 65536;

// Reads standard input until it holds one whole request. The request says
// where it ends, so an end of input is never waited for.
bool ReadRequest(HANDLE in, uint8_t *buf, size_t cap, Request *request) {
    size_t have = 0;
    for (;;) {
        size_t used = 0;
        const Parse p = kybridge::DecodeRequest(buf, have, request, &used);
        if (p == Parse::kOk) {
            return true;
        }
        if (p == Parse::kBad || have == cap) {
            return false;
        }
        DWORD want = static_cast<DWORD>(cap - have < kReadChunk ? cap - have : kReadChunk);
        DWORD got = 0;
        if (!ReadFile(in, buf + have, want, &got, nullptr) || got == 0) {
            return false;
        }
        have += got;
    }
}

// LoadLibraryExW of NAME from the folder of this program: the altered
// search order looks for its imports beside it first.
HMODULE LoadBeside(const wchar_t *name) {
    wchar_t *path =
        static_cast<wchar_t *>(HeapAlloc(GetProcessHeap(), 0, kMaxPath * sizeof(wchar_t)));
    if (path == nullptr) {
        return nullptr;
    }
    HMODULE library = nullptr;
    const DWORD n = GetModuleFileNameW(nullptr, path, kMaxPath);
    wchar_t *slash = n > 0 && n < kMaxPath ? wcsrchr(path, L'\\') : nullptr;
    if (slash != nullptr && (slash - path) + 1 + wcslen(name) < kMaxPath) {
        wcscpy(slash + 1, name);
        library = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    HeapFree(GetProcessHeap(), 0, path);
    return library;
}

// A crash ends the process at once, with the exception's code, before the
// system looks for a debugger or reports it (Wine, which does not check the
// error mode, starts its debugger otherwise).
LONG WINAPI EndAtOnce(EXCEPTION_POINTERS *exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

using WerSetFlagsFn = HRESULT(WINAPI *)(DWORD);
// WER_FAULT_REPORTING_NO_UI: Windows Error Reporting shows nothing for
// this process, on the paths that pass over the error mode too.
constexpr DWORD kWerNoUi = 0x20;

// No box, dialog or report window for anything that goes wrong in here.
void AskNobody() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // From Windows Vista on; looked up, so that kybridge32.exe still loads
    // where it is missing.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto werSetFlags = kernel == nullptr
                           ? nullptr
                           : reinterpret_cast<WerSetFlagsFn>(reinterpret_cast<void (*)()>(
                                 GetProcAddress(kernel, "WerSetFlags")));
    if (werSetFlags != nullptr) {
        (void)werSetFlags(kWerNoUi);
    }
    SetUnhandledExceptionFilter(EndAtOnce);
}

// Makes the call; kNoLibrary when its library or export is not there.
Status MakeCall(const Request &request, void (*onLoaded)(HMODULE), int32_t *result) {
    const bool upload = request.call == Call::kUpload;
    HMODULE library = LoadBeside(upload ? L"Tarvex.dll" : L"Morbel.dll");
    if (library == nullptr) {
        return Status::kNoLibrary;
    }
    FARPROC fn = GetProcAddress(
        library, MAKEINTRESOURCEA(upload ? TARVEX_ORDINAL_KYUPLOADDATA : MORBEL_ORDINAL_FNMORBEL));
    if (fn == nullptr) {
        return Status::kNoLibrary;
    }
    if (onLoaded != nullptr) {
        onLoaded(library);
    }
    if (upload) {
        PFN_kyUploadData upload_fn =
            reinterpret_cast<PFN_kyUploadData>(reinterpret_cast<void (*)()>(fn));
        *result = upload_fn(request.file.bytes, request.size.bytes, request.count.bytes);
    } else {
        PFN_fnMorbel probe_fn = reinterpret_cast<PFN_fnMorbel>(reinterpret_cast<void (*)()>(fn));
        const unsigned char port = request.port;
        *result = probe_fn(&port);
    }
    return Status::kCalled;
}

}  // namespace

extern "C" int KyBridgeServe(void (*onLoaded)(HMODULE library)) {
    // The 64-bit side hears of a library that cannot be loaded in the
    // answer, and of a crash by the answer's absence.
    AskNobody();
    uint8_t *buf = static_cast<uint8_t *>(HeapAlloc(GetProcessHeap(), 0, kybridge::kMaxRequest));
    Request request{};
    if (buf == nullptr ||
        !ReadRequest(GetStdHandle(STD_INPUT_HANDLE), buf, kybridge::kMaxRequest, &request)) {
        return 2;
    }

    int32_t result = 0;
    const Status status = MakeCall(request, onLoaded, &result);
    uint8_t answer[kybridge::kAnswerSize];
    kybridge::EncodeAnswer(request.call, status, result, answer);
    HANDLE out = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(request.answerHandle));
    DWORD written = 0;
    const BOOL ok = WriteFile(out, answer, sizeof answer, &written, nullptr);
    CloseHandle(out);
    return ok && written == sizeof answer ? 0 : 3;
}
