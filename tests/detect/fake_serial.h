/*
 * fake_serial.h - a SerialCalls table over a scripted port, for the probe's
 * unit tests. It records every call with its arguments, can fail the n-th
 * call of any kind, and models the driver's input queue: each write queues
 * that frame's scripted answer, reads take from the queue, "late" bytes are
 * queued after a read has ended, and PurgeComm(PURGE_RXCLEAR) empties it.
 */
#ifndef TESTS_DETECT_FAKE_SERIAL_H
#define TESTS_DETECT_FAKE_SERIAL_H

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "detect/serial_calls.h"

using Bytes = std::vector<unsigned char>;

enum class Call {
  kCreateFile, kGetCommState, kSetCommState, kGetCommTimeouts, kSetCommTimeouts,
  kPurgeComm, kWriteFile, kReadFile, kCloseHandle,
};

inline const char *CallName(Call call) {
  static const char *const names[] = {"CreateFileA", "GetCommState", "SetCommState",
                                      "GetCommTimeouts", "SetCommTimeouts", "PurgeComm",
                                      "WriteFile", "ReadFile", "CloseHandle"};
  return names[static_cast<int>(call)];
}

struct CreateFileArgs {
  std::string path;
  DWORD access, share;
  LPSECURITY_ATTRIBUTES security;
  DWORD disposition, flags;
  HANDLE templateFile;
};

class FakeSerial {
 public:
  /* --- the script --- */
  Call failCall = Call::kCloseHandle; /* which kind of call fails ... */
  int failOccurrence = 0;             /* ... and its how-manieth (1-based; 0: none) */
  std::vector<Bytes> answers;         /* answers[i] is queued by the i-th write */
  std::vector<Bytes> lateBytes;       /* lateBytes[i] is queued after the i-th read */
  std::vector<bool> readFails;        /* readFails[i]: the i-th read returns FALSE (after reading) */
  unsigned char dcbPattern = 0xFF;    /* GetCommState fills the whole block with it */

  /* --- what happened --- */
  std::vector<Call> calls;
  std::vector<CreateFileArgs> opens;
  std::vector<DCB> setStates;
  std::vector<COMMTIMEOUTS> setTimeouts;
  std::vector<DWORD> purgeFlags;
  std::vector<Bytes> written;
  std::vector<DWORD> readCounts;
  std::vector<DWORD> countsOnEntry; /* *lpNumberOf... as each Read/WriteFile found it */
  std::vector<HANDLE> closed;

  static constexpr DWORD kTimeoutSentinel = 0xDEADBEEF;
  HANDLE Handle() { return &handleTarget_; }

  SerialCalls Table() {
    return SerialCalls{this,          &CreateFileA,  &GetCommState, &SetCommState,
                       &GetCommTimeouts, &SetCommTimeouts, &PurgeComm, &WriteFile,
                       &ReadFile,      &CloseHandle};
  }

  int Count(Call call) const {
    int n = 0;
    for (Call c : calls) n += c == call;
    return n;
  }

 private:
  int handleTarget_ = 0;
  std::deque<unsigned char> input_;

  static FakeSerial &Self(void *ctx) { return *static_cast<FakeSerial *>(ctx); }

  /* Record the call; true when the script says it fails. */
  bool Enter(Call call) {
    calls.push_back(call);
    return failOccurrence != 0 && call == failCall && Count(call) == failOccurrence;
  }
  bool Known(HANDLE h) { return h == Handle(); }

  static HANDLE CreateFileA(void *ctx, LPCSTR path, DWORD access, DWORD share,
                            LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                            HANDLE templateFile) {
    FakeSerial &f = Self(ctx);
    f.opens.push_back({path, access, share, security, disposition, flags, templateFile});
    return f.Enter(Call::kCreateFile) ? INVALID_HANDLE_VALUE : f.Handle();
  }
  static BOOL GetCommState(void *ctx, HANDLE h, DCB *dcb) {
    FakeSerial &f = Self(ctx);
    if (f.Enter(Call::kGetCommState) || !f.Known(h)) return FALSE;
    std::memset(dcb, f.dcbPattern, sizeof *dcb);
    return TRUE;
  }
  static BOOL SetCommState(void *ctx, HANDLE h, DCB *dcb) {
    FakeSerial &f = Self(ctx);
    f.setStates.push_back(*dcb);
    return f.Enter(Call::kSetCommState) || !f.Known(h) ? FALSE : TRUE;
  }
  static BOOL GetCommTimeouts(void *ctx, HANDLE h, COMMTIMEOUTS *to) {
    FakeSerial &f = Self(ctx);
    if (f.Enter(Call::kGetCommTimeouts) || !f.Known(h)) return FALSE;
    *to = {kTimeoutSentinel, kTimeoutSentinel, kTimeoutSentinel, kTimeoutSentinel,
           kTimeoutSentinel};
    return TRUE;
  }
  static BOOL SetCommTimeouts(void *ctx, HANDLE h, COMMTIMEOUTS *to) {
    FakeSerial &f = Self(ctx);
    f.setTimeouts.push_back(*to);
    return f.Enter(Call::kSetCommTimeouts) || !f.Known(h) ? FALSE : TRUE;
  }
  static BOOL PurgeComm(void *ctx, HANDLE h, DWORD flags) {
    FakeSerial &f = Self(ctx);
    f.purgeFlags.push_back(flags);
    if (f.Enter(Call::kPurgeComm) || !f.Known(h)) return FALSE;
    if (flags & PURGE_RXCLEAR) f.input_.clear();
    return TRUE;
  }
  static BOOL WriteFile(void *ctx, HANDLE h, LPCVOID buffer, DWORD count, LPDWORD written,
                        LPOVERLAPPED overlapped) {
    FakeSerial &f = Self(ctx);
    f.countsOnEntry.push_back(*written);
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    f.written.emplace_back(bytes, bytes + count);
    if (f.Enter(Call::kWriteFile) || !f.Known(h) || overlapped != nullptr) return FALSE;
    *written = count;
    const std::size_t index = f.written.size() - 1;
    if (index < f.answers.size()) {
      f.input_.insert(f.input_.end(), f.answers[index].begin(), f.answers[index].end());
    }
    return TRUE;
  }
  static BOOL ReadFile(void *ctx, HANDLE h, LPVOID buffer, DWORD count, LPDWORD got,
                       LPOVERLAPPED overlapped) {
    FakeSerial &f = Self(ctx);
    f.countsOnEntry.push_back(*got);
    f.readCounts.push_back(count);
    const std::size_t index = f.readCounts.size() - 1;
    if (f.Enter(Call::kReadFile) || !f.Known(h) || overlapped != nullptr) return FALSE;
    auto *bytes = static_cast<unsigned char *>(buffer);
    DWORD n = 0;
    while (n < count && !f.input_.empty()) {
      bytes[n++] = f.input_.front();
      f.input_.pop_front();
    }
    *got = n;
    if (index < f.lateBytes.size()) {
      f.input_.insert(f.input_.end(), f.lateBytes[index].begin(), f.lateBytes[index].end());
    }
    return index < f.readFails.size() && f.readFails[index] ? FALSE : TRUE;
  }
  static BOOL CloseHandle(void *ctx, HANDLE h) {
    FakeSerial &f = Self(ctx);
    f.Enter(Call::kCloseHandle);
    f.closed.push_back(h);
    return TRUE;
  }
};

#endif /* TESTS_DETECT_FAKE_SERIAL_H */
