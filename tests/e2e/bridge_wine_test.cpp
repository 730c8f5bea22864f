// Tarvex64.dll and Morbel64.dll from end to end in the 64-bit Wine prefix:
// bridge_host64.exe (a 64-bit host) against dc-sim, each call made by the
// 32-bit DLLs inside kybridge32.exe. Every result must be the 32-bit call's;
// the bridge's own failures have codes of their own, and never hang.
//
// Each test lays out an install of its own: the 64-bit DLLs and the host in
// one folder with kybridge32.exe (the recording build, which prints each
// box on the host's output, or a failing fake), and the 32-bit DLLs beside
// it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/big5_expected.h"
#include "tests/support/upload_failures.h"
#include "tests/support/table_rows.h"

namespace {

namespace fs = std::filesystem;
namespace support = ky::support;
using e2e::Env;
using e2e::LinesWith;
using e2e::RunResult;

// The Windows programs a call takes, as the tests install them.
enum class Surrogate { kRecording, kReal, kFake, kNone };

const char *const kDlls32[] = {"Tarvex.dll", "Morbel.dll", "Lumbra.dll", "Reader.dll", "SHA.dll"};
const char *const kFiles64[] = {"Tarvex64.dll", "Morbel64.dll", "bridge_host64.exe"};

std::string Win64Bin() {
    const char *bin = std::getenv("KY_WIN64_BIN");
    return bin ? bin : "";
}

void Copy(const std::string &from, const std::string &to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Lays out an install in folder; with32 false leaves the 32-bit DLLs out.
void Install(const std::string &folder, Surrogate surrogate, bool with32 = true) {
    fs::create_directories(folder);
    for (const char *f : kFiles64) {
        Copy(Win64Bin() + "/" + f, folder + "/" + f);
    }
    if (with32) {
        for (const char *f : kDlls32) {
            Copy(e2e::Win32Bin() + "/" + f, folder + "/" + f);
        }
    }
    const char *program = surrogate == Surrogate::kRecording ? "kybridge32_recording.exe"
                          : surrogate == Surrogate::kReal    ? "kybridge32.exe"
                          : surrogate == Surrogate::kFake    ? "kybridge32_fake.exe"
                                                             : nullptr;
    if (program != nullptr) {
        Copy(e2e::Win32Bin() + "/" + program, folder + "/kybridge32.exe");
    }
}

// bridge_host64.exe of folder under Wine, from the current folder cwd.
RunResult RunHost(const std::string &folder, const std::vector<std::string> &args, const Env &env,
                  const std::string &cwd = "/") {
    std::vector<std::string> argv = {"/usr/bin/env", "-C", cwd, "wine",
                                     folder + "/bridge_host64.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::Run(argv, env, 180);
}

std::string BoxLine(const support::BoxTexts &t) {
    return "box: owner=00000000 flags=0x0 caption=" + e2e::HexSpaced(t.caption) +
           " text=" + e2e::HexSpaced(t.text);
}

class BridgeWine : public e2e::WineTest {
protected:
    void SetUp() override {
        e2e::WineTest::SetUp();
        ASSERT_FALSE(Win64Bin().empty()) << "KY_WIN64_BIN names the x86-64 cross build's bin/";
    }
};

// A delivered upload: dc-sim checks the signature and the file's bytes, and
// the trace and the summary box reach the 64-bit host's output.
TEST_F(BridgeWine, UploadDeliveredWithTraceAndSummary) {
    e2e::ScratchDir dir;
    Install(dir.path() + "/kit", Surrogate::kRecording);
    const std::string bytes = e2e::BinaryBytes(70000);
    const std::string file = dir.Write("data.bin", bytes);
    e2e::DcSim dc({"--once", "--expect-file", file});
    ASSERT_NE(dc.port(), 0) << dc.Stop();
    const RunResult r =
        RunHost(dir.path() + "/kit", {"upload", e2e::WindowsPath(file), " 80000x", "+0012", "0"},
                e2e::StandInEnv(dc.port()));
    const std::string &log = dc.Stop();
    SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);

    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(e2e::ValueAfter(r.out, "result="), "0");
    EXPECT_EQ(LinesWith(log, "header: hp=HP00000001 sd=SD0000000001 dt=" +
                                 std::string(e2e::kClock) + " rs=12 sz=80000 signature OK")
                  .size(),
              1u);
    EXPECT_EQ(
        LinesWith(log, "file: 70000 bytes sha256=" + e2e::Sha256Hex(bytes) + ", identical to ")
            .size(),
        1u);
    const std::string reply = e2e::ValueAfter(log, "dc-sim: session 1: reply: ");
    ASSERT_FALSE(reply.empty());
    std::string trace;
    for (const std::string &l : LinesWith(r.out, "pTagVal[")) {
        trace += l + "\n";
    }
    EXPECT_EQ(trace, e2e::FileReplyTrace("12", "70000"));
    // The trace comes before the summary box, and both between the host's
    // own lines, as with the 32-bit DLL.
    const std::string summary = support::big5::Summary("2024-02-29 23:59:58", "12", "70000",
                                                       e2e::FormatStamp(e2e::ReceiveTime(reply)));
    const std::vector<std::string> boxes = LinesWith(r.out, "box: ");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "box: owner=00000000 flags=0x0 caption=" +
                            e2e::HexSpaced(support::big5::kUploadDoneCaption) +
                            " text=" + e2e::HexSpaced(summary));
    const size_t call = r.out.find("upload: kyUploadData("), tag = r.out.find("pTagVal[0].id="),
                 box = r.out.find("box: "), result = r.out.find("result=");
    EXPECT_TRUE(call < tag && tag < box && box < result)
        << call << " " << tag << " " << box << " " << result;
}

// Every failure of the upload table that the 32-bit DLL is tested with
// under Wine comes back through the bridge with its own code and box.
TEST_F(BridgeWine, FailuresKeepTheirCodes) {
    e2e::ScratchDir dir;
    Install(dir.path() + "/kit", Surrogate::kRecording);
    for (const support::UploadFailure &c :
         support::Rows(support::FailuresReaching(support::kWine))) {
        SCOPED_TRACE(c.name);
        e2e::OneSession dc = e2e::StartForOneSession(c);
        ASSERT_TRUE(dc.Ready()) << dc.Stop();
        const std::string path = support::PrepareDataFile(c.file, dir.path());
        Env env = e2e::StandInEnv(dc.port);
        for (const auto &kv : support::EnvOf(c)) {
            env.push_back(kv);
        }
        const RunResult r = RunHost(dir.path() + "/kit",
                                    {"upload", path.empty() ? "" : e2e::WindowsPath(path), c.size,
                                     "1", std::to_string(c.code)},
                                    env);
        const std::string log = dc.Stop();
        SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);

        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(e2e::ValueAfter(r.out, "result="), std::to_string(c.code));
        const std::vector<std::string> boxes = LinesWith(r.out, "box: ");
        if (c.box == support::Box::kNone) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], BoxLine(support::TextsOf(c.box)));
        }
        EXPECT_TRUE(LinesWith(r.out, "pTagVal[").empty());
        if (*c.dcLog != '\0') {
            EXPECT_EQ(LinesWith(log, c.dcLog).size(), 1u);
        }
    }
}

