// Lumbra stand-in against a loopback peer run by the test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "outside/lumbra.h"
#include "sim/standins/lumbra/lumbra_standin.h"
#include "tests/support/peers.h"
#include "tests/support/table_rows.h"

namespace {

bool RecvAll(int fd, void *buf, size_t n) {
    char *at = static_cast<char *>(buf);
    while (n) {
        ssize_t got = recv(fd, at, n, 0);
        if (got <= 0) {
            return false;
        }
        at += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

std::string RecvFrame(int fd) {
    uint8_t h[4];
    if (!RecvAll(fd, h, 4)) {
        return "<closed>";
    }
    uint32_t n = h[0] | h[1] << 8 | h[2] << 16 | static_cast<uint32_t>(h[3]) << 24;
    std::string s(n, '\0');
    if (n && !RecvAll(fd, s.data(), n)) {
        return "<short>";
    }
    return s;
}

void SendFrame(int fd, const std::string &s) {
    uint32_t n = static_cast<uint32_t>(s.size());
    uint8_t h[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    std::string all(reinterpret_cast<char *>(h), 4);
    all += s;
    send(fd, all.data(), all.size(), MSG_NOSIGNAL);
}

// Listens on 127.0.0.1 with a free port and hands each accepted connection
// to the script on its own thread.
class Peer {
public:
    explicit Peer(std::function<void(int)> script) : script_(std::move(script)) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        port_ = ky::support::BindFreeLoopbackPort(listen_);
        listen(listen_, 4);
        thread_ = std::thread([this] {
            int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            accepted_ = true;
            script_(fd);
            close(fd);
        });
    }
    ~Peer() {
        Finish();
        close(listen_);
    }
    std::string port() const { return std::to_string(port_); }
    bool accepted() const { return accepted_; }
    // Joins the script, so its results can be read.
    void Finish() {
        shutdown(listen_, SHUT_RDWR);
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::function<void(int)> script_;
    int listen_ = -1;
    uint16_t port_ = 0;
    bool accepted_ = false;
    std::thread thread_;
};

class LumbraStandin : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *v : {"LUMBRA_SIM_PORT", "LUMBRA_SIM_CONNECT_RESULT",
                              "LUMBRA_SIM_FAIL_EXCHANGE", "LUMBRA_SIM_RECORD"}) {
            unsetenv(v);
        }
        setenv("LUMBRA_SIM_QUIET", "1", 1);
    }
    void TearDown() override { kyDisconnectDC(); }
};

TEST_F(LumbraStandin, FramesBothExchangesAndKeepsTheReplyInsideTheArea) {
    std::vector<std::string> got;
    const std::string longReply(250, 'r');
    Peer peer([&](int fd) {
        got.push_back(RecvFrame(fd));
        SendFrame(fd, "00OK");
        got.push_back(RecvFrame(fd));
        SendFrame(fd, longReply);
        got.push_back(RecvFrame(fd));
        SendFrame(fd, "");
    });
    // Any address text: the stand-in links to loopback only.
    ASSERT_EQ(kyConnectDC("192.0.2.1", peer.port().c_str()), 1);

    const std::string header("01<hp=10>\0\x01\xff", 12);
    char area[LUMBRA_REPLY_AREA + 8];
    std::memset(area, '#', sizeof area);
    int32_t out = -7;
    EXPECT_EQ(st1(static_cast<int32_t>(header.size()), header.data(), area, &out), 1);
    EXPECT_STREQ(area, "00OK");
    EXPECT_EQ(out, 4);

    // A reply longer than the area: 200 bytes kept, no zero written after
    // them, the rest read and dropped so the next exchange stays in step.
    std::memset(area, '#', sizeof area);
    const std::string file = "file bytes";
    EXPECT_EQ(st1(static_cast<int32_t>(file.size()), file.data(), area, &out), 1);
    EXPECT_EQ(std::string(area, LUMBRA_REPLY_AREA), longReply.substr(0, LUMBRA_REPLY_AREA));
    EXPECT_EQ(area[LUMBRA_REPLY_AREA], '#');
    EXPECT_EQ(out, 250);

    // An empty send is a frame of length 0; an empty reply leaves a zero.
    area[0] = 'x';
    EXPECT_EQ(st1(0, nullptr, area, &out), 1);
    EXPECT_EQ(area[0], '\0');
    EXPECT_EQ(out, 0);

    peer.Finish();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], header);
    EXPECT_EQ(got[1], file);
    EXPECT_EQ(got[2], "");
}

