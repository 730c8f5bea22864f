// The probe over the real termios layer and a pty (reader-sim as a kind 2
// reader), with the N-th serial call failing once, N rising until the probe
// gets through. Every way out must close the port: the process holds the
// same descriptors afterwards, and the port opens again at once (its lock
// went with the descriptor). Opens the layer itself refuses must not leave
// a descriptor behind either.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detect/probe.h"
#include "detect/serial_calls.h"
#include "include/morbel.h"
#include "tests/robust/open_fds.h"
#include "tests/support/peers.h"
#include "tests/support/serial_faults.h"
#include "tests/support/serial_ports.h"
#include "tests/support/table_rows.h"

namespace support = ky::support;

namespace morbel {
namespace {

using support::SerialFaults;
using support::SerialSlot;

class ProbeSweep : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ =
            std::make_unique<ky::support::ReaderSim>(READER_SIM, std::vector<std::string>{"kind2"});
        ASSERT_FALSE(sim_->Slave().empty()) << "reader-sim did not start";
        com5_ = std::make_unique<support::ComMapping>(5, sim_->Slave());
    }
    std::unique_ptr<ky::support::ReaderSim> sim_;
    std::unique_ptr<support::ComMapping> com5_;
};

TEST_F(ProbeSweep, EachSerialCallFailingInTurnClosesThePort) {
    // The calls of a probe that reaches probe B, and the result when each
    // one fails. A failed read of probe A's answer is no error: probe B
    // follows, and the kind 2 reader answers it.
    struct Step {
        const char *call;
        unsigned char result;
    };
    const Step steps[] = {
        {"CreateFileA", DETECT_ERR_PORT},      {"GetCommState", DETECT_ERR_SETUP},
        {"SetCommState", DETECT_ERR_SETUP},    {"GetCommTimeouts", DETECT_ERR_SETUP},
        {"SetCommTimeouts", DETECT_ERR_SETUP}, {"PurgeComm", DETECT_ERR_SETUP},
        {"WriteFile", DETECT_ERR_WRITE},       {"ReadFile", DETECT_READER_KIND2},
        {"GetCommState", DETECT_ERR_SETUP},    {"SetCommState", DETECT_ERR_SETUP},
        {"PurgeComm", DETECT_ERR_SETUP},       {"WriteFile", DETECT_ERR_WRITE},
        {"ReadFile", DETECT_NO_READER},        {"CloseHandle", DETECT_READER_KIND2},
    };
    const unsigned char port = 5;
    const auto fdsBefore = robust::OpenFds();
    int failAt = 1;
    for (;; ++failAt) {
        ASSERT_LE(failAt, 20) << "the probe never got through";
        SCOPED_TRACE("failing call " + std::to_string(failAt));
        // The system's table with the N-th call failing: see serial_faults.h
        // for which failing calls still reach the system.
        SerialFaults calls(SystemSerialCalls());
        calls.Fail({SerialSlot::kAny, failAt});
        const unsigned char result = ProbePort(&port, calls.Table());

        EXPECT_EQ(calls.Closed(), calls.Opened()) << "an opened port was not closed exactly once";
        EXPECT_EQ(robust::NewFds(fdsBefore, robust::OpenFds()), "");
        // The lock went with the descriptor: the port opens again at once.
        const SerialCalls &real = SystemSerialCalls();
        HANDLE again = support::OpenPort(real, "\\\\.\\COM5");
        EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the port is still held";
        if (again != INVALID_HANDLE_VALUE) {
            real.CloseHandle(real.ctx, again);
        }

        if (calls.Calls().size() < static_cast<size_t>(failAt)) {
            EXPECT_EQ(result, DETECT_READER_KIND2);
            break;
        }
        ASSERT_LE(static_cast<size_t>(failAt), std::size(steps));
        const Step &s = steps[failAt - 1];
        EXPECT_STREQ(support::SlotName(calls.Calls()[failAt - 1]), s.call);
        EXPECT_EQ(result, s.result) << s.call;
    }
    EXPECT_EQ(static_cast<size_t>(failAt), std::size(steps) + 1);
}

TEST_F(ProbeSweep, RefusedOpensLeaveNoDescriptor) {
    const SerialCalls &real = SystemSerialCalls();
    const auto fdsBefore = robust::OpenFds();
    HANDLE held = support::OpenPort(real, "\\\\.\\COM5");
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto fdsHeld = robust::OpenFds();

    struct Case {
        const char *name;
        unsigned char port;
        const char *device;  // what COM6 maps to; nullptr: COM5 as held above
        unsigned char result;
    };
    const Case cases[] = {
        {"port already held", 5, nullptr, DETECT_ERR_PORT},
        {"not a terminal: opens, as on Windows, but takes no settings", 6, "/dev/null",
         DETECT_ERR_SETUP},
        {"no such device", 6, "/nonexistent/tty", DETECT_ERR_PORT},
    };
    for (const Case &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        std::optional<support::ComMapping> com6;
        if (c.device != nullptr) {
            com6.emplace(6, c.device);
        }
        EXPECT_EQ(ProbePort(&c.port, real), c.result);
        EXPECT_EQ(robust::NewFds(fdsHeld, robust::OpenFds()), "");
    }
    real.CloseHandle(real.ctx, held);
    EXPECT_EQ(robust::NewFds(fdsBefore, robust::OpenFds()), "");
}

}  // namespace
}  // namespace morbel
