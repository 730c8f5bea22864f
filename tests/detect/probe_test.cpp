// Unit tests of the port probe over the recording serial fake: the order of
// the calls and their arguments, every step failing in turn, the judging of
// the answers, and the DCB fields the probe sets and those it must leave
// alone.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detect/probe.h"
#include "include/morbel.h"
#include "tests/support/serial_fake.h"
#include "tests/support/serial_faults.h"
#include "tests/support/table_rows.h"

namespace support = ky::support;

namespace morbel {
namespace {

using support::AnswerQueue;
using support::Bytes;
using support::SerialFake;
using support::SerialFault;
using support::SerialFaults;
using support::SerialSlot;

const Bytes kProbeA(8, 0x00);
const Bytes kProbeB = {0x10, 0x02, 0x96, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x96, 0x10, 0x03};
const Bytes kNothing;

// A kind 2 answer: DLE STX, nine bytes that are not examined, DLE ETX.
const Bytes kKind2Answer = {0x10, 0x02, 0xAA, 0x10, 0x03, 0x00, 0xFF,
                            0x10, 0x02, 0x55, 0x01, 0x10, 0x03};

Bytes Filled(std::size_t n, uint8_t b) { return Bytes(n, b); }

// One probe over a scripted device: the device, the fake in front of it and
// the fault wrapper the probe calls through.
struct Rig {
    AnswerQueue device;
    SerialFake fake{device};
    SerialFaults faults{fake.Table()};

