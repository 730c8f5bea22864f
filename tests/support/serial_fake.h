/*
 * serial_fake.h - a recording serial table for the tests and the fuzzer.
 *
 * SerialFake fills a SerialCalls table with one port. CreateFileA opens it
 * and CloseHandle closes it; a call on any other handle, on the port once
 * closed, or without the count pointer Win32 requires is a misuse: it is
 * counted and fails. The fake keeps what each call that reaches it was
 * given, slot by slot; the order of the calls is logged once, by the
 * wrapper. What the far end answers comes from a SerialDevice: the tests
 * use AnswerQueue, the probe fuzzer a device scripted from its input.
 *
 * SerialFaults (serial_faults.h) wraps this table, or the real one, to fail
 * chosen calls.
 */
#ifndef TESTS_SUPPORT_SERIAL_FAKE_H
#define TESTS_SUPPORT_SERIAL_FAKE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "detect/serial_calls.h"
#include "tests/support/seam.h"
#include "tests/support/serial_faults.h"

namespace ky::support {

using Bytes = std::vector<uint8_t>;

// One call as the fake saw it.
struct SerialRecord {
    // CreateFileA: the path; SetCommState: the block; SetCommTimeouts: the
    // time-outs; WriteFile: the frame; ReadFile: the bytes delivered.
    Bytes bytes;
    // CreateFileA: access, share, security != null, disposition, flags,
    // template != null; PurgeComm: the flags; WriteFile and ReadFile: the
    // count asked, *count as the call found it, overlapped != null.
    std::vector<DWORD> values;

    bool operator==(const SerialRecord &o) const { return bytes == o.bytes && values == o.values; }
};

// The far end of the port and the driver's queues.
class SerialDevice {
public:
    struct ReadResult {
        Bytes delivered;  // at most the count asked; copied to the caller's buffer
        DWORD reported;   // what the call reports in *lpNumberOfBytesRead
        BOOL result;
    };

    virtual ~SerialDevice() = default;
    virtual void State(DCB &dcb) = 0;  // the block GetCommState reports
    virtual COMMTIMEOUTS Timeouts() = 0;
    virtual void Purge(DWORD flags) = 0;
    // Returns what the call reports in *lpNumberOfBytesWritten.
    virtual DWORD Write(const Bytes &frame) = 0;
    virtual ReadResult Read(DWORD count) = 0;
};

// A device with an input queue: each frame written queues its scripted
// answer, a read takes what is queued, bytes scripted as late arrive after a
// read has ended, and PURGE_RXCLEAR empties the queue.
class AnswerQueue : public SerialDevice {
public:
    static constexpr DWORD kTimeoutFill = 0xDEADBEEF;  // every field GetCommTimeouts reports

    std::vector<Bytes> answers;    // answers[i] is queued by the i-th write
    std::vector<Bytes> lateBytes;  // lateBytes[i] is queued after the i-th read
    uint8_t stateFill = 0xFF;      // every byte of the block GetCommState reports

    void State(DCB &dcb) override { std::memset(&dcb, stateFill, sizeof dcb); }
    COMMTIMEOUTS Timeouts() override {
        return {kTimeoutFill, kTimeoutFill, kTimeoutFill, kTimeoutFill, kTimeoutFill};
    }
    void Purge(DWORD flags) override {
        if ((flags & PURGE_RXCLEAR) != 0) {
            input_.clear();
        }
    }
    DWORD Write(const Bytes &frame) override {
        if (writes_ < answers.size()) {
            input_.insert(input_.end(), answers[writes_].begin(), answers[writes_].end());
        }
        ++writes_;
        return static_cast<DWORD>(frame.size());
    }
    ReadResult Read(DWORD count) override {
        ReadResult read{{}, 0, TRUE};
        while (read.delivered.size() < count && !input_.empty()) {
            read.delivered.push_back(input_.front());
            input_.pop_front();
        }
        read.reported = static_cast<DWORD>(read.delivered.size());
        if (reads_ < lateBytes.size()) {
            input_.insert(input_.end(), lateBytes[reads_].begin(), lateBytes[reads_].end());
        }
        ++reads_;
        return read;
    }

private:
    std::deque<uint8_t> input_;
    std::size_t writes_ = 0;
    std::size_t reads_ = 0;
};

class SerialFake {
public:
    explicit SerialFake(SerialDevice &device) : device_(device) {}

    SerialCalls Table() { return Seam<SerialSlot>::Direct<SerialFake>(this); }

    // The records of every slot, by slot.
    const std::array<std::vector<SerialRecord>, Seam<SerialSlot>::kCount> &Records() const {
        return records_;
    }
    int Opens() const { return opens_; }
    int Closes() const { return closes_; }
    int Misuses() const { return misuses_; }

    // The records of one slot, in order.
    const std::vector<SerialRecord> &Of(SerialSlot slot) const {
        return records_.at(static_cast<std::size_t>(slot));
    }
    // The recorded bytes of one slot's calls, each read back as a T.
    template <typename T>
    std::vector<T> Blocks(SerialSlot slot) const {
        std::vector<T> out;
        for (const SerialRecord &r : Of(slot)) {
            T block;
            std::memset(&block, 0, sizeof block);
            if (r.bytes.size() == sizeof block) {
                std::memcpy(&block, r.bytes.data(), sizeof block);
            }
            out.push_back(block);
        }
        return out;
    }
    // Value `index` of each of one slot's calls.
    std::vector<DWORD> Values(SerialSlot slot, std::size_t index) const {
        std::vector<DWORD> out;
        for (const SerialRecord &r : Of(slot)) {
            out.push_back(index < r.values.size() ? r.values[index] : 0);
        }
        return out;
    }

private:
    friend struct Seam<SerialSlot>;

