// End to end: the native libMorbel.so probes a port whose device is
// reader-sim on a pty (MORBEL_COM<n> names the pty), and the device's log
// shows which frames arrived at which line settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "detect/serial_calls.h"
#include "include/morbel.h"
#include "tests/support/peers.h"
#include "tests/support/serial_ports.h"
#include "tests/support/table_rows.h"

namespace support = ky::support;

namespace morbel {
namespace {

const char kProbeAFrame[] = "00 00 00 00 00 00 00 00";
const char kProbeBFrame[] = "10 02 96 00 00 00 00 00 00 00 96 10 03";

std::vector<std::string> FrameLines(const std::string &log) {
    std::vector<std::string> frames;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("frame ", 0) == 0) {
            frames.push_back(line);
        }
    }
    return frames;
}

TEST(ProbeEndToEnd, ReadersOfEachKindAndDevicesThatAreNot) {
    struct Case {
        const char *name;
        std::vector<std::string> sim;
        unsigned char port;
        unsigned char expected;
        bool probeBSent;
    };
    const Case cases[] = {
        {"kind 1 reader on COM16", {"kind1"}, 16, DETECT_READER_KIND1, false},
        {"kind 1 reader answering ten bytes",
         {"kind1", "--answer-len", "10"},
         1,
         DETECT_READER_KIND1,
         false},
        {"kind 2 reader", {"kind2"}, 2, DETECT_READER_KIND2, true},
        {"kind 2 framing in twelve bytes",
         {"kind2", "--answer-len", "12"},
         9,
         DETECT_NO_READER,
         true},
        {"short answer to probe A, then late bytes", {"short"}, 10, DETECT_NO_READER, true},
        {"silent device", {"silent"}, 3, DETECT_NO_READER, true},
    };
    for (const Case &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        ky::support::ReaderSim sim(READER_SIM, c.sim);
        ASSERT_FALSE(sim.Slave().empty()) << "reader-sim did not start";
        const support::ComMapping mapping(c.port, sim.Slave());
        const unsigned char port = c.port;
        EXPECT_EQ(fnMorbel(&port), c.expected);
        EXPECT_EQ(port, c.port);

        const std::string log = sim.Stop();
        const std::vector<std::string> frames = FrameLines(log);
        ASSERT_EQ(frames.size(), c.probeBSent ? 2u : 1u) << log;
        EXPECT_EQ(frames[0], std::string("frame baud=9600 data=8 parity=none stop=1 crtscts=on: ") +
                                 kProbeAFrame)
            << "the pty shows no parity; the rest of 9600 8E1 with CTS/RTS must be there";
        if (c.probeBSent) {
            EXPECT_EQ(frames[1],
                      std::string("frame baud=38400 data=8 parity=none stop=1 crtscts=on: ") +
                          kProbeBFrame);
        }
    }
}

TEST(ProbeEndToEnd, PortWithNothingBehindIt) {
    const support::ComMapping mapping(7, "/nonexistent/morbel-port");
    const unsigned char port = 7;
    EXPECT_EQ(fnMorbel(&port), DETECT_ERR_PORT);
}

TEST(ProbeEndToEnd, PortHeldOpenElsewhereFailsToOpen) {
    ky::support::ReaderSim sim(READER_SIM, {"kind1"});
    ASSERT_FALSE(sim.Slave().empty());
    const support::ComMapping mapping(4, sim.Slave());
    const SerialCalls &calls = SystemSerialCalls();
    HANDLE other = support::OpenPort(calls, "\\\\.\\COM4");
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const unsigned char port = 4;
    EXPECT_EQ(fnMorbel(&port), DETECT_ERR_PORT);
    calls.CloseHandle(calls.ctx, other);
    EXPECT_EQ(fnMorbel(&port), DETECT_READER_KIND1) << "free again once the other owner closed it";
    EXPECT_TRUE(FrameLines(sim.Stop()).size() == 1u) << "the refused probe sent nothing";
}

}  // namespace
}  // namespace morbel