    Rig() = default;
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    unsigned char Probe(unsigned char port = 3) { return ProbePort(&port, faults.Table()); }
    std::vector<Bytes> Frames() const {
        std::vector<Bytes> frames;
        for (const support::SerialRecord &r : fake.Of(SerialSlot::kWriteFile)) {
            frames.push_back(r.bytes);
        }
        return frames;
    }
};

std::string Sequence(const std::vector<SerialSlot> &calls) {
    std::string out;
    for (SerialSlot c : calls) {
        out += std::string(out.empty() ? "" : " ") + support::SlotName(c);
    }
    return out;
}

TEST(ProbeSequence, SilentPortRunsBothProbesInOrderAndCloses) {
    Rig rig;
    EXPECT_EQ(rig.Probe(), DETECT_NO_READER);
    EXPECT_EQ(Sequence(rig.faults.Calls()),
              "CreateFileA GetCommState SetCommState GetCommTimeouts SetCommTimeouts PurgeComm "
              "WriteFile ReadFile GetCommState SetCommState PurgeComm WriteFile ReadFile "
              "CloseHandle");
    EXPECT_EQ(rig.Frames(), (std::vector<Bytes>{kProbeA, kProbeB}));
    EXPECT_EQ(rig.fake.Values(SerialSlot::kReadFile, 0), (std::vector<DWORD>{9, 13}));
    EXPECT_EQ(rig.fake.Values(SerialSlot::kPurgeComm, 0), (std::vector<DWORD>{12, 12}));
    EXPECT_EQ(rig.fake.Values(SerialSlot::kPurgeComm, 0)[0], DWORD{PURGE_TXCLEAR | PURGE_RXCLEAR});
    for (SerialSlot slot : support::Rows({SerialSlot::kWriteFile, SerialSlot::kReadFile})) {
        SCOPED_TRACE(support::SlotName(slot));
        EXPECT_EQ(rig.fake.Values(slot, 1), (std::vector<DWORD>{0, 0})) << "count zeroed first";
        EXPECT_EQ(rig.fake.Values(slot, 2), (std::vector<DWORD>{0, 0})) << "no OVERLAPPED";
    }
    EXPECT_EQ(rig.fake.Closes(), 1);
    EXPECT_EQ(rig.fake.Misuses(), 0) << "every call used the open port";
}

TEST(ProbeSequence, TimeoutsAreSetOnceToTheirValues) {
    Rig rig;
    rig.Probe();
    const std::vector<COMMTIMEOUTS> set =
        rig.fake.Blocks<COMMTIMEOUTS>(SerialSlot::kSetCommTimeouts);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].ReadIntervalTimeout, 50u);
    EXPECT_EQ(set[0].ReadTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(set[0].ReadTotalTimeoutConstant, 500u);
    EXPECT_EQ(set[0].WriteTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(set[0].WriteTotalTimeoutConstant, 500u);
}

TEST(ProbeSequence, CreateFileGetsThePathAndTheSynchronousOpenArguments) {
    struct Case {
        unsigned char port;
        const char *path;
    };
    const Case cases[] = {
        {1, "\\\\.\\COM1"}, {9, "\\\\.\\COM9"}, {10, "\\\\.\\COM10"}, {16, "\\\\.\\COM16"}};
    for (const Case &c : support::Rows(cases)) {
        SCOPED_TRACE(c.path);
        Rig rig;
        unsigned char port = c.port;
        EXPECT_EQ(ProbePort(&port, rig.faults.Table()), DETECT_NO_READER);
        EXPECT_EQ(port, c.port) << "the port byte is never written";
        const std::vector<support::SerialRecord> opens = rig.fake.Of(SerialSlot::kCreateFileA);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(std::string(opens[0].bytes.begin(), opens[0].bytes.end()), c.path);
        // access, share, security, disposition, flags, template
        EXPECT_EQ(opens[0].values, (std::vector<DWORD>{GENERIC_READ | GENERIC_WRITE,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0}));
    }
}

TEST(ProbeSequence, PortsOutsideOneToSixteenOpenNothing) {
    for (unsigned char port : support::Rows({0, 17, 255})) {
        SCOPED_TRACE(static_cast<int>(port));
        Rig rig;
        EXPECT_EQ(rig.Probe(port), DETECT_ERR_PORT);
        EXPECT_TRUE(rig.faults.Calls().empty()) << Sequence(rig.faults.Calls());
    }
    Rig rig;
    EXPECT_EQ(ProbePort(nullptr, rig.faults.Table()), DETECT_ERR_PORT);
    EXPECT_TRUE(rig.faults.Calls().empty()) << Sequence(rig.faults.Calls());
}

TEST(ProbeFailures, EachStepFailingGivesItsCodeAndClosesThePort) {
    struct Case {
        const char *name;
        SerialSlot call;
        int occurrence;
        unsigned char expected;
    };
    const Case cases[] = {
        {"open", SerialSlot::kCreateFileA, 1, DETECT_ERR_PORT},
        {"GetCommState A", SerialSlot::kGetCommState, 1, DETECT_ERR_SETUP},
        {"SetCommState A", SerialSlot::kSetCommState, 1, DETECT_ERR_SETUP},
        {"GetCommTimeouts", SerialSlot::kGetCommTimeouts, 1, DETECT_ERR_SETUP},
        {"SetCommTimeouts", SerialSlot::kSetCommTimeouts, 1, DETECT_ERR_SETUP},
        {"PurgeComm A", SerialSlot::kPurgeComm, 1, DETECT_ERR_SETUP},
        {"WriteFile A", SerialSlot::kWriteFile, 1, DETECT_ERR_WRITE},
        {"GetCommState B", SerialSlot::kGetCommState, 2, DETECT_ERR_SETUP},
        {"SetCommState B", SerialSlot::kSetCommState, 2, DETECT_ERR_SETUP},
        {"PurgeComm B", SerialSlot::kPurgeComm, 2, DETECT_ERR_SETUP},
        {"WriteFile B", SerialSlot::kWriteFile, 2, DETECT_ERR_WRITE},
    };
    for (const Case &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.faults.Fail({c.call, c.occurrence});
        EXPECT_EQ(rig.Probe(), c.expected);
        // The failing step is the last one attempted before the close.
        const std::vector<SerialSlot> &calls = rig.faults.Calls();
        std::vector<SerialSlot> expectedTail = {c.call};
        if (c.call != SerialSlot::kCreateFileA) {
            expectedTail.push_back(SerialSlot::kCloseHandle);
        }
        ASSERT_GE(calls.size(), expectedTail.size());
        const std::vector<SerialSlot> tail(calls.end() - expectedTail.size(), calls.end());
        EXPECT_EQ(Sequence(tail), Sequence(expectedTail)) << Sequence(calls);
        EXPECT_EQ(rig.faults.Count(c.call), static_cast<size_t>(c.occurrence));
        EXPECT_EQ(rig.fake.Closes(), c.call == SerialSlot::kCreateFileA ? 0 : 1)
            << "nothing to close after a failed open, the port closed after any other failure";
        EXPECT_EQ(rig.fake.Opens(), rig.fake.Closes());
    }
}

// A line that goes dead while probe A waits for its answer stays dead: the
// probe gives up at the next step and still closes the port, although the
// close is reported failing too.
TEST(ProbeFailures, LineThatStaysDeadEndsTheProbeAndClosesThePort) {
    Rig rig;
    rig.faults.Fail({SerialSlot::kAny, 8, 0, ky::support::FaultMode::kFromThenOn});  // ReadFile
    EXPECT_EQ(rig.Probe(), DETECT_ERR_SETUP);
    EXPECT_EQ(Sequence(rig.faults.Calls()),
              "CreateFileA GetCommState SetCommState GetCommTimeouts SetCommTimeouts PurgeComm "
              "WriteFile ReadFile GetCommState CloseHandle");
    EXPECT_EQ(rig.faults.Fired().size(), 3u);
    EXPECT_EQ(rig.fake.Closes(), 1);
}

// A Win32 BOOL is true when nonzero: an answer of 2 is success, not a failure.
TEST(ProbeFailures, AnyNonzeroAnswerIsSuccess) {
    const SerialSlot slots[] = {SerialSlot::kGetCommState,    SerialSlot::kSetCommState,
                                SerialSlot::kGetCommTimeouts, SerialSlot::kSetCommTimeouts,
                                SerialSlot::kPurgeComm,       SerialSlot::kWriteFile,
                                SerialSlot::kReadFile,        SerialSlot::kCloseHandle};
    for (SerialSlot slot : support::Rows(slots)) {
        SCOPED_TRACE(support::SlotName(slot));
        Rig rig;
        rig.faults.Fail({slot, 1, 2});
        EXPECT_EQ(rig.Probe(), DETECT_NO_READER) << "both probes sent to a silent port";
        EXPECT_EQ(rig.faults.Calls().size(), 14u);
    }
}

TEST(ProbeAnswers, JudgedByLengthAndFraming) {
    struct Case {
        const char *name;
        Bytes answerA;
        Bytes answerB;
        unsigned char expected;
        bool failReadA = false;
        bool failReadB = false;
    };
    const Case cases[] = {
        {"nine bytes to probe A", Filled(9, 0xC3), kNothing, DETECT_READER_KIND1},
        {"nine zero bytes to probe A", Filled(9, 0x00), kNothing, DETECT_READER_KIND1},
        {"ten bytes to probe A: nine are read", Filled(10, 0x01), kNothing, DETECT_READER_KIND1},
        {"eight bytes to probe A, nothing to B", Filled(8, 0x01), kNothing, DETECT_NO_READER},
        {"eight bytes to probe A, kind 2 answers B", Filled(8, 0x01), kKind2Answer,
         DETECT_READER_KIND2},
        {"kind 2 answer", kNothing, kKind2Answer, DETECT_READER_KIND2},
        {"kind 2 answer after a failed read of A", Filled(9, 0x01), kKind2Answer,
         DETECT_READER_KIND2, true},
        {"kind 2 framing but the read failed", kNothing, kKind2Answer, DETECT_NO_READER, false,
         true},
        {"probe B echoed (a loopback plug) passes the framing test", kNothing, kProbeB,
         DETECT_READER_KIND2},
    };
    for (const Case &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.device.answers = {c.answerA, c.answerB};
        if (c.failReadA) {
            rig.faults.Fail({SerialSlot::kReadFile, 1});
        }
        if (c.failReadB) {
            rig.faults.Fail({SerialSlot::kReadFile, 2});
        }
        EXPECT_EQ(rig.Probe(), c.expected);
        EXPECT_EQ(rig.fake.Closes(), 1);
        const std::vector<Bytes> frames = rig.Frames();
        if (c.expected == DETECT_READER_KIND1) {
            EXPECT_EQ(frames.size(), 1u) << "a kind 1 reader never receives probe B";
            EXPECT_EQ(rig.fake.Of(SerialSlot::kSetCommState).size(), 1u)
                << "the line never goes to 38400";
        } else {
            ASSERT_EQ(frames.size(), 2u);
            EXPECT_EQ(frames[1], kProbeB) << "probe B is built whole over probe A's answer";
        }
    }
}

TEST(ProbeAnswers, ThirteenBytesWithoutTheKind2FramingAreNoReader) {
    struct Case {
        const char *name;
        Bytes answerB;
    };
    const Case cases[] = {
        {"twelve bytes framed DLE STX .. DLE ETX",
         {0x10, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x03}},
        {"wrong first byte", {0x11, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x03}},
        {"wrong second byte", {0x10, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x03}},
        {"wrong twelfth byte", {0x10, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x03}},
        {"wrong last byte", {0x10, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x02}},
    };
    for (const Case &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.device.answers = {kNothing, c.answerB};
        EXPECT_EQ(rig.Probe(), DETECT_NO_READER);
        EXPECT_EQ(rig.fake.Closes(), 1);
    }
}

TEST(ProbeAnswers, LateBytesAfterProbeAArePurgedBeforeProbeB) {
    Rig rig;
    rig.device.answers = {Filled(5, 0x01), kKind2Answer};
    rig.device.lateBytes = {Filled(4, 0xEE)};
    EXPECT_EQ(rig.Probe(), DETECT_READER_KIND2);
}

// The line each probe must set, field by field: probe A 9600 baud, eight
// data bits, even parity checked on input, one stop bit; probe B 38400 baud,
// eight data bits, no parity, one stop bit; both binary, with CTS/RTS
// handshake, DTR off, no DSR flow or sensitivity, nulls kept.
struct LineField {
    const char *name;
    DWORD (*get)(const DCB &);
    void (*set)(DCB &, DWORD);
    DWORD probeA;
    DWORD probeB;
};
// clang-format off
#define DCB_FIELD(f) #f,                                                \
    [](const DCB &d) -> DWORD { return static_cast<DWORD>(d.f); },     \
    [](DCB &d, DWORD v) { d.f = static_cast<decltype(d.f)>(v); }
const LineField kLineFields[] = {
    {DCB_FIELD(BaudRate),        9600, 38400},
    {DCB_FIELD(ByteSize),        8,    8},
    {DCB_FIELD(Parity),          2,    0},  // even; none
    {DCB_FIELD(fParity),         1,    0},
    {DCB_FIELD(StopBits),        0,    0},  // one
    {DCB_FIELD(fBinary),         1,    1},
    {DCB_FIELD(fOutxCtsFlow),    1,    1},
    {DCB_FIELD(fRtsControl),     2,    2},  // handshake
    {DCB_FIELD(fDtrControl),     0,    0},  // disable
    {DCB_FIELD(fOutxDsrFlow),    0,    0},
    {DCB_FIELD(fDsrSensitivity), 0,    0},
    {DCB_FIELD(fNull),           0,    0},
};
#undef DCB_FIELD
// clang-format on

std::string Hex(const DCB &dcb) {
    std::string out;
    const auto *p = reinterpret_cast<const uint8_t *>(&dcb);
    char cell[4];
    for (std::size_t i = 0; i < sizeof dcb; ++i) {
        std::snprintf(cell, sizeof cell, "%02x ", p[i]);
        out += cell;
    }
    return out;
}

TEST(ProbeSettings, EachProbeSetsItsLineAndKeepsTheRestOfTheBlock) {
    // Three fills, so that both clearing and setting a field it should keep
    // show, and a mixed pattern shows a field moved within its byte.
    for (uint8_t fill : support::Rows({0xFF, 0x00, 0x5A})) {
        SCOPED_TRACE(static_cast<int>(fill));
        Rig rig;
        rig.device.stateFill = fill;
        rig.Probe();
        const std::vector<DCB> set = rig.fake.Blocks<DCB>(SerialSlot::kSetCommState);
        ASSERT_EQ(set.size(), 2u);
        DCB wantA;
        DCB wantB;
        std::memset(&wantA, fill, sizeof wantA);
        std::memset(&wantB, fill, sizeof wantB);
        for (const LineField &field : support::Rows(kLineFields)) {
            EXPECT_EQ(field.get(set[0]), field.probeA) << "probe A, " << field.name;
            EXPECT_EQ(field.get(set[1]), field.probeB) << "probe B, " << field.name;
            field.set(wantA, field.probeA);
            field.set(wantB, field.probeB);
        }
        EXPECT_EQ(Hex(set[0]), Hex(wantA)) << "probe A changes nothing else";
        EXPECT_EQ(Hex(set[1]), Hex(wantB)) << "probe B changes nothing else";
    }
}

}  // namespace
}  // namespace morbel