    SerialDevice &device_;
    std::array<std::vector<SerialRecord>, Seam<SerialSlot>::kCount> records_;
    int port_ = 0;  // its address is the port's handle
    bool open_ = false;
    int opens_ = 0;
    int closes_ = 0;
    int misuses_ = 0;

    static SerialFake &Self(void *ctx) { return *static_cast<SerialFake *>(ctx); }
    static Bytes Raw(const void *p, std::size_t n) {
        const auto *bytes = static_cast<const uint8_t *>(p);
        return Bytes(bytes, bytes + n);
    }

    SerialRecord &Record(SerialSlot slot, Bytes bytes, std::vector<DWORD> values) {
        std::vector<SerialRecord> &of = records_.at(static_cast<std::size_t>(slot));
        of.push_back({std::move(bytes), std::move(values)});
        return of.back();
    }
    // Records the call; false, counted as a misuse, unless `h` is the open port.
    bool RecordOnPort(SerialSlot slot, HANDLE h, Bytes bytes = {}, std::vector<DWORD> values = {}) {
        Record(slot, std::move(bytes), std::move(values));
        if (!open_ || h != static_cast<HANDLE>(&port_)) {
            ++misuses_;
            return false;
        }
        return true;
    }
    bool Counted(LPDWORD count) {
        if (count == nullptr) {
            ++misuses_;
            return false;
        }
        return true;
    }

    static HANDLE CreateFileA(void *ctx, LPCSTR path, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE templateFile) {
        SerialFake &f = Self(ctx);
        f.Record(SerialSlot::kCreateFileA, Raw(path, std::strlen(path)),
                 {access, share, security != nullptr, disposition, flags, templateFile != nullptr});
        if (f.open_) {
            return INVALID_HANDLE_VALUE;  // one owner at a time, as a COM port
        }
        f.open_ = true;
        ++f.opens_;
        return &f.port_;
    }
    static BOOL GetCommState(void *ctx, HANDLE h, DCB *dcb) {
        SerialFake &f = Self(ctx);
        if (!f.RecordOnPort(SerialSlot::kGetCommState, h)) {
            return FALSE;
        }
        f.device_.State(*dcb);
        return TRUE;
    }
    static BOOL SetCommState(void *ctx, HANDLE h, DCB *dcb) {
        SerialFake &f = Self(ctx);
        return f.RecordOnPort(SerialSlot::kSetCommState, h, Raw(dcb, sizeof *dcb)) ? TRUE : FALSE;
    }
    static BOOL GetCommTimeouts(void *ctx, HANDLE h, COMMTIMEOUTS *to) {
        SerialFake &f = Self(ctx);
        if (!f.RecordOnPort(SerialSlot::kGetCommTimeouts, h)) {
            return FALSE;
        }
        *to = f.device_.Timeouts();
        return TRUE;
    }
    static BOOL SetCommTimeouts(void *ctx, HANDLE h, COMMTIMEOUTS *to) {
        SerialFake &f = Self(ctx);
        return f.RecordOnPort(SerialSlot::kSetCommTimeouts, h, Raw(to, sizeof *to)) ? TRUE : FALSE;
    }
    static BOOL PurgeComm(void *ctx, HANDLE h, DWORD flags) {
        SerialFake &f = Self(ctx);
        if (!f.RecordOnPort(SerialSlot::kPurgeComm, h, {}, {flags})) {
            return FALSE;
        }
        f.device_.Purge(flags);
        return TRUE;
    }
    static BOOL WriteFile(void *ctx, HANDLE h, LPCVOID buffer, DWORD count, LPDWORD written,
                          LPOVERLAPPED overlapped) {
        SerialFake &f = Self(ctx);
        const Bytes frame = Raw(buffer, count);
        const DWORD onEntry = written != nullptr ? *written : 0;
        if (!f.RecordOnPort(SerialSlot::kWriteFile, h, frame,
                            {count, onEntry, overlapped != nullptr}) ||
            !f.Counted(written)) {
            return FALSE;
        }
        *written = f.device_.Write(frame);
        return TRUE;
    }
    static BOOL ReadFile(void *ctx, HANDLE h, LPVOID buffer, DWORD count, LPDWORD got,
                         LPOVERLAPPED overlapped) {
        SerialFake &f = Self(ctx);
        const DWORD onEntry = got != nullptr ? *got : 0;
        if (!f.RecordOnPort(SerialSlot::kReadFile, h, {},
                            {count, onEntry, overlapped != nullptr}) ||
            !f.Counted(got)) {
            return FALSE;
        }
        SerialDevice::ReadResult read = f.device_.Read(count);
        if (read.delivered.size() > count) {
            read.delivered.resize(count);
        }
        if (!read.delivered.empty()) {
            std::memcpy(buffer, read.delivered.data(), read.delivered.size());
        }
        f.records_.at(static_cast<std::size_t>(SerialSlot::kReadFile)).back().bytes =
            read.delivered;
        *got = read.reported;
        return read.result;
    }
    static BOOL CloseHandle(void *ctx, HANDLE h) {
        SerialFake &f = Self(ctx);
        if (!f.RecordOnPort(SerialSlot::kCloseHandle, h)) {
            return FALSE;
        }
        f.open_ = false;
        ++f.closes_;
        return TRUE;
    }
};

}  // namespace ky::support

#endif
