// Unit tests of the native serial layer: the DCB <-> termios mapping, and,
// over a pty pair, the whole-block DCB, exclusive opens, purging and the
// Win32 time-out rules of ReadFile and WriteFile.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "detect/posix/serial_posix.h"
#include "detect/serial_calls.h"
#include "tests/support/serial_ports.h"
#include "tests/support/table_rows.h"

namespace support = ky::support;

namespace morbel {
namespace {

// ---- the mapping, without a device ----

DCB LineDcb(DWORD baud, BYTE size, BYTE parity, BOOL check, BYTE stop, bool cts, int rts) {
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = baud;
    dcb.ByteSize = size;
    dcb.Parity = parity;
    dcb.fParity = check;
    dcb.StopBits = stop;
    dcb.fOutxCtsFlow = cts;
    dcb.fRtsControl = rts;
    return dcb;
}

TEST(DcbToTermios, CarriesTheLineFields) {
    struct Case {
        const char *name;
        DCB dcb;
        speed_t speed;
        tcflag_t cflagSet, cflagClear, iflagSet, iflagClear;
    };
    const Case cases[] = {
        {"probe A: 9600 8E1, parity checked, CTS/RTS",
         LineDcb(9600, 8, EVENPARITY, TRUE, ONESTOPBIT, true, RTS_CONTROL_HANDSHAKE), B9600,
         CS8 | PARENB | CRTSCTS, PARODD | CSTOPB | CMSPAR, INPCK, 0},
        {"probe B: 38400 8N1, CTS/RTS",
         LineDcb(38400, 8, NOPARITY, FALSE, ONESTOPBIT, true, RTS_CONTROL_HANDSHAKE), B38400,
         CS8 | CRTSCTS, PARENB | CSTOPB, 0, INPCK},
        {"odd parity, two stop bits, no flow control",
         LineDcb(19200, 7, ODDPARITY, FALSE, TWOSTOPBITS, false, RTS_CONTROL_ENABLE), B19200,
         CS7 | PARENB | PARODD | CSTOPB, CRTSCTS | CMSPAR, 0, INPCK},
        {"RTS handshake alone still means CRTSCTS",
         LineDcb(9600, 8, NOPARITY, FALSE, ONESTOPBIT, false, RTS_CONTROL_HANDSHAKE), B9600,
         CS8 | CRTSCTS, PARENB, 0, 0},
    };
    for (const Case &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        termios t;
        std::memset(&t, 0, sizeof t);
        t.c_cflag = CS5 | PARENB | PARODD | CSTOPB | CRTSCTS;  // the opposite of most
        t.c_iflag = INPCK | IGNBRK;
        t.c_lflag = 0x1234;
        ASSERT_TRUE(TermiosFromDcb(c.dcb, t));
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.cflagSet & CSIZE);
        EXPECT_EQ(t.c_cflag & (c.cflagSet & ~CSIZE), c.cflagSet & ~CSIZE);
        EXPECT_EQ(t.c_cflag & c.cflagClear, 0u);
        EXPECT_EQ(t.c_iflag & c.iflagSet, c.iflagSet);
        EXPECT_EQ(t.c_iflag & c.iflagClear, 0u);
        EXPECT_TRUE(t.c_iflag & IGNBRK) << "flags outside the mapping are left alone";
        EXPECT_EQ(t.c_lflag, 0x1234u);

        DCB back;
        DcbFromTermios(t, back);
        EXPECT_EQ(back.BaudRate, c.dcb.BaudRate);
        EXPECT_EQ(back.ByteSize, c.dcb.ByteSize);
        EXPECT_EQ(back.Parity, c.dcb.Parity);
        EXPECT_EQ(back.StopBits, c.dcb.StopBits);
        EXPECT_EQ(back.fParity, c.dcb.fParity);
    }
}

TEST(DcbToTermios, RefusesWhatATtyCannotTake) {
    struct Case {
        const char *name;
        DCB dcb;
    };
    const Case cases[] = {
        {"baud 12345", LineDcb(12345, 8, NOPARITY, FALSE, ONESTOPBIT, false, 0)},
        {"baud 0", LineDcb(0, 8, NOPARITY, FALSE, ONESTOPBIT, false, 0)},
        {"nine data bits", LineDcb(9600, 9, NOPARITY, FALSE, ONESTOPBIT, false, 0)},
        {"parity 5", LineDcb(9600, 8, 5, FALSE, ONESTOPBIT, false, 0)},
        {"stop bits 3", LineDcb(9600, 8, NOPARITY, FALSE, 3, false, 0)},
    };
    for (const Case &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        termios t;
        std::memset(&t, 0, sizeof t);
        EXPECT_FALSE(TermiosFromDcb(c.dcb, t));
    }
}

TEST(DevicePath, ComPortsMapToTtySOrTheirVariable) {
    unsetenv("MORBEL_COM7");
    setenv("MORBEL_COM16", "/dev/pts/77", 1);
    struct Case {
        const char *path;
        const char *device;
    };
    const Case cases[] = {
        {"\\\\.\\COM1", "/dev/ttyS0"},    {"\\\\.\\COM7", "/dev/ttyS6"},
        {"\\\\.\\COM16", "/dev/pts/77"},  {"\\\\.\\com2", "/dev/ttyS1"},
        {"\\\\.\\COM0", "\\\\.\\COM0"},   {"\\\\.\\COM016", "\\\\.\\COM016"},
        {"\\\\.\\COM1x", "\\\\.\\COM1x"}, {"\\\\.\\COM", "\\\\.\\COM"},
        {"/dev/pts/3", "/dev/pts/3"},
    };
    for (const Case &c : support::Rows(cases)) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MapDevicePath(c.path), c.device);
    }
    unsetenv("MORBEL_COM16");
}

