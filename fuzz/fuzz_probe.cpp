/*
 * fuzz_probe - the port probe's judging of answers and failures, through the
 * recording serial fake over a device scripted by the input.
 *
 * Input layout (missing bytes read as zero):
 *   byte 0   the port number the caller's byte holds
 *   byte 1   the n-th serial call (1-based, all slots counted) fails
 *   byte 2   a second call that fails (0: none)
 *   then, as the calls reach the device (a failing call does not, except
 *   ReadFile, which runs and then fails):
 *     GetCommState  1 byte: seed of the block it reports (every byte differs)
 *     WriteFile     1 byte: the count of bytes written it reports
 *     ReadFile      1 byte L, 1 byte flags, then L % 32 answer bytes;
 *                   min(L % 32, asked) of them are delivered; flags bit 0:
 *                   return FALSE anyway; bit 1: report the count in the
 *                   next 4 bytes instead of the bytes delivered
 *
 * The same script drives the probe and a plain second implementation of the
 * probe's steps; their results and every call they make (paths, open
 * arguments, frames, blocks, time-outs, purge flags, read sizes) must agree.
 * Beside that: the result is one of the six codes; a port that was opened is
 * closed exactly once, and no call uses a handle other than the open port;
 * nothing is opened for a port outside 1..16; the caller's byte is unchanged.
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
#include "tests/support/serial_fake.h"
#include "tests/support/serial_faults.h"

namespace support = ky::support;

namespace morbel {
namespace {

using support::Bytes;
using support::SerialDevice;
using support::SerialFake;
using support::SerialFaults;
using support::SerialSlot;

// The far end, answering from the input as the calls come.
class InputDevice : public SerialDevice {
public:
    explicit InputDevice(fuzz::Input &in) : in_(in) {}

    void State(DCB &dcb) override {
        const uint8_t seed = in_.Byte();
        auto *bytes = reinterpret_cast<uint8_t *>(&dcb);
        for (size_t i = 0; i < sizeof dcb; ++i) {
            bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
        }
    }
    COMMTIMEOUTS Timeouts() override {
        return {0xDEAD0001, 0xDEAD0002, 0xDEAD0003, 0xDEAD0004, 0xDEAD0005};
    }
    void Purge(DWORD) override {}
    DWORD Write(const Bytes &) override { return in_.Byte(); }
    ReadResult Read(DWORD count) override {
        const size_t offered = in_.Byte() % 32;
        const uint8_t flags = in_.Byte();
        const uint32_t reported = (flags & 2) ? in_.Le32() : 0;
        uint8_t answer[32];
        in_.Bytes(answer, offered);
        const size_t delivered = offered < count ? offered : count;
        return {Bytes(answer, answer + delivered),
                (flags & 2) ? reported : static_cast<DWORD>(delivered), (flags & 1) ? FALSE : TRUE};
    }

private:
    fuzz::Input &in_;
};

// One run's table: the input, the device it scripts, the fake in front of
// it and the two faults the input names.
struct Rig {
    fuzz::Input in;
    uint8_t port;
    InputDevice device{in};
    SerialFake fake{device};
    SerialFaults faults{fake.Table()};

    Rig(const uint8_t *data, size_t size) : in(data, size), port(in.Byte()) {
        faults.Fail({SerialSlot::kAny, in.Byte()});
        faults.Fail({SerialSlot::kAny, in.Byte()});
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;
};

// The probe's steps written out once more, plainly, to compare against.
unsigned char ReferenceProbe(const unsigned char *pPort, const SerialCalls &c) {
    const unsigned char port = *pPort;
    if (port < 1 || port > 16) {
        return DETECT_ERR_PORT;
    }
    const std::string path = "\\\\.\\COM" + std::to_string(port);
    HANDLE h = c.CreateFileA(c.ctx, path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return DETECT_ERR_PORT;
    }

    auto line = [&](DWORD baud, bool parity) {
        DCB dcb;
        std::memset(&dcb, 0, sizeof dcb);
        dcb.DCBlength = sizeof dcb;
        if (!c.GetCommState(c.ctx, h, &dcb)) {
            return false;
        }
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
        if (!line(9600, true)) {
            return DETECT_ERR_SETUP;
        }
        COMMTIMEOUTS to;
        std::memset(&to, 0, sizeof to);
        if (!c.GetCommTimeouts(c.ctx, h, &to)) {
            return DETECT_ERR_SETUP;
        }
        to = {50, 10, 500, 10, 500};
        if (!c.SetCommTimeouts(c.ctx, h, &to)) {
            return DETECT_ERR_SETUP;
        }
        if (!c.PurgeComm(c.ctx, h, PURGE_TXCLEAR | PURGE_RXCLEAR)) {
            return DETECT_ERR_SETUP;
        }
        n = 0;
        if (!c.WriteFile(c.ctx, h, buf, 8, &n, nullptr)) {
            return DETECT_ERR_WRITE;
        }
        n = 0;
        if (c.ReadFile(c.ctx, h, buf, 9, &n, nullptr) && n == 9) {
            return DETECT_READER_KIND1;
        }
        if (!line(38400, false)) {
            return DETECT_ERR_SETUP;
        }
        const unsigned char probeB[13] = {0x10, 0x02, 0x96, 0, 0, 0, 0, 0, 0, 0, 0x96, 0x10, 0x03};
        std::memcpy(buf, probeB, sizeof probeB);
        if (!c.PurgeComm(c.ctx, h, PURGE_TXCLEAR | PURGE_RXCLEAR)) {
            return DETECT_ERR_SETUP;
        }
        n = 0;
        if (!c.WriteFile(c.ctx, h, buf, 13, &n, nullptr)) {
            return DETECT_ERR_WRITE;
        }
        n = 0;
        if (c.ReadFile(c.ctx, h, buf, 13, &n, nullptr) && n == 13 && buf[0] == 0x10 &&
            buf[1] == 0x02 && buf[11] == 0x10 && buf[12] == 0x03) {
            return DETECT_READER_KIND2;
        }
        return DETECT_NO_READER;
    };
    const unsigned char result = run();
    c.CloseHandle(c.ctx, h);
    return result;
}

}  // namespace
}  // namespace morbel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using ky::support::SerialSlot;
    morbel::Rig probed(data, size);
    morbel::Rig reference(data, size);
    // The caller's byte on the heap, alone, so a write past it shows.
    std::unique_ptr<unsigned char> port(new unsigned char(probed.port));

    const unsigned char result = morbel::ProbePort(port.get(), probed.faults.Table());
    const unsigned char expected = morbel::ReferenceProbe(port.get(), reference.faults.Table());

    FUZZ_CHECK(*port == probed.port);
    FUZZ_CHECK(result == DETECT_NO_READER || result == DETECT_READER_KIND1 ||
               result == DETECT_READER_KIND2 || result == DETECT_ERR_WRITE ||
               result == DETECT_ERR_SETUP || result == DETECT_ERR_PORT);
    const ky::support::SerialFake &fake = probed.fake;
    FUZZ_CHECK(fake.Closes() == fake.Opens());
    FUZZ_CHECK(fake.Opens() <= 1 && probed.faults.Count(SerialSlot::kCreateFileA) <= 1);
    FUZZ_CHECK(fake.Misuses() == 0);
    if (probed.port < 1 || probed.port > 16) {
        FUZZ_CHECK(probed.faults.Calls().empty());
    }
    if (fake.Opens() == 1) {
        FUZZ_CHECK(probed.faults.Calls().back() == SerialSlot::kCloseHandle);
    }
    FUZZ_CHECK(result == expected);
    FUZZ_CHECK(probed.faults.Calls() == reference.faults.Calls());
    FUZZ_CHECK(fake.Records() == reference.fake.Records());
    return 0;
}
