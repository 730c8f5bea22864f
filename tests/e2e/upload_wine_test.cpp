// Tarvex.dll from end to end under Wine: tarvex_host.exe (a Windows host)
// against dc-sim, which runs natively. Wine hands the Unix environment to
// the Windows process, so LUMBRA_SIM_PORT and the READER_SIM_ variables
// reach the stand-in DLLs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using e2e::DcSim;
using e2e::Env;
using e2e::LinesWith;
using e2e::RunResult;
using e2e::Win32Bin;
using e2e::WindowsPath;

const char kClock[] = "20240229235958";

struct Upload {
    std::string file;  // Unix path
    std::string size, count;
    int expected;
};

RunResult RunHost(const std::vector<Upload> &uploads, const Env &extra, int port) {
    std::vector<std::string> argv = {"/usr/bin/env", "wine", Win32Bin() + "/tarvex_host.exe"};
    for (const Upload &u : uploads) {
        argv.push_back(WindowsPath(u.file));
        argv.push_back(u.size);
        argv.push_back(u.count);
        argv.push_back(std::to_string(u.expected));
    }
    Env env = {{"LUMBRA_SIM_PORT", std::to_string(port)}, {"READER_SIM_CLOCK", kClock}, {"READER_SIM_TRACE", "1"}};
    env.insert(env.end(), extra.begin(), extra.end());
    return e2e::Run(argv, env, 180);
}

// The host prints each box as "box: owner=... flags=... caption=<hex> text=<hex>".
std::string BoxLine(const std::string &caption, const std::string &text) {
    return "box: owner=00000000 flags=0x0 caption=" + e2e::HexSpaced(caption) + " text=" + e2e::HexSpaced(text);
}

// The part of the host's output that belongs to upload k (from 0).
std::string UploadSection(const std::string &out, int k) {
    size_t at = 0;
    for (int i = 0; i <= k; ++i) {
        at = out.find("upload: kyUploadData(", at + (i ? 1 : 0));
        if (at == std::string::npos) return "";
    }
    size_t end = out.find("upload: kyUploadData(", at + 1);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class UploadWine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Win32Bin().empty()) << "KY_WIN32_BIN names the cross build's bin/";
        ASSERT_NE(std::getenv("WINEPREFIX"), nullptr);
    }
};

// Two uploads in one process: the library keeps nothing from one call to
// the next, and every box and trace line is what the data centre replied.
TEST_F(UploadWine, TwoUploadsInOneHost) {
    e2e::ScratchDir dir;
    std::vector<std::string> files = {e2e::BinaryBytes(512), e2e::BinaryBytes(70000)};
    std::vector<Upload> uploads = {
        {dir.Write("a.bin", files[0]), "512", "3", 0},
        {dir.Write("b.bin", files[1]), " 80000x", "+0012", 0},
    };
    DcSim dc({"--sessions", "2"});
    ASSERT_NE(dc.port(), 0) << dc.Stop();
    RunResult r = RunHost(uploads, {}, dc.port());
    const std::string &log = dc.Stop();
    SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);

    EXPECT_EQ(r.exitCode, 0) << "every check of the host passed";
    EXPECT_TRUE(LinesWith(r.out, "tarvex_host: FAIL").empty());
    EXPECT_EQ(LinesWith(r.out, "PASS kyVerifySAMDC is cdecl: the callee removed 0 bytes").size(), 1u);
    EXPECT_EQ(LinesWith(r.out, "PASS kyUploadData is stdcall: the callee removed 12 bytes").size(), 2u);

    const char *rs[] = {"3", "12"}, *sz[] = {"512", "80000"};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("upload " + std::to_string(k));
        std::string session = "session " + std::to_string(k + 1) + ": ";
        EXPECT_EQ(LinesWith(log, session + "header: hp=HP00000001 sd=SD0000000001 dt=" + std::string(kClock) +
                                     " rs=" + rs[k] + " sz=" + sz[k] + " signature OK")
                      .size(),
                  1u);
        EXPECT_EQ(LinesWith(log, session + "file: " + std::to_string(files[k].size()) +
                                     " bytes sha256=" + e2e::Sha256Hex(files[k]))
                      .size(),
                  1u);

        std::string part = UploadSection(r.out, k);
        std::string reply = e2e::ValueAfter(log, "dc-sim: " + session + "reply: ");
        ASSERT_FALSE(reply.empty());
        std::string trace;
        for (const std::string &l : LinesWith(part, "pTagVal[")) trace += l + "\n";
        EXPECT_EQ(trace, e2e::ExpectedTrace(reply));

        std::string summary = e2e::big5::Summary("2024-02-29 23:59:58", rs[k], std::to_string(files[k].size()),
                                                 e2e::FormatStamp(e2e::ReplyPayload(reply, 5)));
        std::vector<std::string> boxes = LinesWith(part, "box: ");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], BoxLine(e2e::big5::kUploadDoneCaption, summary));
        EXPECT_NE(boxes[0].find("caption=b8 ea ae c6 b6 c7 b0 65 a6 a8 a5 5c "), std::string::npos);
        EXPECT_EQ(e2e::ValueAfter(part, "result="), "0");
        EXPECT_EQ(e2e::ValueAfter(part, "counters: "), "connects=+1 disconnects=+1 verifies=+0 boxes=+1");
    }

    // The stdcall arguments crossed into Reader.dll as Tarvex passed them.
    EXPECT_EQ(LinesWith(r.err, "reader: ordinal 1 (0, 2, 56, 0, 0, len=10, 0) -> 0x00").size(), 2u);
    EXPECT_EQ(LinesWith(r.err, "reader: ordinal 2 (0, 2, 0, 0, 0, len=12, 0) -> 0x00").size(), 2u);
    EXPECT_EQ(LinesWith(r.err, "reader: ordinal 12 (0) -> 0x00").size(), 2u);
    EXPECT_EQ(LinesWith(r.err, "reader: ordinal 18 (0, len=128) -> 0x00").size(), 2u);
}