TEST_F(LumbraStandin, ALargeBufferArrivesWhole) {
    std::vector<char> big(8 << 20);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 131 + (i >> 9));
    }
    std::string got;
    Peer peer([&](int fd) {
        got = RecvFrame(fd);
        SendFrame(fd, "ok");
    });
    ASSERT_EQ(kyConnectDC("", peer.port().c_str()), 1);
    char area[LUMBRA_REPLY_AREA];
    EXPECT_EQ(st1(static_cast<int32_t>(big.size()), big.data(), area, nullptr), 1);
    peer.Finish();
    EXPECT_TRUE(got.size() == big.size() && std::memcmp(got.data(), big.data(), big.size()) == 0);
}

TEST_F(LumbraStandin, PortComesFromTheEnvironmentWhenSet) {
    Peer peer([](int fd) {
        RecvFrame(fd);
        SendFrame(fd, "00OK");
    });
    setenv("LUMBRA_SIM_PORT", peer.port().c_str(), 1);
    ASSERT_EQ(kyConnectDC("127.0.0.1", "10200"), 1);
    char area[LUMBRA_REPLY_AREA];
    EXPECT_EQ(st1(1, "x", area, nullptr), 1);
    EXPECT_STREQ(area, "00OK");
}

std::string FileText(const std::string &path) {
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char chunk[256];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
            text.append(chunk, n);
        }
        std::fclose(f);
    }
    return text;
}

// Every call is recorded with the texts as given, whatever becomes of it:
// a link to loopback, a forced result, or no usable port.
TEST_F(LumbraStandin, RecordsTheTextsItWasGiven) {
    char dir[] = "/tmp/lumbra-record-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string record = std::string(dir) + "/connects";
    setenv("LUMBRA_SIM_RECORD", record.c_str(), 1);
    Peer peer([](int) {});

    EXPECT_EQ(kyConnectDC("192.0.2.1", peer.port().c_str()), 1);
    kyDisconnectDC();
    EXPECT_EQ(kyConnectDC("10200", "127.0.0.1"), 0);
    EXPECT_EQ(kyConnectDC(nullptr, nullptr), 0);
    setenv("LUMBRA_SIM_CONNECT_RESULT", "1", 1);
    EXPECT_EQ(kyConnectDC("", "10200"), 1);
    peer.Finish();

    EXPECT_EQ(FileText(record), "address=\"192.0.2.1\" port=\"" + peer.port() +
                                    "\"\n"
                                    "address=\"10200\" port=\"127.0.0.1\"\n"
                                    "address=(null) port=(null)\n"
                                    "address=\"\" port=\"10200\"\n");
    unlink(record.c_str());
    rmdir(dir);
}

TEST_F(LumbraStandin, ConnectFailures) {
    const std::string deadPort = std::to_string(ky::support::DeadPort());

    struct Case {
        const char *name;
        const char *port;
    } cases[] = {
        {"nobody listening", deadPort.c_str()},
        {"port 0", "0"},
        {"beyond 65535", "65536"},
        {"not a number", "10200x"},
        {"empty", ""},
        {"null", nullptr},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kyConnectDC("127.0.0.1", c.port), 0);
        char area[LUMBRA_REPLY_AREA];
        EXPECT_EQ(st1(1, "x", area, nullptr), 0) << "no link after a failed connect";
    }
}

TEST_F(LumbraStandin, ForcedConnectResultConnectsNowhere) {
    Peer peer([](int) {});
    for (const char *forced : {"0", "2", "-1", "1"}) {
        SCOPED_TRACE(forced);
        setenv("LUMBRA_SIM_CONNECT_RESULT", forced, 1);
        EXPECT_EQ(kyConnectDC("127.0.0.1", peer.port().c_str()), std::atoi(forced));
        char area[LUMBRA_REPLY_AREA];
        EXPECT_EQ(st1(1, "x", area, nullptr), 0);
    }
    peer.Finish();
    EXPECT_FALSE(peer.accepted());
}