// The path goes to Tarvex.dll in its ANSI bytes: in code page 950, Big5
// trail bytes of 0x5C (a backslash) included.
TEST_F(BridgeWine, Big5PathArrivesByteForByte) {
    // Without a zh_TW locale Wine's ANSI code page is not Big5.
    std::string why;
    const e2e::Env locale = e2e::TraditionalChineseLocale(KY_BRIDGE_SCRATCH, &why);
    ASSERT_FALSE(locale.empty()) << why;
    // "資料傳送成功" and "功能": both end in a 0x5C trail byte.
    const std::string utf8Dir = "\xE5\x8A\x9F\xE8\x83\xBD";
    const std::string big5Dir = "\xA5\x5C\xAF\xE0";
    const std::string utf8Name =
        "\xE8\xB3\x87\xE6\x96\x99\xE5\x82\xB3\xE9\x80\x81\xE6\x88\x90\xE5\x8A\x9F";
    const std::string big5Name = "\xB8\xEA\xAE\xC6\xB6\xC7\xB0\x65\xA6\xA8\xA5\x5C";
    e2e::ScratchDir dir;
    Install(dir.path() + "/kit", Surrogate::kRecording);
    mkdir((dir.path() + "/" + utf8Dir).c_str(), 0755);
    const std::string bytes = e2e::BinaryBytes(300);
    const std::string file = dir.Write(utf8Dir + "/" + utf8Name + ".bin", bytes);
    const std::string windowsPath =
        e2e::WindowsPath(dir.path()) + "\\" + big5Dir + "\\" + big5Name + ".bin";

    e2e::DcSim dc({"--once", "--expect-file", file});
    ASSERT_NE(dc.port(), 0) << dc.Stop();
    // Wine hands the host its UTF-8 argument in the ANSI code page, Big5.
    const RunResult r =
        RunHost(dir.path() + "/kit", {"upload", e2e::WindowsPath(file), "300", "1", "0"},
                e2e::StandInEnv(dc.port(), locale));
    const std::string &log = dc.Stop();
    SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);

    EXPECT_NE(r.out.find("kyUploadData(\"" + windowsPath + "\""), std::string::npos);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(e2e::ValueAfter(r.out, "result="), "0");
    EXPECT_EQ(LinesWith(log, "file: 300 bytes sha256=" + e2e::Sha256Hex(bytes) + ", identical to ")
                  .size(),
              1u);
}