struct FailureCase {
    const char *name;
    int code;
    Env env = {};
    std::vector<std::string> dcOptions = {};
    bool noDataCentre = false;
    std::string boxCaption = "", boxText = "";  // none when empty
    std::string counters = "";
    std::string dcLog = "";
};

TEST_F(UploadWine, FailuresEndWithTheirCode) {
    const std::string noBoxLinked = "connects=+1 disconnects=+1 verifies=+0 boxes=+0";
    FailureCase cases[] = {
        {"data centre refuses the header", 6014, {}, {"--refuse"}, false, "", "", noBoxLinked,
         "header refused: --refuse"},
        {"no data centre", 4000, {}, {}, true, e2e::big5::kErrorCaption, e2e::big5::kConnectFailed,
         "connects=+1 disconnects=+0 verifies=+0 boxes=+1"},
        {"module refuses to sign", 4000, {{"READER_SIM_FAIL", "18:0x81"}}, {}, false, "", "", noBoxLinked,
         "link closed before the header"},
        {"hp cannot be read", 6011, {{"READER_SIM_FAIL", "1"}}, {}, false, "", "", noBoxLinked,
         "link closed before the header"},
        {"file exchange fails", 6015, {{"LUMBRA_SIM_FAIL_EXCHANGE", "2"}}, {}, false, "", "", noBoxLinked,
         "link closed before the file"},
    };
    e2e::ScratchDir dir;
    std::string path = dir.Write("data.bin", e2e::BinaryBytes(64));
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        std::unique_ptr<DcSim> dc = e2e::StartForOneSession(c.noDataCentre, c.dcOptions, &port);
        if (dc) {
            ASSERT_NE(dc->port(), 0) << dc->Stop();
        }
        RunResult r = RunHost({{path, "64", "1", c.code}}, c.env, port);
        std::string log = dc ? dc->Stop() : "";
        SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);

        EXPECT_EQ(r.exitCode, 0) << "every check of the host passed";
        EXPECT_EQ(e2e::ValueAfter(r.out, "result="), std::to_string(c.code));
        EXPECT_EQ(e2e::ValueAfter(r.out, "counters: "), c.counters);
        std::vector<std::string> boxes = LinesWith(r.out, "box: ");
        if (c.boxCaption.empty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], BoxLine(c.boxCaption, c.boxText));
        }
        EXPECT_TRUE(LinesWith(r.out, "pTagVal[").empty());
        if (!c.dcLog.empty()) {
            EXPECT_EQ(LinesWith(log, c.dcLog).size(), 1u);
        }
        if (dc) {
            EXPECT_TRUE(LinesWith(log, "file:").empty());
        }
    }
}

}  // namespace
