// How long a read waits: the termios layer's total time-out measured on a pty
// that answers nothing or answers late, and the native probe finding a kind 1
// reader whose answer comes after the read interval but within the total.
// Only lower bounds are tight: a shared machine may always run late, never
// early. The upper bounds only catch a read that does not end.
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "detect/serial_calls.h"
#include "include/morbel.h"
#include "tests/support/peers.h"
#include "tests/support/serial_ports.h"
#include "tests/support/table_rows.h"

namespace support = ky::support;

namespace morbel {
namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

/* The slave side of a fresh pty, opened through the serial table. */
class QuietPty : public ::testing::Test {
protected:
    const SerialCalls &calls = SystemSerialCalls();
    int master = -1;
    HANDLE port = INVALID_HANDLE_VALUE;

    void SetUp() override {
        int slave = -1;
        char name[128];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        close(slave); /* the port opens its own descriptor by name */
        port = support::OpenPort(calls, name);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        if (port != INVALID_HANDLE_VALUE) {
            calls.CloseHandle(calls.ctx, port);
        }
        if (master >= 0) {
            close(master);
        }
    }

    /* Reads count bytes under the given read time-outs; *ms is how long it
     * took. A read still waiting after limitMs is ended by hanging up the
     * line, so a read that would never end fails the test instead of hanging. */
    std::string TimedRead(DWORD interval, DWORD multiplier, DWORD constant, DWORD count,
                          long long *ms, long long limitMs = 10000) {
        COMMTIMEOUTS to = {interval, multiplier, constant, 10, 500};
        EXPECT_TRUE(calls.SetCommTimeouts(calls.ctx, port, &to));
        std::mutex m;
        std::condition_variable ended;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!ended.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return done; })) {
                close(master);
                master = -1;
            }
        });
        char buffer[32] = {};
        DWORD got = 0;
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(calls.ReadFile(calls.ctx, port, buffer, count, &got, nullptr))
            << "a time-out is success with fewer bytes";
        *ms = MsSince(start);
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        ended.notify_one();
        watchdog.join();
        EXPECT_LT(*ms, limitMs) << "the read did not end by itself";
        return std::string(buffer, got);
    }
};

TEST_F(QuietPty, ASilentReadLastsTheWholeTotalTimeout) {
    struct Case {
        const char *name;
        DWORD interval, multiplier, constant, count;
        long long totalMs;
    };
    const Case cases[] = {
        {"probe A's answer: 10 ms x 9 + 500", 50, 10, 500, 9, 590},
        {"probe B's answer: 10 ms x 13 + 500", 50, 10, 500, 13, 630},
        {"constant alone", 0, 0, 300, 9, 300},
        {"multiplier alone", 0, 20, 0, 13, 260},
    };
    for (const Case &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        long long ms = 0;
        EXPECT_EQ(TimedRead(c.interval, c.multiplier, c.constant, c.count, &ms), "");
        EXPECT_GE(ms, c.totalMs) << "the interval must not end a read before the first byte";
    }
}

TEST_F(QuietPty, AnAnswerAfterTheIntervalButWithinTheTotalIsRead) {
    std::thread device([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(write(master, "123456789", 9), 9);
    });
    // The bytes show that the 50 ms interval did not end the read before
    // they came. The read's own time is no measure of that: the device's
    // 300 ms start before the read does (by the set-up's time, which
    // varies), so the read may last a little less than 300 ms.
    long long ms = 0;
    EXPECT_EQ(TimedRead(50, 10, 500, 9, &ms), "123456789");
    device.join();
}

TEST(LateReader, AKind1ReaderAnsweringAfter300MsIsFound) {
    ky::support::ReaderSim sim(READER_SIM, {"late", "--late-ms", "300"});
    ASSERT_FALSE(sim.Slave().empty()) << "reader-sim did not start";
    const support::ComMapping mapping(5, sim.Slave());
    const unsigned char port = 5;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(fnMorbel(&port), DETECT_READER_KIND1) << sim.Stop();
    EXPECT_GE(MsSince(start), 300);
    const std::string log = sim.Stop();
    EXPECT_NE(log.find("late: 01 02 03 04 05 06 07 08 09\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("frame baud=38400"), std::string::npos)
        << "no probe B after a kind 1 answer\n"
        << log;
}

}  // namespace
}  // namespace morbel