// ---- over a pty pair ----

class PtyPort : public ::testing::Test {
protected:
    const SerialCalls &calls = SystemSerialCalls();
    int master = -1;
    int watch = -1;  // a plain fd on the slave, opened first, to see its input queue
    std::string slave;
    HANDLE port = INVALID_HANDLE_VALUE;

    void SetUp() override {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
        watch = open(slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(watch, 0);
        port = Open();
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        if (port != INVALID_HANDLE_VALUE) {
            calls.CloseHandle(calls.ctx, port);
        }
        if (watch >= 0) {
            close(watch);
        }
        if (master >= 0) {
            close(master);
        }
    }

    HANDLE Open() { return support::OpenPort(calls, slave.c_str()); }
    void SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant) {
        COMMTIMEOUTS to = {interval, multiplier, constant, 10, 500};
        ASSERT_TRUE(calls.SetCommTimeouts(calls.ctx, port, &to));
    }
    void FromDevice(const std::string &bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Wait until what the device sent has reached the port's input queue.
    void AwaitInput() {
        pollfd p = {watch, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
    }
    std::string Read(DWORD count, BOOL *ok = nullptr) {
        char buffer[64] = {};
        DWORD got = 0;
        const BOOL result = calls.ReadFile(calls.ctx, port, buffer, count, &got, nullptr);
        if (ok != nullptr) {
            *ok = result;
        }
        return std::string(buffer, got);
    }
};

TEST_F(PtyPort, SetCommStateReachesTheLineAndKeepsTheRestOfTheBlock) {
    struct Column {
        const char *name;
        DWORD baud;
        BYTE parity;
        BOOL check;
        speed_t speed;
    };
    const Column columns[] = {
        {"probe A (even parity, refused by the pty)", 9600, EVENPARITY, TRUE, B9600},
        {"probe B", 38400, NOPARITY, FALSE, B38400}};
    for (const Column &col : support::Rows(columns)) {
        SCOPED_TRACE(col.name);
        DCB dcb;
        ASSERT_TRUE(calls.GetCommState(calls.ctx, port, &dcb));
        dcb.BaudRate = col.baud;
        dcb.ByteSize = 8;
        dcb.Parity = col.parity;
        dcb.fParity = col.check;
        dcb.StopBits = ONESTOPBIT;
        dcb.fOutxCtsFlow = 1;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        // Fields termios has no place for: they must come back as set.
        dcb.fOutX = dcb.fInX = dcb.fTXContinueOnXoff = dcb.fErrorChar = dcb.fAbortOnError = 1;
        dcb.XonLim = 0x1234;
        dcb.XoffLim = 0x4321;
        // Five distinct characters, so a field swapped with another shows.
        dcb.XonChar = 0x21, dcb.XoffChar = 0x22, dcb.ErrorChar = 0x23;
        dcb.EofChar = 0x24, dcb.EvtChar = 0x25;
        ASSERT_TRUE(calls.SetCommState(calls.ctx, port, &dcb));

        DCB back;
        std::memset(&back, 0xEE, sizeof back);
        ASSERT_TRUE(calls.GetCommState(calls.ctx, port, &back));
        EXPECT_EQ(std::memcmp(&back, &dcb, sizeof dcb), 0)
            << "GetCommState returns the block as set";

        // The master side sees the slave's line.
        termios line;
        ASSERT_EQ(tcgetattr(master, &line), 0);
        EXPECT_EQ(cfgetospeed(&line), col.speed);
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(line.c_cflag & CSTOPB, 0u);
        EXPECT_NE(line.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u) << "the port is a raw byte pipe";
    }
}

TEST_F(PtyPort, UnsupportedSettingsFail) {
    DCB dcb;
    ASSERT_TRUE(calls.GetCommState(calls.ctx, port, &dcb));
    DCB before = dcb;
    dcb.BaudRate = 12345;
    EXPECT_FALSE(calls.SetCommState(calls.ctx, port, &dcb));
    dcb = before;
    dcb.ByteSize = 7;  // a pty holds only 8 data bits: a refusal that is a real failure
    EXPECT_FALSE(calls.SetCommState(calls.ctx, port, &dcb));
    DCB back;
    ASSERT_TRUE(calls.GetCommState(calls.ctx, port, &back));
    EXPECT_EQ(std::memcmp(&back, &before, sizeof back), 0) << "a failed set changes nothing";
}

TEST_F(PtyPort, ASecondOpenFailsUntilTheFirstIsClosed) {
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE) << "the port has one owner at a time, even for root";
    ASSERT_TRUE(calls.CloseHandle(calls.ctx, port));
    port = Open();
    EXPECT_NE(port, INVALID_HANDLE_VALUE);
}

TEST(PosixOpen, FailsForWhatDoesNotExist) {
    EXPECT_EQ(support::OpenPort(SystemSerialCalls(), "/nonexistent/ttyX"), INVALID_HANDLE_VALUE);
}

// As on Windows: a file that is no serial port opens, and every comm call
// on it fails, so a probe of it ends in DETECT_ERR_SETUP.
TEST(PosixOpen, FileThatIsNoTerminalOpensButTakesNoCommCall) {
    const SerialCalls &calls = SystemSerialCalls();
    char scratch[] = "/tmp/morbel-files-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string dir = scratch;
    const std::string fifoPath = dir + "/fifo", regular = dir + "/file";
    ASSERT_EQ(mkfifo(fifoPath.c_str(), 0600), 0);
    FILE *f = fopen(regular.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    for (const std::string &path : support::Rows({std::string("/dev/null"), fifoPath, regular})) {
        SCOPED_TRACE(path);
        HANDLE h = support::OpenPort(calls, path.c_str());
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DCB dcb;
        COMMTIMEOUTS timeouts = {};
        EXPECT_FALSE(calls.GetCommState(calls.ctx, h, &dcb));
        EXPECT_FALSE(calls.SetCommState(calls.ctx, h, &dcb));
        EXPECT_FALSE(calls.GetCommTimeouts(calls.ctx, h, &timeouts));
        EXPECT_FALSE(calls.SetCommTimeouts(calls.ctx, h, &timeouts));
        EXPECT_FALSE(calls.PurgeComm(calls.ctx, h, PURGE_TXCLEAR | PURGE_RXCLEAR));
        EXPECT_TRUE(calls.CloseHandle(calls.ctx, h));
    }
    unlink(fifoPath.c_str());
    unlink(regular.c_str());
    rmdir(dir.c_str());
}

TEST_F(PtyPort, ReadEndsWhenTheCountHasCome) {
    SetTimeouts(0, 0, 60000);  // a minute: only the count can end this read in time
    FromDevice("0123456789");
    EXPECT_EQ(Read(9), "012345678");
    EXPECT_EQ(Read(1), "9");
}

TEST_F(PtyPort, ReadEndsAfterTheIntervalOnceTheFirstByteHasCome) {
    SetTimeouts(50, 0, 10000);
    // Nothing for 200 ms (four intervals: the interval must not run before the
    // first byte), three bytes, then a gap of 400 ms before three more.
    std::thread device([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        FromDevice("abc");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        FromDevice("def");
    });
    BOOL ok = FALSE;
    EXPECT_EQ(Read(9, &ok), "abc");
    EXPECT_TRUE(ok) << "a time-out is success with fewer bytes";
    device.join();
}

TEST_F(PtyPort, ReadEndsAtTheTotalTimeoutWithWhatCame) {
    SetTimeouts(0, 10, 100);  // 190 ms for 9 bytes, and no interval limit
    FromDevice("ab");
    BOOL ok = FALSE;
    EXPECT_EQ(Read(9, &ok), "ab");
    EXPECT_TRUE(ok);
    EXPECT_EQ(Read(9, &ok), "");
    EXPECT_TRUE(ok);
}

TEST_F(PtyPort, MaxdwordIntervalReturnsAtOnceWithWhatIsThere) {
    SetTimeouts(MAXDWORD, 0, 0);
    EXPECT_EQ(Read(9), "");
    FromDevice("xy");
    AwaitInput();
    EXPECT_EQ(Read(9), "xy");
}

TEST_F(PtyPort, PurgeDiscardsPendingInput) {
    SetTimeouts(MAXDWORD, 0, 0);
    FromDevice("stale");
    AwaitInput();
    ASSERT_TRUE(calls.PurgeComm(calls.ctx, port, PURGE_TXCLEAR | PURGE_RXCLEAR));
    EXPECT_EQ(Read(9), "");
    FromDevice("fresh");
    AwaitInput();
    EXPECT_EQ(Read(9), "fresh");
}

TEST_F(PtyPort, WriteDeliversTheFrame) {
    SetTimeouts(50, 10, 500);
    const unsigned char frame[13] = {0x10, 0x02, 0x96, 0, 0, 0, 0, 0, 0, 0, 0x96, 0x10, 0x03};
    DWORD written = 0;
    ASSERT_TRUE(calls.WriteFile(calls.ctx, port, frame, sizeof frame, &written, nullptr));
    EXPECT_EQ(written, sizeof frame);
    unsigned char got[13] = {};
    std::size_t n = 0;
    while (n < sizeof got) {
        pollfd p = {master, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        const ssize_t r = read(master, got + n, sizeof got - n);
        ASSERT_GT(r, 0);
        n += static_cast<std::size_t>(r);
    }
    EXPECT_EQ(std::memcmp(got, frame, sizeof frame), 0);
}

}  // namespace
}  // namespace morbel
