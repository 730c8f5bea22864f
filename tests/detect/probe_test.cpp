// Unit tests of the port probe over the fake serial table: the order of the
// calls and their arguments, every step failing in turn, the judging of the
// answers, and the fields the probe must leave alone.
#include <gtest/gtest.h>

#include <cstring>

#include "detect/probe.h"
#include "include/morbel.h"
#include "tests/detect/fake_serial.h"

namespace {

const Bytes kProbeA(8, 0x00);
const Bytes kProbeB = {0x10, 0x02, 0x96, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x96, 0x10, 0x03};
const Bytes kNothing;

Bytes Filled(std::size_t n, unsigned char b) { return Bytes(n, b); }

/* A kind 2 answer: DLE STX, nine bytes that are not examined, DLE ETX. */
Bytes Kind2Answer() {
  return {0x10, 0x02, 0xAA, 0x10, 0x03, 0x00, 0xFF, 0x10, 0x02, 0x55, 0x01, 0x10, 0x03};
}

unsigned char Probe(FakeSerial &fake, unsigned char port = 3) {
  const SerialCalls table = fake.Table();
  return ProbePort(&port, table);
}

std::string Sequence(const std::vector<Call> &calls) {
  std::string out;
  for (Call c : calls) out += std::string(out.empty() ? "" : " ") + CallName(c);
  return out;
}

TEST(ProbeSequence, SilentPortRunsBothProbesInOrderAndCloses) {
  FakeSerial fake;
  EXPECT_EQ(Probe(fake), DETECT_NO_READER);
  EXPECT_EQ(Sequence(fake.calls),
            "CreateFileA GetCommState SetCommState GetCommTimeouts SetCommTimeouts PurgeComm "
            "WriteFile ReadFile GetCommState SetCommState PurgeComm WriteFile ReadFile CloseHandle");
  ASSERT_EQ(fake.written.size(), 2u);
  EXPECT_EQ(fake.written[0], kProbeA);
  EXPECT_EQ(fake.written[1], kProbeB);
  EXPECT_EQ(fake.readCounts, (std::vector<DWORD>{9, 13}));
  EXPECT_EQ(fake.purgeFlags, (std::vector<DWORD>{12, 12}));
  EXPECT_EQ(fake.purgeFlags[0], DWORD{PURGE_TXCLEAR | PURGE_RXCLEAR});
  EXPECT_EQ(fake.countsOnEntry, (std::vector<DWORD>{0, 0, 0, 0}));
  ASSERT_EQ(fake.closed.size(), 1u);
  EXPECT_EQ(fake.closed[0], fake.Handle());
}

TEST(ProbeSequence, TimeoutsAreSetOnceToTheirValues) {
  FakeSerial fake;
  Probe(fake);
  ASSERT_EQ(fake.setTimeouts.size(), 1u);
  const COMMTIMEOUTS &to = fake.setTimeouts[0];
  EXPECT_EQ(to.ReadIntervalTimeout, 50u);
  EXPECT_EQ(to.ReadTotalTimeoutMultiplier, 10u);
  EXPECT_EQ(to.ReadTotalTimeoutConstant, 500u);
  EXPECT_EQ(to.WriteTotalTimeoutMultiplier, 10u);
  EXPECT_EQ(to.WriteTotalTimeoutConstant, 500u);
}

TEST(ProbeSequence, CreateFileGetsThePathAndTheSynchronousOpenArguments) {
  struct Case {
    unsigned char port;
    const char *path;
  };
  const Case cases[] = {
      {1, "\\\\.\\COM1"}, {9, "\\\\.\\COM9"}, {10, "\\\\.\\COM10"}, {16, "\\\\.\\COM16"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    FakeSerial fake;
    fake.failCall = Call::kCreateFile;
    fake.failOccurrence = 1;
    unsigned char port = c.port;
    const SerialCalls table = fake.Table();
    EXPECT_EQ(ProbePort(&port, table), DETECT_ERR_PORT);
    EXPECT_EQ(port, c.port) << "the port byte is never written";
    ASSERT_EQ(fake.opens.size(), 1u);
    const CreateFileArgs &open = fake.opens[0];
    EXPECT_EQ(open.path, c.path);
    EXPECT_EQ(open.access, DWORD{GENERIC_READ | GENERIC_WRITE});
    EXPECT_EQ(open.share, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE});
    EXPECT_EQ(open.security, nullptr);
    EXPECT_EQ(open.disposition, DWORD{OPEN_EXISTING});
    EXPECT_EQ(open.flags, DWORD{FILE_ATTRIBUTE_NORMAL});
    EXPECT_EQ(open.templateFile, nullptr);
    EXPECT_TRUE(fake.closed.empty()) << "nothing to close after a failed open";
  }
}

TEST(ProbeSequence, PortsOutsideOneToSixteenOpenNothing) {
  for (unsigned char port : {0, 17, 255}) {
    SCOPED_TRACE(static_cast<int>(port));
    FakeSerial fake;
    const SerialCalls table = fake.Table();
    EXPECT_EQ(ProbePort(&port, table), DETECT_ERR_PORT);
    EXPECT_TRUE(fake.calls.empty()) << Sequence(fake.calls);
  }
  FakeSerial fake;
  EXPECT_EQ(ProbePort(nullptr, fake.Table()), DETECT_ERR_PORT);
  EXPECT_TRUE(fake.calls.empty()) << Sequence(fake.calls);
}

TEST(ProbeFailures, EachStepFailingGivesItsCodeAndClosesThePort) {
  struct Case {
    const char *name;
    Call call;
    int occurrence;
    unsigned char expected;
  };
  const Case cases[] = {
      {"open", Call::kCreateFile, 1, DETECT_ERR_PORT},
      {"GetCommState A", Call::kGetCommState, 1, DETECT_ERR_SETUP},
      {"SetCommState A", Call::kSetCommState, 1, DETECT_ERR_SETUP},
      {"GetCommTimeouts", Call::kGetCommTimeouts, 1, DETECT_ERR_SETUP},
      {"SetCommTimeouts", Call::kSetCommTimeouts, 1, DETECT_ERR_SETUP},
      {"PurgeComm A", Call::kPurgeComm, 1, DETECT_ERR_SETUP},
      {"WriteFile A", Call::kWriteFile, 1, DETECT_ERR_WRITE},
      {"GetCommState B", Call::kGetCommState, 2, DETECT_ERR_SETUP},
      {"SetCommState B", Call::kSetCommState, 2, DETECT_ERR_SETUP},
      {"PurgeComm B", Call::kPurgeComm, 2, DETECT_ERR_SETUP},
      {"WriteFile B", Call::kWriteFile, 2, DETECT_ERR_WRITE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerial fake;
    fake.failCall = c.call;
    fake.failOccurrence = c.occurrence;
    EXPECT_EQ(Probe(fake), c.expected);
    // The failing step is the last one attempted before the close.
    ASSERT_FALSE(fake.calls.empty());
    std::vector<Call> expectedTail = {c.call};
    if (c.call != Call::kCreateFile) expectedTail.push_back(Call::kCloseHandle);
    const std::vector<Call> tail(fake.calls.end() - expectedTail.size(), fake.calls.end());
    EXPECT_EQ(Sequence(tail), Sequence(expectedTail)) << Sequence(fake.calls);
    EXPECT_EQ(fake.Count(c.call), c.occurrence);
    EXPECT_EQ(fake.closed.size(), c.call == Call::kCreateFile ? 0u : 1u);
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
      {"eight bytes to probe A, kind 2 answers B", Filled(8, 0x01), Kind2Answer(),
       DETECT_READER_KIND2},
      {"kind 2 answer", kNothing, Kind2Answer(), DETECT_READER_KIND2},
      {"kind 2 answer after a failed read of A", Filled(9, 0x01), Kind2Answer(),
       DETECT_READER_KIND2, true},
      {"kind 2 framing but the read failed", kNothing, Kind2Answer(), DETECT_NO_READER, false,
       true},
      {"twelve bytes framed DLE STX .. DLE ETX", kNothing,
       {0x10, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x03}, DETECT_NO_READER},
      {"wrong first byte", kNothing,
       {0x11, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x03}, DETECT_NO_READER},
      {"wrong second byte", kNothing,
       {0x10, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x03}, DETECT_NO_READER},
      {"wrong twelfth byte", kNothing,
       {0x10, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x03}, DETECT_NO_READER},
      {"wrong last byte", kNothing,
       {0x10, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x02}, DETECT_NO_READER},
      {"probe B echoed (a loopback plug) passes the framing test", kNothing, kProbeB,
       DETECT_READER_KIND2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerial fake;
    fake.answers = {c.answerA, c.answerB};
    fake.readFails = {c.failReadA, c.failReadB};
    EXPECT_EQ(Probe(fake), c.expected);
    EXPECT_EQ(fake.closed.size(), 1u);
    if (c.expected == DETECT_READER_KIND1) {
      EXPECT_EQ(fake.written.size(), 1u) << "a kind 1 reader never receives probe B";
      EXPECT_EQ(fake.setStates.size(), 1u) << "the line never goes to 38400";
    } else {
      ASSERT_EQ(fake.written.size(), 2u);
      EXPECT_EQ(fake.written[1], kProbeB) << "probe B is built whole over probe A's answer";
    }
  }
}

TEST(ProbeAnswers, LateBytesAfterProbeAArePurgedBeforeProbeB) {
  FakeSerial fake;
  fake.answers = {Filled(5, 0x01), Kind2Answer()};
  fake.lateBytes = {Filled(4, 0xEE)};
  EXPECT_EQ(Probe(fake), DETECT_READER_KIND2);
}

/* The DCB the probe should write: the block GetCommState gave (every byte
 * `pattern`) with exactly one probe's column set. */
DCB ExpectedDcb(unsigned char pattern, DWORD baud, BOOL parityCheck, BYTE parity) {
  DCB dcb;
  std::memset(&dcb, pattern, sizeof dcb);
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.fBinary = 1;
  dcb.fOutxCtsFlow = 1;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fNull = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fParity = parityCheck ? 1 : 0;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb.Parity = parity;
  dcb.StopBits = ONESTOPBIT;
  return dcb;
}

std::string Hex(const DCB &dcb) {
  std::string out;
  const auto *p = reinterpret_cast<const unsigned char *>(&dcb);
  char cell[4];
  for (std::size_t i = 0; i < sizeof dcb; ++i) {
    std::snprintf(cell, sizeof cell, "%02x ", p[i]);
    out += cell;
  }
  return out;
}

TEST(ProbeSettings, OnlyTheProbeColumnChangesInTheDcb) {
  // Two fills, so that both clearing and setting a field it should keep show.
  for (unsigned char pattern : {0xFF, 0x00, 0x5A}) {
    SCOPED_TRACE(static_cast<int>(pattern));
    FakeSerial fake;
    fake.dcbPattern = pattern;
    Probe(fake);
    ASSERT_EQ(fake.setStates.size(), 2u);
    const DCB wantA = ExpectedDcb(pattern, 9600, TRUE, EVENPARITY);
    const DCB wantB = ExpectedDcb(pattern, 38400, FALSE, NOPARITY);
    EXPECT_EQ(Hex(fake.setStates[0]), Hex(wantA)) << "probe A";
    EXPECT_EQ(Hex(fake.setStates[1]), Hex(wantB)) << "probe B";
  }
}

}  // namespace