// The surrogate's own failures: each gives the bridge's code for it, at
// once, for an upload and for a probe alike.
TEST_F(BridgeWine, SurrogateFailuresHaveCodesOfTheirOwn) {
    struct Case {
        const char *name;
        Surrogate surrogate;
        const char *fake;  // KY_FAKE_SURROGATE
        bool with32;
        const char *upload, *probe;
    } cases[] = {
        {"no surrogate beside the DLL", Surrogate::kNone, "", true, "6019", "0xFB"},
        {"no 32-bit DLLs beside the surrogate", Surrogate::kReal, "", false, "6019", "0xFB"},
        {"ends without reading or answering", Surrogate::kFake, "silent", true, "6020", "0xFC"},
        {"killed during the call", Surrogate::kFake, "killed", true, "6020", "0xFC"},
        {"answers something else", Surrogate::kFake, "garbage", true, "6020", "0xFC"},
    };
    e2e::ScratchDir dir;
    const std::string file = dir.Write("data.bin", "12345");
    int n = 0;
    for (const Case &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        const std::string kit = dir.path() + "/kit" + std::to_string(n++);
        Install(kit, c.surrogate, c.with32);
        // No data centre listens: the calls would fail anyway if made.
        const Env env = e2e::StandInEnv(e2e::DeadPort(), {{"KY_FAKE_SURROGATE", c.fake}});
        const RunResult up =
            RunHost(kit, {"upload", e2e::WindowsPath(file), "5", "1", c.upload}, env);
        EXPECT_EQ(up.exitCode, 0) << up.out << up.err;
        EXPECT_TRUE(LinesWith(up.out, "box: ").empty()) << up.out;
        const RunResult probe = RunHost(kit, {"probe", "14", c.probe}, env);
        EXPECT_EQ(probe.exitCode, 0) << probe.out << probe.err;
    }
}