TEST_F(LumbraStandin, InjectedExchangeFailures) {
    struct Case {
        const char *name;
        const char *setting;  // LUMBRA_SIM_FAIL_EXCHANGE, counted from the connect
        std::vector<int> expected;
    } cases[] = {
        {"second only", "2", {1, 0, 1}},
        {"second and later", "2+", {1, 0, 0}},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        int exchanges = 0;
        Peer peer([&](int fd) {
            while (RecvFrame(fd)[0] != '<') {
                ++exchanges;
                SendFrame(fd, "00OK");
            }
        });
        setenv("LUMBRA_SIM_FAIL_EXCHANGE", c.setting, 1);
        ASSERT_EQ(kyConnectDC("", peer.port().c_str()), 1);
        std::vector<int> results;
        char area[LUMBRA_REPLY_AREA];
        for (int i = 0; i < 3; ++i) {
            results.push_back(st1(1, "x", area, nullptr));
        }
        unsetenv("LUMBRA_SIM_FAIL_EXCHANGE");
        st1(1, "<", area, nullptr);  // ends the peer's loop
        kyDisconnectDC();
        peer.Finish();
        EXPECT_EQ(results, c.expected);
        int sentWhenAsked = 0;
        for (int r : c.expected) {
            sentWhenAsked += r;
        }
        EXPECT_EQ(exchanges, sentWhenAsked) << "a failed exchange sends nothing";
    }
}

TEST_F(LumbraStandin, PeerClosingMidReplyIsAFailure) {
    Peer peer([](int fd) {
        RecvFrame(fd);
        const char partial[] = {10, 0, 0, 0, '0', '0'};
        send(fd, partial, sizeof partial, MSG_NOSIGNAL);
    });
    ASSERT_EQ(kyConnectDC("", peer.port().c_str()), 1);
    char area[LUMBRA_REPLY_AREA];
    EXPECT_EQ(st1(1, "x", area, nullptr), 0);
}

TEST_F(LumbraStandin, VerifySAMDCAndCounters) {
    int32_t c0, d0, v0;
    LumbraStandinCounters(&c0, &d0, &v0);

    struct Case {
        const char *name;
        const char *id;
        int32_t challenge;
        int32_t result;
        unsigned char response[8];
    } cases[] = {
        {"id of 3",
         "SAM",
         0x01020304,
         0x01020304 ^ 0x5A5A0000 ^ 3,
         {'S' ^ 0x04, 'A' ^ 0x05, 'M' ^ 0x06, 'S' ^ 0x07, 'A' ^ 0x08, 'M' ^ 0x09, 'S' ^ 0x0A,
          'A' ^ 0x0B}},
        {"negative challenge wraps",
         "Z",
         -1,
         static_cast<int32_t>(0xFFFFFFFFu ^ 0x5A5A0000u ^ 1u),
         {'Z' ^ 0xFF, 'Z' ^ 0x00, 'Z' ^ 0x01, 'Z' ^ 0x02, 'Z' ^ 0x03, 'Z' ^ 0x04, 'Z' ^ 0x05,
          'Z' ^ 0x06}},
        {"empty id", "", 7, 7 ^ 0x5A5A0000, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"null id", nullptr, 7, 7 ^ 0x5A5A0000, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        unsigned char response[9];
        std::memset(response, 0xEE, sizeof response);
        EXPECT_EQ(kyVerifySAMDC(c.id, c.challenge, response), c.result);
        EXPECT_EQ(std::memcmp(response, c.response, 8), 0);
        EXPECT_EQ(response[8], 0xEE);
    }
    EXPECT_EQ(kyVerifySAMDC("SAM", 1, nullptr), 1 ^ 0x5A5A0000 ^ 3);

    setenv("LUMBRA_SIM_CONNECT_RESULT", "0", 1);
    kyConnectDC("", "1");
    kyDisconnectDC();
    int32_t c1, d1, v1;
    LumbraStandinCounters(&c1, &d1, &v1);
    EXPECT_EQ(c1 - c0, 1);
    EXPECT_EQ(d1 - d0, 1);
    EXPECT_EQ(v1 - v0, 5);
    LumbraStandinCounters(nullptr, nullptr, nullptr);
}

}  // namespace
