// The native libTarvex.so from end to end: upload_host against dc-sim and
// the stand-ins, on 127.0.0.1.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "include/tarvex.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/full_backlog.h"
#include "tests/support/upload_failures.h"
#include "tests/support/table_rows.h"

namespace {

using e2e::Env;
using e2e::LinesWith;
using e2e::RunResult;
namespace support = ky::support;

Env BaseEnv(int port) { return e2e::StandInEnv(port, {{"READER_SIM_TRACE", "1"}}); }

RunResult Upload(const std::string &file, const std::string &size, const std::string &count,
                 const Env &env) {
    return e2e::Run({KY_UPLOAD_HOST, file, size, count}, env);
}

// Lines of the native box: "[caption] text", one per line of the text.
std::vector<std::string> BoxLines(const std::string &out) {
    std::vector<std::string> lines;
    for (const std::string &l : LinesWith(out, "[")) {
        if (l[0] == '[') {
            lines.push_back(l);
        }
    }
    return lines;
}

std::string TraceOf(const std::string &out) {
    std::string trace;
    for (const std::string &l : LinesWith(out, "pTagVal[")) {
        trace += l + "\n";
    }
    return trace;
}

struct SuccessCase {
    const char *name;
    std::string file;
    std::string size, count;  // as the host passes them
    std::string sz, rs;       // what the signed header must carry
};

TEST(UploadNative, SuccessfulUploads) {
    SuccessCase cases[] = {
        {"512 bytes, 3 records", e2e::BinaryBytes(512), "512", "3", "512", "3"},
        // The header carries the caller's normalised texts, the file goes as it is.
        {"texts normalised, file shorter than its size", e2e::BinaryBytes(512), " 600abc", "+007",
         "600", "7"},
        {"empty file", "", "0", "0", "0", "0"},
        {"several megabytes", e2e::BinaryBytes((5 << 20) + 3), "5242883", "41", "5242883", "41"},
    };
    for (const SuccessCase &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        e2e::ScratchDir dir;
        std::string path = dir.Write("data.bin", c.file);
        e2e::DcSim dc({"--once", "--expect-file", path});
        ASSERT_NE(dc.port(), 0) << dc.Stop();
        const std::string record = dir.path() + "/connects";
        Env env = BaseEnv(dc.port());
        env.push_back({"LUMBRA_SIM_RECORD", record});
        RunResult r = Upload(path, c.size, c.count, env);
        const std::string &log = dc.Stop();
        SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);

        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(e2e::ValueAfter(r.out, "result="), "0");

        // dc-sim verified the module's signature over exactly these fields
        // and received the file byte for byte.
        EXPECT_EQ(
            LinesWith(log, "header: hp=HP00000001 sd=SD0000000001 dt=" + std::string(e2e::kClock) +
                               " rs=" + c.rs + " sz=" + c.sz + " signature OK")
                .size(),
            1u);
        EXPECT_EQ(LinesWith(log, "file: " + std::to_string(c.file.size()) + " bytes sha256=" +
                                     e2e::Sha256Hex(c.file) + ", identical to " + path)
                      .size(),
                  1u);

        // Two trace lines per pair of the reply, then the summary box.
        std::string reply = e2e::ValueAfter(log, "dc-sim: session 1: reply: ");
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(TraceOf(r.out), e2e::FileReplyTrace(c.rs, std::to_string(c.file.size())));
        std::string caption = "[資料傳送成功] ";
        std::vector<std::string> expectedBox = {
            caption + "上傳時間:2024-02-29 23:59:58",
            caption + "上傳筆數:" + c.rs + "筆",
            caption + "檔案大小:" + std::to_string(c.file.size()) + " Bytes",
            caption + "接收時間:" + e2e::FormatStamp(e2e::ReceiveTime(reply)),
        };
        EXPECT_EQ(BoxLines(r.out), expectedBox);
        size_t lastTrace = r.out.rfind("pTagVal["), firstBox = r.out.find(caption),
               result = r.out.find("result=");
        EXPECT_TRUE(lastTrace < firstBox && firstBox < result)
            << "trace, then the box, then the return";

        // What crossed into the reader, and the link opened and closed once.
        EXPECT_EQ(LinesWith(r.err, "reader: ordinal").size(), 4u);
        EXPECT_EQ(LinesWith(r.err, "reader: ordinal 1 (0, 2, 56, 0, 0, len=10, 0) -> 0x00").size(),
                  1u);
        EXPECT_EQ(LinesWith(r.err, "reader: ordinal 2 (0, 2, 0, 0, 0, len=12, 0) -> 0x00").size(),
                  1u);
        EXPECT_EQ(LinesWith(r.err, "reader: ordinal 18 (0, len=128) -> 0x00").size(), 1u);
        EXPECT_EQ(LinesWith(r.err, "linked to 127.0.0.1:" + std::to_string(dc.port())).size(), 1u);
        // The built-in address and port texts, in that order.
        std::ifstream connects(record);
        std::stringstream given;
        given << connects.rdbuf();
        EXPECT_EQ(given.str(), "address=\"127.0.0.1\" port=\"10200\"\n");
        EXPECT_EQ(LinesWith(r.err, "kyDisconnectDC: link closed").size(), 1u);
    }
}

