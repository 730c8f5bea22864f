/*
 * fuzz_probe - the port probe's judging of answers and failures, through a
 * scripted serial table.
 *
 * Input layout (missing bytes read as zero):
 *   byte 0   the port number the caller's byte holds
 *   byte 1   the n-th serial call (1-based, all kinds counted) fails
 *   byte 2   a second call that fails (0: none)
 *   then, as the calls come:
 *     GetCommState  1 byte: seed of the block it reports (every byte differs)
 *     WriteFile     1 byte: the count of bytes written it reports
 *     ReadFile      1 byte L, 1 byte flags, then L % 32 answer bytes;
 *                   min(L % 32, asked) of them are delivered; flags bit 0:
 *                   return FALSE anyway; bit 1: report the count in the
 *                   next 4 bytes instead of the bytes delivered
 *
 * The same script drives the probe and a plain second implementation of the
 * probe's steps; their results and every call they make (frames, blocks,
 * time-outs, purge flags, read sizes) must agree. Beside that: the result is
 * one of the six codes; a handle that was opened is closed exactly once and
 * used by nothing after that (each handle is a heap block, so ASan and LSan
 * catch a use after close, a double close and a leak); nothing is opened for
 * a port outside 1..16; the caller's byte is unchanged.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "detect/probe.h"
#include "fuzz/fuzz_input.h"
#include "include/morbel.h"

namespace {

constexpr uint32_t kHandleMagic = 0x4D4F5242;

struct Record {
    std::string call;
    std::vector<uint8_t> bytes;  // frame written, block set, time-outs set, answer delivered
    uint32_t value = 0;          // purge flags, read size, access flags
    bool operator==(const Record &o) const { return call == o.call && bytes == o.bytes && value == o.value; }
};

class ScriptedPort {
public:
    ScriptedPort(const uint8_t *data, size_t size) : in_(data, size) {
        port_ = in_.Byte();
        failAt_[0] = in_.Byte();
        failAt_[1] = in_.Byte();
    }
    ~ScriptedPort() { FUZZ_CHECK(open_ == nullptr); }

    uint8_t port() const { return port_; }
    const std::vector<Record> &log() const { return log_; }
    int opens() const { return opens_; }
    int closes() const { return closes_; }

    SerialCalls Table() {
        return SerialCalls{this, CreateFileA, GetCommState, SetCommState, GetCommTimeouts, SetCommTimeouts,
                           PurgeComm, WriteFile, ReadFile, CloseHandle};
    }

private:
    fuzz::Input in_;
    uint8_t port_;
    uint8_t failAt_[2];
    int calls_ = 0;
    int opens_ = 0;
    int closes_ = 0;
    uint32_t *open_ = nullptr;
    std::vector<Record> log_;

    static ScriptedPort &Self(void *ctx) { return *static_cast<ScriptedPort *>(ctx); }

    bool Fails(const char *call, std::vector<uint8_t> bytes = {}, uint32_t value = 0) {
        log_.push_back({call, std::move(bytes), value});
        ++calls_;
        return (failAt_[0] != 0 && calls_ == failAt_[0]) || (failAt_[1] != 0 && calls_ == failAt_[1]);
    }
    // Only the open handle may be used; reading its block makes a use
    // after close a heap error.
    void Use(HANDLE h) {
        FUZZ_CHECK(h != nullptr && h == open_);
        FUZZ_CHECK(*static_cast<uint32_t *>(h) == kHandleMagic);
    }
    template <typename T>
    static std::vector<uint8_t> Raw(const T &v) {
        const auto *p = reinterpret_cast<const uint8_t *>(&v);
        return std::vector<uint8_t>(p, p + sizeof v);
    }

    static HANDLE CreateFileA(void *ctx, LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                              DWORD disposition, DWORD flags, HANDLE templ) {
        ScriptedPort &s = Self(ctx);
        FUZZ_CHECK(s.open_ == nullptr);
        FUZZ_CHECK(s.port_ >= 1 && s.port_ <= 16);
        FUZZ_CHECK(std::string(path) == "\\\\.\\COM" + std::to_string(s.port_));
        FUZZ_CHECK(access == (GENERIC_READ | GENERIC_WRITE) && share == (FILE_SHARE_READ | FILE_SHARE_WRITE));
        FUZZ_CHECK(sa == nullptr && disposition == OPEN_EXISTING && flags == FILE_ATTRIBUTE_NORMAL && !templ);
        if (s.Fails("CreateFileA")) return INVALID_HANDLE_VALUE;
        s.open_ = new uint32_t(kHandleMagic);
        ++s.opens_;
        return s.open_;
    }
    static BOOL GetCommState(void *ctx, HANDLE h, DCB *dcb) {
        ScriptedPort &s = Self(ctx);
        s.Use(h);
        const uint8_t seed = s.in_.Byte();
        if (s.Fails("GetCommState")) return FALSE;
        auto *bytes = reinterpret_cast<uint8_t *>(dcb);
        for (size_t i = 0; i < sizeof *dcb; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
        return TRUE;
    }
    static BOOL SetCommState(void *ctx, HANDLE h, DCB *dcb) {
        ScriptedPort &s = Self(ctx);
        s.Use(h);
        return s.Fails("SetCommState", Raw(*dcb)) ? FALSE : TRUE;
    }
    static BOOL GetCommTimeouts(void *ctx, HANDLE h, COMMTIMEOUTS *to) {
        ScriptedPort &s = Self(ctx);
        s.Use(h);
        if (s.Fails("GetCommTimeouts")) return FALSE;
        *to = {0xDEAD0001, 0xDEAD0002, 0xDEAD0003, 0xDEAD0004, 0xDEAD0005};
        return TRUE;
    }
    static BOOL SetCommTimeouts(void *ctx, HANDLE h, COMMTIMEOUTS *to) {
        ScriptedPort &s = Self(ctx);
        s.Use(h);
        return s.Fails("SetCommTimeouts", Raw(*to)) ? FALSE : TRUE;
    }
    static BOOL PurgeComm(void *ctx, HANDLE h, DWORD flags) {
        ScriptedPort &s = Self(ctx);
        s.Use(h);
        return s.Fails("PurgeComm", {}, flags) ? FALSE : TRUE;
    }
    static BOOL WriteFile(void *ctx, HANDLE h, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED ov) {
        ScriptedPort &s = Self(ctx);
        s.Use(h);
        FUZZ_CHECK(ov == nullptr && written != nullptr && *written == 0);
        const auto *p = static_cast<const uint8_t *>(buffer);
        const uint8_t reported = s.in_.Byte();
        if (s.Fails("WriteFile", std::vector<uint8_t>(p, p + count))) return FALSE;
        *written = reported;
        return TRUE;
    }
    static BOOL ReadFile(void *ctx, HANDLE h, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED ov) {
        ScriptedPort &s = Self(ctx);
        s.Use(h);
        FUZZ_CHECK(ov == nullptr && got != nullptr && *got == 0);
        const size_t offered = s.in_.Byte() % 32;
        const uint8_t flags = s.in_.Byte();
        const uint32_t reported = (flags & 2) ? s.in_.Le32() : 0;
        uint8_t answer[32];
        s.in_.Bytes(answer, offered);
        const size_t delivered = offered < count ? offered : count;
        if (s.Fails("ReadFile", std::vector<uint8_t>(answer, answer + delivered), count)) return FALSE;
        std::memcpy(buffer, answer, delivered);
        *got = (flags & 2) ? reported : static_cast<DWORD>(delivered);
        return (flags & 1) ? FALSE : TRUE;
    }
    static BOOL CloseHandle(void *ctx, HANDLE h) {
        ScriptedPort &s = Self(ctx);
        s.Use(h);
        delete s.open_;
        s.open_ = nullptr;
        ++s.closes_;
        // A failed close changes nothing for the caller; the handle is gone.
        return s.Fails("CloseHandle") ? FALSE : TRUE;
    }
};

// The probe's steps written out once more, plainly, to compare against.
unsigned char ReferenceProbe(const unsigned char *pPort, const SerialCalls &c) {
    const unsigned char port = *pPort;
    if (port < 1 || port > 16) return DETECT_ERR_PORT;
    const std::string path = "\\\\.\\COM" + std::to_string(port);
    HANDLE h = c.CreateFileA(c.ctx, path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return DETECT_ERR_PORT;

    auto line = [&](DWORD baud, bool parity) {
        DCB dcb;
        std::memset(&dcb, 0, sizeof dcb);
        dcb.DCBlength = sizeof dcb;
        if (!c.GetCommState(c.ctx, h, &dcb)) return false;
        dcb.BaudRate = baud;
        dcb.ByteSize = 8;
        dcb.fBinary = TRUE;
        dcb.fOutxCtsFlow = TRUE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fNull = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fParity = parity ? TRUE : FALSE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        dcb.Parity = parity ? EVENPARITY : NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        return c.SetCommState(c.ctx, h, &dcb) != FALSE;
    };
    auto run = [&]() -> unsigned char {
        unsigned char buf[13] = {};
        DWORD n = 0;
        if (!line(9600, true)) return DETECT_ERR_SETUP;
        COMMTIMEOUTS to;
        std::memset(&to, 0, sizeof to);
        if (!c.GetCommTimeouts(c.ctx, h, &to)) return DETECT_ERR_SETUP;
        to = {50, 10, 500, 10, 500};
        if (!c.SetCommTimeouts(c.ctx, h, &to)) return DETECT_ERR_SETUP;
        if (!c.PurgeComm(c.ctx, h, PURGE_TXCLEAR | PURGE_RXCLEAR)) return DETECT_ERR_SETUP;
        n = 0;
        if (!c.WriteFile(c.ctx, h, buf, 8, &n, nullptr)) return DETECT_ERR_WRITE;
        n = 0;
        if (c.ReadFile(c.ctx, h, buf, 9, &n, nullptr) && n == 9) return DETECT_READER_KIND1;
        if (!line(38400, false)) return DETECT_ERR_SETUP;
        const unsigned char probeB[13] = {0x10, 0x02, 0x96, 0, 0, 0, 0, 0, 0, 0, 0x96, 0x10, 0x03};
        std::memcpy(buf, probeB, sizeof probeB);
        if (!c.PurgeComm(c.ctx, h, PURGE_TXCLEAR | PURGE_RXCLEAR)) return DETECT_ERR_SETUP;
        n = 0;
        if (!c.WriteFile(c.ctx, h, buf, 13, &n, nullptr)) return DETECT_ERR_WRITE;
        n = 0;
        if (c.ReadFile(c.ctx, h, buf, 13, &n, nullptr) && n == 13 && buf[0] == 0x10 && buf[1] == 0x02 &&
            buf[11] == 0x10 && buf[12] == 0x03)
            return DETECT_READER_KIND2;
        return DETECT_NO_READER;
    };
    const unsigned char result = run();
    c.CloseHandle(c.ctx, h);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ScriptedPort probed(data, size);
    ScriptedPort reference(data, size);
    // The caller's byte on the heap, alone, so a write past it shows.
    std::unique_ptr<unsigned char> port(new unsigned char(probed.port()));

    const unsigned char result = ProbePort(port.get(), probed.Table());
    const unsigned char expected = ReferenceProbe(port.get(), reference.Table());

    FUZZ_CHECK(*port == probed.port());
    FUZZ_CHECK(result == DETECT_NO_READER || result == DETECT_READER_KIND1 || result == DETECT_READER_KIND2 ||
               result == DETECT_ERR_WRITE || result == DETECT_ERR_SETUP || result == DETECT_ERR_PORT);
    FUZZ_CHECK(probed.closes() == probed.opens());
    FUZZ_CHECK(probed.opens() <= 1);
    if (probed.port() < 1 || probed.port() > 16) FUZZ_CHECK(probed.log().empty());
    if (probed.opens() == 1) FUZZ_CHECK(probed.log().back().call == "CloseHandle");
    FUZZ_CHECK(result == expected);
    FUZZ_CHECK(probed.log() == reference.log());
    return 0;
}
