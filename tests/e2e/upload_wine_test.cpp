// Tarvex.dll from end to end under Wine: tarvex_host.exe (a Windows host)
// against dc-sim, which runs natively. Wine hands the Unix environment to
// the Windows process, so LUMBRA_SIM_PORT and the READER_SIM_ variables
// reach the stand-in DLLs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/full_backlog.h"
#include "tests/support/big5_expected.h"
#include "tests/support/upload_failures.h"
#include "tests/support/table_rows.h"

namespace {

using e2e::Env;
using e2e::LinesWith;
using e2e::RunResult;
namespace support = ky::support;

// What the Lumbra stand-in records for kyConnectDC("127.0.0.1", "10200").
const std::string kGivenToConnect = "address=\"127.0.0.1\" port=\"10200\"\n";

struct Upload {
    std::string file;  // Unix path
    std::string size, count;
    int expected;
};

RunResult RunHost(const std::vector<Upload> &uploads, const Env &extra, int port) {
    std::vector<std::string> args;
    for (const Upload &u : uploads) {
        args.insert(args.end(),
                    {e2e::WindowsPath(u.file), u.size, u.count, std::to_string(u.expected)});
    }
    Env env = e2e::StandInEnv(port, {{"READER_SIM_TRACE", "1"}});
    env.insert(env.end(), extra.begin(), extra.end());
    return e2e::RunWineHost(args, env, 180);
}

// The host prints each box as "box: owner=... flags=... caption=<hex> text=<hex>".
std::string BoxLine(const std::string &caption, const std::string &text) {
    return "box: owner=00000000 flags=0x0 caption=" + e2e::HexSpaced(caption) +
           " text=" + e2e::HexSpaced(text);
}

// The part of the host's output that belongs to upload k (from 0).
std::string UploadSection(const std::string &out, int k) {
    size_t at = 0;
    for (int i = 0; i <= k; ++i) {
        at = out.find("upload: kyUploadData(", at + (i ? 1 : 0));
        if (at == std::string::npos) {
            return "";
        }
    }
    size_t end = out.find("upload: kyUploadData(", at + 1);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class UploadWine : public e2e::WineTest {};

// Two uploads in one process: the library keeps nothing from one call to
// the next, and every box and trace line is what the data centre replied.
TEST_F(UploadWine, TwoUploadsInOneHost) {
    e2e::ScratchDir dir;
    std::vector<std::string> files = {e2e::BinaryBytes(512), e2e::BinaryBytes(70000)};
    std::vector<Upload> uploads = {
        {dir.Write("a.bin", files[0]), "512", "3", 0},
        {dir.Write("b.bin", files[1]), " 80000x", "+0012", 0},
    };
    e2e::DcSim dc({"--sessions", "2"});
    ASSERT_NE(dc.port(), 0) << dc.Stop();
    const std::string record = dir.path() + "/connects";
    RunResult r = RunHost(uploads, {{"LUMBRA_SIM_RECORD", e2e::WindowsPath(record)}}, dc.port());
    const std::string &log = dc.Stop();
    SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);

    EXPECT_EQ(r.exitCode, 0) << "every check of the host passed";
    EXPECT_TRUE(LinesWith(r.out, "tarvex_host: FAIL").empty());
    EXPECT_EQ(LinesWith(r.out, "PASS kyVerifySAMDC is cdecl: the callee removed 0 bytes").size(),
              1u);
    EXPECT_EQ(LinesWith(r.out, "PASS kyUploadData is stdcall: the callee removed 12 bytes").size(),
              2u);

    const char *rs[] = {"3", "12"}, *sz[] = {"512", "80000"};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("upload " + std::to_string(k));
        std::string session = "session " + std::to_string(k + 1) + ": ";
        EXPECT_EQ(LinesWith(log, session + "header: hp=HP00000001 sd=SD0000000001 dt=" +
                                     std::string(e2e::kClock) + " rs=" + rs[k] + " sz=" + sz[k] +
                                     " signature OK")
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
        for (const std::string &l : LinesWith(part, "pTagVal[")) {
            trace += l + "\n";
        }
        EXPECT_EQ(trace, e2e::FileReplyTrace(rs[k], std::to_string(files[k].size())));
        // Byte for byte as msvcrt's text mode has always written them: each
        // line whole, ending in one CR LF.
        for (const std::string &l : LinesWith(part, "pTagVal[")) {
            size_t at = part.find(l + "\r\n");
            EXPECT_TRUE(at != std::string::npos && (at == 0 || part[at - 1] == '\n')) << l;
        }

        std::string summary =
            support::big5::Summary("2024-02-29 23:59:58", rs[k], std::to_string(files[k].size()),
                                   e2e::FormatStamp(e2e::ReceiveTime(reply)));
        std::vector<std::string> boxes = LinesWith(part, "box: ");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], BoxLine(support::big5::kUploadDoneCaption, summary));
        EXPECT_NE(boxes[0].find("caption=b8 ea ae c6 b6 c7 b0 65 a6 a8 a5 5c "), std::string::npos);
        EXPECT_EQ(e2e::ValueAfter(part, "result="), "0");
        EXPECT_EQ(e2e::ValueAfter(part, "counters: "),
                  "connects=+1 disconnects=+1 verifies=+0 boxes=+1");
    }

    // The built-in address and port texts, in that order, at each connect.
    std::ifstream connects(record);
    std::stringstream given;
    given << connects.rdbuf();
    EXPECT_EQ(given.str(), kGivenToConnect + kGivenToConnect);

    // The stdcall arguments crossed into Reader.dll as Tarvex passed them.
    EXPECT_EQ(LinesWith(r.err, "reader: ordinal 1 (0, 2, 56, 0, 0, len=10, 0) -> 0x00").size(), 2u);
    EXPECT_EQ(LinesWith(r.err, "reader: ordinal 2 (0, 2, 0, 0, 0, len=12, 0) -> 0x00").size(), 2u);
    EXPECT_EQ(LinesWith(r.err, "reader: ordinal 12 (0) -> 0x00").size(), 2u);
    EXPECT_EQ(LinesWith(r.err, "reader: ordinal 18 (0, len=128) -> 0x00").size(), 2u);
}