// A public key that is not the reader's: the signature must not verify.
std::string OtherPublicKey(const e2e::ScratchDir &dir) {
    EVP_PKEY *key = EVP_RSA_gen(1024);
    std::string path = dir.path() + "/other.pub.pem";
    FILE *f = std::fopen(path.c_str(), "w");
    if (f && key) {
        PEM_write_PUBKEY(f, key);
    }
    if (f) {
        std::fclose(f);
    }
    EVP_PKEY_free(key);
    return path;
}

// Every failure of the upload table that the stand-ins and dc-sim make.
TEST(UploadNative, FailuresEndWithTheirCode) {
    e2e::ScratchDir dir;
    for (const support::UploadFailure &c :
         support::Rows(support::FailuresReaching(support::kStandIns))) {
        SCOPED_TRACE(c.name);
        e2e::OneSession dc = e2e::StartForOneSession(c);
        ASSERT_TRUE(dc.Ready()) << dc.Stop();
        Env env = BaseEnv(dc.port);
        const Env failure = support::EnvOf(c);
        env.insert(env.end(), failure.begin(), failure.end());
        RunResult r = Upload(support::PrepareDataFile(c.file, dir.path()), c.size, "1", env);
        std::string log = dc.Stop();
        SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);

        // The host exits 0 once the call returned; under the sanitizers a leak
        // on the failure path turns that into a nonzero status.
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(e2e::ValueAfter(r.out, "result="), std::to_string(c.code));
        std::string box;
        for (const std::string &l : BoxLines(r.out)) {
            box += l;
        }
        const support::BoxTexts &texts = support::TextsOf(c.box);
        EXPECT_EQ(box, c.box == support::Box::kNone
                           ? ""
                           : "[" + std::string(texts.captionUtf8) + "] " + texts.textUtf8);
        EXPECT_TRUE(LinesWith(r.out, "pTagVal[").empty()) << "no reply is parsed on a failure";
        if (*c.dcLog != '\0') {
            EXPECT_EQ(LinesWith(log, c.dcLog).size(), 1u);
        }
        if (dc.Present()) {
            EXPECT_TRUE(LinesWith(log, "file:").empty()) << "no file reached the data centre";
            // Ended by itself after its one session, or cleanly by SIGTERM.
            EXPECT_NE(log.find("[dc-sim exit 0]"), std::string::npos);
        }
        EXPECT_EQ(LinesWith(r.err, "kyDisconnectDC: link closed").size(), c.linked ? 1u : 0u);
    }
}

// The data centre checks the signature over the header's fields with the
// reader's public key; one made with another key is refused.
TEST(UploadNative, SignatureMadeWithAnotherKeyIsRefused) {
    e2e::ScratchDir dir;
    e2e::DcSim dc({"--once", "--pubkey", OtherPublicKey(dir)});
    ASSERT_NE(dc.port(), 0) << dc.Stop();
    RunResult r =
        Upload(dir.Write("data.bin", e2e::BinaryBytes(64)), "64", "1", BaseEnv(dc.port()));
    const std::string &log = dc.Stop();
    SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);

    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(e2e::ValueAfter(r.out, "result="), std::to_string(UPLOAD_ERR_NOT_ACCEPTED));
    EXPECT_EQ(LinesWith(log, "signature BAD").size(), 1u);
    EXPECT_TRUE(LinesWith(log, "file:").empty()) << "no file reached the data centre";
    EXPECT_TRUE(BoxLines(r.out).empty());
    EXPECT_EQ(LinesWith(r.err, "kyDisconnectDC: link closed").size(), 1u);
}

// A connect that is neither answered nor refused ends at the stand-in's
// time-out with 4000, not after the kernel's two minutes of retries.
TEST(UploadNative, ConnectNobodyAnswersEndsAtTheTimeOut) {
    e2e::FullBacklog silent;
    ASSERT_NE(silent.port(), 0) << "no connect to a full accept queue stayed pending";
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = Upload("/dev/null", "0", "0",
                               e2e::StandInEnv(silent.port(), {{"LUMBRA_SIM_TIMEOUT_MS", "1500"}}));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err);
    EXPECT_EQ(e2e::ValueAfter(r.out, "result="), "4000");
    EXPECT_GE(seconds, 1.5);
    EXPECT_LT(seconds, 30.0) << "the connect outlived LUMBRA_SIM_TIMEOUT_MS";
}

}  // namespace