// A kybridge32.exe in the current folder or on the PATH, but not beside the
// DLL, is never started.
TEST_F(BridgeWine, SurrogateOnlyFromTheDllsOwnFolder) {
    e2e::ScratchDir dir;
    const std::string kit = dir.path() + "/kit", cwd = dir.path() + "/cwd",
                      path = dir.path() + "/path";
    Install(kit, Surrogate::kNone);
    for (const std::string &folder : support::Rows({cwd, path})) {
        fs::create_directories(folder);
        Copy(e2e::Win32Bin() + "/kybridge32_fake.exe", folder + "/kybridge32.exe");
    }
    const std::string marker = dir.path() + "/started";
    const Env env =
        e2e::StandInEnv(e2e::DeadPort(), {{"KY_FAKE_SURROGATE", "marker"},
                                          {"KY_FAKE_SURROGATE_MARKER", e2e::WindowsPath(marker)},
                                          {"WINEPATH", e2e::WindowsPath(path)}});
    const RunResult up = RunHost(kit, {"upload", "data.bin", "5", "1", "6019"}, env, cwd);
    EXPECT_EQ(up.exitCode, 0) << up.out << up.err;
    const RunResult probe = RunHost(kit, {"probe", "14", "0xFB"}, env, cwd);
    EXPECT_EQ(probe.exitCode, 0) << probe.out << probe.err;
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0) << "a kybridge32.exe outside the DLL's folder ran";

    // The same fake beside the DLL is started: the marker test can see one.
    Copy(e2e::Win32Bin() + "/kybridge32_fake.exe", kit + "/kybridge32.exe");
    const RunResult beside = RunHost(kit, {"probe", "14", "0xFC"}, env, cwd);
    EXPECT_EQ(beside.exitCode, 0) << beside.out << beside.err;
    EXPECT_EQ(stat(marker.c_str(), &st), 0) << "the fake beside the DLL did not run";
}

// fnMorbel(NULL) answers 0xFF without starting anything.
TEST_F(BridgeWine, NullPortStartsNothing) {
    e2e::ScratchDir dir;
    const std::string kit = dir.path() + "/kit", marker = dir.path() + "/started";
    Install(kit, Surrogate::kFake);
    const RunResult r = RunHost(
        kit, {"abi"},
        {{"KY_FAKE_SURROGATE", "marker"}, {"KY_FAKE_SURROGATE_MARKER", e2e::WindowsPath(marker)}});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0) << "fnMorbel(NULL) started the surrogate";
}

// Two uploads at once from two threads, to two data centres: each call has
// a surrogate of its own, and each data centre gets its upload whole.
TEST_F(BridgeWine, ConcurrentUploadsToTwoDataCentres) {
    e2e::ScratchDir dir;
    Install(dir.path() + "/kit", Surrogate::kRecording);
    const std::string bytes = e2e::BinaryBytes(200000);
    const std::string file = dir.Write("data.bin", bytes);
    e2e::DcSim a({"--once", "--expect-file", file}), b({"--once", "--expect-file", file});
    ASSERT_NE(a.port(), 0) << a.Stop();
    ASSERT_NE(b.port(), 0) << b.Stop();
    const RunResult r = RunHost(dir.path() + "/kit",
                                {"concurrent", e2e::WindowsPath(file), "200000", "7",
                                 std::to_string(a.port()), std::to_string(b.port())},
                                e2e::StandInEnv(0));
    const std::string logA = a.Stop(), logB = b.Stop();
    SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim A:\n" + logA +
                 "dc-sim B:\n" + logB);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(LinesWith(r.out, "box: ").size(), 2u);
    for (const std::string *log : {&logA, &logB}) {
        EXPECT_EQ(LinesWith(*log, " rs=7 sz=200000 signature OK").size(), 1u);
        EXPECT_EQ(LinesWith(*log, "file: 200000 bytes sha256=" + e2e::Sha256Hex(bytes)).size(), 1u);
    }
}

}  // namespace
