/*
 * serial_faults.h - a serial table that fails chosen calls of another one.
 *
 * SerialFaults wraps a SerialCalls table, the recording fake
 * (serial_fake.h) or the system's own, and passes every call through except
 * those a fault names: "slot X fails on its N-th call, with this value", or
 * with kAny, "the N-th call of any slot fails". It logs the slot of every
 * call that came, failed or not, and counts the handles opened and closed
 * through it.
 *
 * A failing call does not reach the wrapped table, with two exceptions that
 * keep the port as a real failure leaves it: ReadFile runs (the device sees
 * the same pauses as with a real read) and then reports the fault, and
 * CloseHandle closes and then reports it.
 */
#ifndef TESTS_SUPPORT_SERIAL_FAULTS_H
#define TESTS_SUPPORT_SERIAL_FAULTS_H

#include <vector>

#include "detect/serial_calls.h"
#include "tests/support/serial_fake.h"

namespace morbel::support {

struct SerialFault {
    SerialSlot slot;  // kAny: every call counts
    int nth;          // 1-based; 0 fails nothing
    BOOL result =
        FALSE;  // what a failing BOOL slot returns; CreateFileA gives INVALID_HANDLE_VALUE
};

class SerialFaults {
public:
    explicit SerialFaults(const SerialCalls &inner) : inner_(inner) {}

    void Add(SerialFault fault) { faults_.push_back(fault); }

    SerialCalls Table() {
        return SerialCalls{this,          &CreateFileA,     &GetCommState,
                           &SetCommState, &GetCommTimeouts, &SetCommTimeouts,
                           &PurgeComm,    &WriteFile,       &ReadFile,
                           &CloseHandle};
    }

    // Every call that came, in order, failed or not.
    const std::vector<SerialSlot> &Calls() const { return calls_; }
    int Count(SerialSlot slot) const {
        int n = 0;
        for (SerialSlot s : calls_) {
            n += s == slot;
        }
        return n;
    }
    int Opened() const { return opened_; }
    int Closed() const { return closed_; }

private:
    SerialCalls inner_;
    std::vector<SerialFault> faults_;
    std::vector<SerialSlot> calls_;
    int opened_ = 0;
    int closed_ = 0;

    static SerialFaults &Self(void *ctx) { return *static_cast<SerialFaults *>(ctx); }

    // Logs the call; the fault that fails it, or nullptr.
    const SerialFault *Enter(SerialSlot slot) {
        calls_.push_back(slot);
        const int total = static_cast<int>(calls_.size());
        const int ofSlot = Count(slot);
        for (const SerialFault &f : faults_) {
            const int n = f.slot == SerialSlot::kAny ? total : (f.slot == slot ? ofSlot : 0);
            if (f.nth != 0 && n == f.nth) {
                return &f;
            }
        }
        return nullptr;
    }

    static HANDLE CreateFileA(void *ctx, LPCSTR path, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE templateFile) {
        SerialFaults &x = Self(ctx);
        if (x.Enter(SerialSlot::kCreateFileA) != nullptr) {
            return INVALID_HANDLE_VALUE;
        }
        HANDLE h = x.inner_.CreateFileA(x.inner_.ctx, path, access, share, security, disposition,
                                        flags, templateFile);
        x.opened_ += h != INVALID_HANDLE_VALUE;
        return h;
    }
    // A slot whose failing call does not reach the wrapped table: the
    // fault's value, or what `call` gets from the wrapped table.
    template <typename Call>
    static BOOL Pass(void *ctx, SerialSlot slot, Call call) {
        SerialFaults &x = Self(ctx);
        const SerialFault *f = x.Enter(slot);
        return f != nullptr ? f->result : call(x.inner_);
    }

    static BOOL GetCommState(void *ctx, HANDLE h, DCB *dcb) {
        return Pass(ctx, SerialSlot::kGetCommState,
                    [&](const SerialCalls &c) { return c.GetCommState(c.ctx, h, dcb); });
    }
    static BOOL SetCommState(void *ctx, HANDLE h, DCB *dcb) {
        return Pass(ctx, SerialSlot::kSetCommState,
                    [&](const SerialCalls &c) { return c.SetCommState(c.ctx, h, dcb); });
    }
    static BOOL GetCommTimeouts(void *ctx, HANDLE h, COMMTIMEOUTS *to) {
        return Pass(ctx, SerialSlot::kGetCommTimeouts,
                    [&](const SerialCalls &c) { return c.GetCommTimeouts(c.ctx, h, to); });
    }
    static BOOL SetCommTimeouts(void *ctx, HANDLE h, COMMTIMEOUTS *to) {
        return Pass(ctx, SerialSlot::kSetCommTimeouts,
                    [&](const SerialCalls &c) { return c.SetCommTimeouts(c.ctx, h, to); });
    }
    static BOOL PurgeComm(void *ctx, HANDLE h, DWORD flags) {
        return Pass(ctx, SerialSlot::kPurgeComm,
                    [&](const SerialCalls &c) { return c.PurgeComm(c.ctx, h, flags); });
    }
    static BOOL WriteFile(void *ctx, HANDLE h, LPCVOID buffer, DWORD count, LPDWORD written,
                          LPOVERLAPPED overlapped) {
        return Pass(ctx, SerialSlot::kWriteFile, [&](const SerialCalls &c) {
            return c.WriteFile(c.ctx, h, buffer, count, written, overlapped);
        });
    }
    static BOOL ReadFile(void *ctx, HANDLE h, LPVOID buffer, DWORD count, LPDWORD got,
                         LPOVERLAPPED overlapped) {
        SerialFaults &x = Self(ctx);
        const SerialFault *f = x.Enter(SerialSlot::kReadFile);
        const BOOL result = x.inner_.ReadFile(x.inner_.ctx, h, buffer, count, got, overlapped);
        return f != nullptr ? f->result : result;
    }
    static BOOL CloseHandle(void *ctx, HANDLE h) {
        SerialFaults &x = Self(ctx);
        const SerialFault *f = x.Enter(SerialSlot::kCloseHandle);
        ++x.closed_;
        const BOOL result = x.inner_.CloseHandle(x.inner_.ctx, h);
        return f != nullptr ? f->result : result;
    }
};

}  // namespace morbel::support

#endif