// The failures of the upload table that are run through the DLL as well:
// one of each kind (link, reader, data centre, file exchange).
TEST_F(UploadWine, FailuresEndWithTheirCode) {
    e2e::ScratchDir dir;
    for (const support::UploadFailure &c :
         support::Rows(support::FailuresReaching(support::kWine))) {
        SCOPED_TRACE(c.name);
        e2e::OneSession dc = e2e::StartForOneSession(c);
        ASSERT_TRUE(dc.Ready()) << dc.Stop();
        const std::string path = support::PrepareDataFile(c.file, dir.path());
        RunResult r = RunHost({{path, c.size, "1", c.code}}, support::EnvOf(c), dc.port);
        std::string log = dc.Stop();
        SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);

        const bool shown = c.box != support::Box::kNone;
        EXPECT_EQ(r.exitCode, 0) << "every check of the host passed";
        EXPECT_EQ(e2e::ValueAfter(r.out, "result="), std::to_string(c.code));
        EXPECT_EQ(e2e::ValueAfter(r.out, "counters: "),
                  std::string("connects=+1 disconnects=+") + (c.linked ? "1" : "0") +
                      " verifies=+0 boxes=+" + (shown ? "1" : "0"));
        std::vector<std::string> boxes = LinesWith(r.out, "box: ");
        if (!shown) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0],
                      BoxLine(support::TextsOf(c.box).caption, support::TextsOf(c.box).text));
        }
        EXPECT_TRUE(LinesWith(r.out, "pTagVal[").empty());
        if (*c.dcLog != '\0') {
            EXPECT_EQ(LinesWith(log, c.dcLog).size(), 1u);
        }
        if (dc.Present()) {
            EXPECT_TRUE(LinesWith(log, "file:").empty());
        }
    }
}

// Winsock's connect has no time-out of its own: the stand-in bounds it, so a
// connect that is neither answered nor refused gives 4000 after
// LUMBRA_SIM_TIMEOUT_MS. Before, it waited out the retries (134 s).
TEST_F(UploadWine, ConnectNobodyAnswersEndsAtTheTimeOut) {
    e2e::FullBacklog silent;
    ASSERT_NE(silent.port(), 0) << "no connect to a full accept queue stayed pending";
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = RunHost({{"/dev/null", "0", "0", 4000}},
                                {{"LUMBRA_SIM_TIMEOUT_MS", "1500"}}, silent.port());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(e2e::ValueAfter(r.out, "result="), "4000");
    EXPECT_LT(seconds, 60.0) << "the connect outlived LUMBRA_SIM_TIMEOUT_MS";
}

}  // namespace
