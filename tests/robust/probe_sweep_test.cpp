// The probe over the real termios layer and a pty (reader-sim as a kind 2
// reader), with the N-th serial call failing once, N rising until the probe
// gets through. Every way out must close the port: the process holds the
// same descriptors afterwards, and the port opens again at once (its lock
// went with the descriptor). Opens the layer itself refuses must not leave
// a descriptor behind either.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "detect/probe.h"
#include "detect/serial_calls.h"
#include "include/morbel.h"
#include "tests/support/peers.h"
#include "tests/robust/open_fds.h"

namespace {

// The system table with one call failing: the failing call does not reach
// the system, except ReadFile, which fails once its time-outs have run (the
// device sees the same pauses as with a real read), and CloseHandle, which
// always closes and then reports failure.
struct FailingCalls {
    const SerialCalls &real = SystemSerialCalls();
    int failAt = 0;
    int count = 0;
    std::vector<std::string> names;
    int opened = 0, closed = 0;

    bool Fails(const char *name) {
        names.push_back(name);
        return ++count == failAt;
    }
    static FailingCalls &Self(void *ctx) { return *static_cast<FailingCalls *>(ctx); }

    SerialCalls Table() {
        SerialCalls t{};
        t.ctx = this;
        t.CreateFileA = [](void *c, LPCSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f,
                           HANDLE h) -> HANDLE {
            FailingCalls &x = Self(c);
            if (x.Fails("CreateFileA")) return INVALID_HANDLE_VALUE;
            HANDLE r = x.real.CreateFileA(x.real.ctx, p, a, s, sa, d, f, h);
            x.opened += r != INVALID_HANDLE_VALUE;
            return r;
        };
        t.GetCommState = [](void *c, HANDLE h, DCB *d) -> BOOL {
            FailingCalls &x = Self(c);
            return x.Fails("GetCommState") ? FALSE : x.real.GetCommState(x.real.ctx, h, d);
        };
        t.SetCommState = [](void *c, HANDLE h, DCB *d) -> BOOL {
            FailingCalls &x = Self(c);
            return x.Fails("SetCommState") ? FALSE : x.real.SetCommState(x.real.ctx, h, d);
        };
        t.GetCommTimeouts = [](void *c, HANDLE h, COMMTIMEOUTS *to) -> BOOL {
            FailingCalls &x = Self(c);
            return x.Fails("GetCommTimeouts") ? FALSE : x.real.GetCommTimeouts(x.real.ctx, h, to);
        };
        t.SetCommTimeouts = [](void *c, HANDLE h, COMMTIMEOUTS *to) -> BOOL {
            FailingCalls &x = Self(c);
            return x.Fails("SetCommTimeouts") ? FALSE : x.real.SetCommTimeouts(x.real.ctx, h, to);
        };
        t.PurgeComm = [](void *c, HANDLE h, DWORD f) -> BOOL {
            FailingCalls &x = Self(c);
            return x.Fails("PurgeComm") ? FALSE : x.real.PurgeComm(x.real.ctx, h, f);
        };
        t.WriteFile = [](void *c, HANDLE h, LPCVOID b, DWORD n, LPDWORD w, LPOVERLAPPED o) -> BOOL {
            FailingCalls &x = Self(c);
            return x.Fails("WriteFile") ? FALSE : x.real.WriteFile(x.real.ctx, h, b, n, w, o);
        };
        t.ReadFile = [](void *c, HANDLE h, LPVOID b, DWORD n, LPDWORD got, LPOVERLAPPED o) -> BOOL {
            FailingCalls &x = Self(c);
            const bool fail = x.Fails("ReadFile");
            return x.real.ReadFile(x.real.ctx, h, b, n, got, o) && !fail;
        };
        t.CloseHandle = [](void *c, HANDLE h) -> BOOL {
            FailingCalls &x = Self(c);
            const bool fail = x.Fails("CloseHandle");
            ++x.closed;
            return x.real.CloseHandle(x.real.ctx, h) && !fail;
        };
        return t;
    }
};

class ProbeSweep : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_unique<peers::ReaderSim>(READER_SIM, std::vector<std::string>{"kind2"});
        ASSERT_FALSE(sim_->Slave().empty()) << "reader-sim did not start";
        setenv("MORBEL_COM5", sim_->Slave().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("MORBEL_COM5");
        unsetenv("MORBEL_COM6");
    }
    std::unique_ptr<peers::ReaderSim> sim_;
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
        {"CreateFileA", DETECT_ERR_PORT},     {"GetCommState", DETECT_ERR_SETUP},
        {"SetCommState", DETECT_ERR_SETUP},   {"GetCommTimeouts", DETECT_ERR_SETUP},
        {"SetCommTimeouts", DETECT_ERR_SETUP}, {"PurgeComm", DETECT_ERR_SETUP},
        {"WriteFile", DETECT_ERR_WRITE},      {"ReadFile", DETECT_READER_KIND2},
        {"GetCommState", DETECT_ERR_SETUP},   {"SetCommState", DETECT_ERR_SETUP},
        {"PurgeComm", DETECT_ERR_SETUP},      {"WriteFile", DETECT_ERR_WRITE},
        {"ReadFile", DETECT_NO_READER},       {"CloseHandle", DETECT_READER_KIND2},
    };
    const unsigned char port = 5;
    const auto fdsBefore = robust::OpenFds();
    int failAt = 1;
    for (;; ++failAt) {
        ASSERT_LE(failAt, 20) << "the probe never got through";
        SCOPED_TRACE("failing call " + std::to_string(failAt));
        FailingCalls calls;
        calls.failAt = failAt;
        const unsigned char result = ProbePort(&port, calls.Table());

        EXPECT_EQ(calls.closed, calls.opened) << "an opened port was not closed exactly once";
        EXPECT_EQ(robust::NewFds(fdsBefore, robust::OpenFds()), "");
        // The lock went with the descriptor: the port opens again at once.
        const SerialCalls &real = SystemSerialCalls();
        HANDLE again = real.CreateFileA(real.ctx, "\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the port is still held";
        if (again != INVALID_HANDLE_VALUE) real.CloseHandle(real.ctx, again);

        if (calls.count < failAt) {
            EXPECT_EQ(result, DETECT_READER_KIND2);
            break;
        }
        ASSERT_LE(static_cast<size_t>(failAt), std::size(steps));
        const Step &s = steps[failAt - 1];
        EXPECT_EQ(calls.names[failAt - 1], s.call);
        EXPECT_EQ(result, s.result) << s.call;
    }
    EXPECT_EQ(static_cast<size_t>(failAt), std::size(steps) + 1);
}

TEST_F(ProbeSweep, RefusedOpensLeaveNoDescriptor) {
    const SerialCalls &real = SystemSerialCalls();
    const auto fdsBefore = robust::OpenFds();
    HANDLE held = real.CreateFileA(real.ctx, "\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto fdsHeld = robust::OpenFds();

    struct Case {
        const char *name;
        unsigned char port;
        const char *device;  // what COM6 maps to; nullptr: COM5 as held above
    };
    const Case cases[] = {
        {"port already held", 5, nullptr},
        {"not a terminal", 6, "/dev/null"},
        {"no such device", 6, "/nonexistent/tty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.device != nullptr) setenv("MORBEL_COM6", c.device, 1);
        EXPECT_EQ(ProbePort(&c.port, real), DETECT_ERR_PORT);
        EXPECT_EQ(robust::NewFds(fdsHeld, robust::OpenFds()), "");
    }
    real.CloseHandle(real.ctx, held);
    EXPECT_EQ(robust::NewFds(fdsBefore, robust::OpenFds()), "");
}

}  // namespace
