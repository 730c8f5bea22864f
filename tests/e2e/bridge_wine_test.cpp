// Tarvex64.dll and Morbel64.dll from end to end in the 64-bit Wine prefix:
// bridge_host64.exe (a 64-bit host) against dc-sim, each call made by the
// 32-bit DLLs inside kybridge32.exe. Every result must be the 32-bit call's;
// the bridge's own failures have codes of their own, and never hang.
//
// Each test lays out an install of its own: the 64-bit DLLs and the hosts
// in one folder with kybridge32.exe (the recording build, which prints each
// box on the host's output, or a failing fake), and the 32-bit DLLs beside
// it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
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

// The Windows programs a call takes, as the tests install them: the
// surrogate's recording build, the real one, the failing fake, the fake
// built as a 64-bit program, none; kCrash is the real one beside a
// Tarvex.dll and a Morbel.dll whose calls crash.
enum class Surrogate { kRecording, kReal, kFake, kFake64, kCrash, kNone };

const char *const kDlls32[] = {"Tarvex.dll", "Morbel.dll", "Lumbra.dll", "Reader.dll", "SHA.dll"};
const char *const kFiles64[] = {"Tarvex64.dll", "Morbel64.dll", "bridge_host64.exe",
                                "bridge_gui_host64.exe"};

void Copy(const std::string &from, const std::string &to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Lays out an install in folder; with32 false leaves the 32-bit DLLs out.
void Install(const std::string &folder, Surrogate surrogate, bool with32 = true) {
    fs::create_directories(folder);
    for (const char *f : kFiles64) {
        Copy(e2e::Win64Bin() + "/" + f, folder + "/" + f);
    }
    if (with32) {
        for (const char *f : kDlls32) {
            Copy(e2e::Win32Bin() + "/" + f, folder + "/" + f);
        }
    }
    const char *program = surrogate == Surrogate::kRecording ? "kybridge32_recording.exe"
                          : surrogate == Surrogate::kReal || surrogate == Surrogate::kCrash
                              ? "kybridge32.exe"
                          : surrogate == Surrogate::kFake ? "kybridge32_fake.exe"
                                                          : nullptr;
    if (program != nullptr) {
        Copy(e2e::Win32Bin() + "/" + program, folder + "/kybridge32.exe");
    }
    if (surrogate == Surrogate::kFake64) {
        Copy(e2e::Win64Bin() + "/kybridge32_fake64.exe", folder + "/kybridge32.exe");
    }
    if (surrogate == Surrogate::kCrash) {
        for (const char *dll : {"Tarvex.dll", "Morbel.dll"}) {
            Copy(e2e::Win32Bin() + "/bridge_crash.dll", folder + "/" + dll);
        }
    }
}

// Whether a file is there.
bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The host program of folder under Wine, from the current folder cwd.
RunResult RunProgram(const std::string &folder, const std::string &program,
                     const std::vector<std::string> &args, const Env &env,
                     const std::string &cwd = "/") {
    std::vector<std::string> argv = {"/usr/bin/env", "-C", cwd, "wine", folder + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::Run(argv, env, 180);
}

RunResult RunHost(const std::string &folder, const std::vector<std::string> &args, const Env &env,
                  const std::string &cwd = "/") {
    return RunProgram(folder, "bridge_host64.exe", args, env, cwd);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The Unix processes of Windows programs whose command line starts with
// command and whose environment holds entry ("NAME=value"): a test's own,
// among those of every test running in the prefix.
std::vector<pid_t> WineProcesses(const std::string &command, const std::string &entry) {
    const std::string nul(1, '\0');
    std::vector<pid_t> found;
    for (const fs::directory_entry &e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string cmdline = ReadFile(e.path() / "cmdline");
        const std::string environ = nul + ReadFile(e.path() / "environ");
        if (cmdline.compare(0, command.size(), command) == 0 &&
            environ.find(nul + entry + nul) != std::string::npos) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// Waits up to seconds for one of needles in what dc-sim has logged; the
// first line that holds one, or "" at the deadline.
std::string AwaitLog(const e2e::DcSim &dc, const std::vector<std::string> &needles, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const std::string log = dc.LogSoFar();
        for (const std::string &needle : needles) {
            const std::vector<std::string> lines = LinesWith(log, needle);
            if (!lines.empty()) {
                return lines[0];
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return "";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string BoxLine(const support::BoxTexts &t) {
    return "box: owner=00000000 flags=0x0 caption=" + e2e::HexSpaced(t.caption) +
           " text=" + e2e::HexSpaced(t.text);
}

using BridgeWine = e2e::Wine64Test;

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
    // Should a DLL crash in the surrogate, Windows Error Reporting would show
    // nothing: WER_FAULT_REPORTING_NO_UI (Wine keeps no flags, so the
    // recording build notes what the surrogate hands WerSetFlags).
    EXPECT_EQ(LinesWith(r.out, "surrogate: "),
              std::vector<std::string>{"surrogate: WerSetFlags(0x20)"});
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
        // It blocks on the full pipe until it is ended.
        {"writes more than an answer", Surrogate::kFake, "flood", true, "6020", "0xFC"},
        // An upload's result is any 32-bit number; a probe's is one byte.
        {"answers a result wider than a byte", Surrogate::kFake, "wide", true, "256", "0xFC"},
        // Refused before it runs: the fake would leave its marker.
        {"is a 64-bit program", Surrogate::kFake64, "marker", true, "6019", "0xFB"},
        // The crash ends it at once: no debugger, no dialog waiting.
        {"the DLL crashes inside it", Surrogate::kCrash, "", true, "6020", "0xFC"},
    };
    e2e::ScratchDir dir;
    const std::string file = dir.Write("data.bin", "12345");
    int n = 0;
    for (const Case &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        const std::string kit = dir.path() + "/kit" + std::to_string(n++);
        const std::string marker = kit + "/started";
        Install(kit, c.surrogate, c.with32);
        // No data centre listens: the calls would fail anyway if made.
        const Env env = e2e::StandInEnv(e2e::DeadPort(),
                                        {{"KY_FAKE_SURROGATE", c.fake},
                                         {"KY_FAKE_SURROGATE_MARKER", e2e::WindowsPath(marker)}});
        const RunResult up =
            RunHost(kit, {"upload", e2e::WindowsPath(file), "5", "1", c.upload}, env);
        EXPECT_EQ(up.exitCode, 0) << up.out << up.err;
        EXPECT_TRUE(LinesWith(up.out, "box: ").empty()) << up.out;
        const RunResult probe = RunHost(kit, {"probe", "14", c.probe}, env);
        EXPECT_EQ(probe.exitCode, 0) << probe.out << probe.err;
        EXPECT_FALSE(Exists(marker)) << "the surrogate ran";
        if (c.surrogate == Surrogate::kCrash) {
            // Both crashed, with the crash dialog turned off, and Wine's
            // debugger (which ignores the error mode) was never started.
            for (const RunResult *r : {&up, &probe}) {
                const std::vector<std::string> crashes = LinesWith(r->out, "crash: ");
                ASSERT_EQ(crashes.size(), 1u) << r->out;
                const unsigned long mode = std::strtoul(
                    crashes[0].substr(crashes[0].find("error mode ") + 11).c_str(), nullptr, 16);
                EXPECT_NE(mode & 0x2, 0u) << crashes[0] << ": no SEM_NOGPFAULTERRORBOX";
                EXPECT_EQ(r->err.find("starting debugger"), std::string::npos) << r->err;
            }
        }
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
    EXPECT_FALSE(Exists(marker)) << "a kybridge32.exe outside the DLL's folder ran";

    // The same fake beside the DLL is started: the marker test can see one.
    Copy(e2e::Win32Bin() + "/kybridge32_fake.exe", kit + "/kybridge32.exe");
    const RunResult beside = RunHost(kit, {"probe", "14", "0xFC"}, env, cwd);
    EXPECT_EQ(beside.exitCode, 0) << beside.out << beside.err;
    EXPECT_TRUE(Exists(marker)) << "the fake beside the DLL did not run";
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
    EXPECT_FALSE(Exists(marker)) << "fnMorbel(NULL) started the surrogate";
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

// A GUI host calling on its window's thread: while the summary box is up
// (held open by the recording surrogate), the window answers another
// thread's SendMessageTimeout within 100 ms, its posted messages are
// dispatched, and a quit posted meanwhile reaches the host's own loop after
// the call; meanwhile no pipe of the call is inheritable in the host. A
// window whose queue is never empty (its handler posts itself again) still
// gets the call back once the box goes. From a thread with no window the
// call works as before, and no message function runs on that thread (the
// host answers IsGUIThread as Windows does, since Wine says TRUE of every
// thread).
TEST_F(BridgeWine, WindowThreadKeepsAnsweringDuringTheBox) {
    e2e::ScratchDir dir;
    const std::string kit = dir.path() + "/kit";
    Install(kit, Surrogate::kRecording);
    const std::string bytes = e2e::BinaryBytes(1000);
    const std::string file = dir.Write("data.bin", bytes);
    e2e::DcSim dc({"--sessions", "3", "--expect-file", file});
    ASSERT_NE(dc.port(), 0) << dc.Stop();
    const Env env = e2e::StandInEnv(dc.port());
    const RunResult window = RunProgram(kit, "bridge_gui_host64.exe",
                                        {"window", e2e::WindowsPath(file), "1000", "1"}, env);
    const RunResult busy = RunProgram(kit, "bridge_gui_host64.exe",
                                      {"busy", e2e::WindowsPath(file), "1000", "1"}, env);
    const RunResult worker = RunProgram(kit, "bridge_gui_host64.exe",
                                        {"worker", e2e::WindowsPath(file), "1000", "1"}, env);
    const std::string &log = dc.Stop();
    SCOPED_TRACE("window:\n" + window.out + window.err + "busy:\n" + busy.out + busy.err +
                 "worker:\n" + worker.out + worker.err + "dc-sim:\n" + log);
    EXPECT_EQ(window.exitCode, 0);
    EXPECT_EQ(busy.exitCode, 0);
    EXPECT_EQ(worker.exitCode, 0);
    EXPECT_EQ(LinesWith(window.out, "answered in").size(), 3u);
    for (const RunResult *r : {&window, &busy, &worker}) {
        EXPECT_EQ(LinesWith(r->out, "box: owner=").size(), 1u);
    }
    EXPECT_EQ(LinesWith(log, "file: 1000 bytes sha256=" + e2e::Sha256Hex(bytes)).size(), 3u);
}

// A host killed (kill -9) while its upload goes out on a slow line takes
// the surrogate with it: the data centre sees the file cut short, no box
// is shown and no kybridge32.exe of the call is left.
TEST_F(BridgeWine, HostKilledMidUploadLeavesNoUploadRunning) {
    e2e::ScratchDir dir;
    const std::string kit = dir.path() + "/kit";
    Install(kit, Surrogate::kRecording);
    // 8 s at dc-sim's rate; the host is killed half a second in.
    constexpr size_t kBytes = 16u << 20;
    const std::string file = dir.Write("data.bin", e2e::BinaryBytes(kBytes));
    e2e::DcSim dc({"--once", "--file-rate", "2000000"});
    ASSERT_NE(dc.port(), 0) << dc.Stop();
    const Env env = e2e::StandInEnv(dc.port());
    const std::string outPath = dir.path() + "/host.out";
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const pid_t wine = support::Spawn({"/usr/bin/env", "wine", kit + "/bridge_host64.exe", "upload",
                                       e2e::WindowsPath(file), std::to_string(kBytes), "1", "0"},
                                      env, out, out);
    close(out);
    const std::string port = "LUMBRA_SIM_PORT=" + std::to_string(dc.port());
    const std::string sending = AwaitLog(dc, {"header accepted"}, 120);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The host's own process, not the `wine` that started it (which may
    // have handed it on and ended).
    const std::vector<pid_t> hosts =
        WineProcesses(e2e::WindowsPath(kit) + "\\bridge_host64.exe", port);
    const std::vector<pid_t> surrogates = WineProcesses("kybridge32.exe", port);
    for (const pid_t host : hosts) {
        kill(host, SIGKILL);
    }
    const std::string verdict = AwaitLog(dc, {"file cut short", "file: "}, 60);
    int status = 0;
    kill(wine, SIGKILL);
    waitpid(wine, &status, 0);
    // Its end is asynchronous: give it a moment before looking.
    std::vector<pid_t> left;
    for (int i = 0; i < 100 && !(left = WineProcesses("kybridge32.exe", port)).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string hostOut = ReadFile(outPath);
    const std::string &log = dc.Stop();
    SCOPED_TRACE("host output:\n" + hostOut + "dc-sim:\n" + log);
    ASSERT_FALSE(sending.empty()) << "the upload never got as far as the file";
    ASSERT_EQ(hosts.size(), 1u) << "the host's process was not found";
    EXPECT_EQ(surrogates.size(), 1u) << "its surrogate was not found running";
    EXPECT_NE(verdict.find("file cut short"), std::string::npos) << verdict;
    EXPECT_TRUE(left.empty()) << left.size() << " kybridge32.exe of the killed host still run";
    EXPECT_TRUE(LinesWith(hostOut, "box: ").empty());
}

// A kit folder whose kybridge32.exe path reaches MAX_PATH (245 characters:
// 260 with "\\kybridge32.exe") or passes it (300): the host loads the
// 64-bit DLLs from there by full path, and both calls are made.
TEST_F(BridgeWine, LongKitFoldersWork) {
    e2e::ScratchDir dir;
    const std::string host = dir.path() + "/host";
    Install(host, Surrogate::kNone, false);
    const std::string bytes = e2e::BinaryBytes(500);
    const std::string file = dir.Write("data.bin", bytes);
    e2e::DcSim dc({"--sessions", "2", "--expect-file", file});
    ASSERT_NE(dc.port(), 0) << dc.Stop();
    const Env env = e2e::StandInEnv(dc.port());
    for (const size_t length : support::Rows({size_t{245}, size_t{300}})) {
        SCOPED_TRACE(length);
        // Folders of up to 60 characters, to the length in Windows' terms
        // ("Z:" and the Unix path).
        std::string folder = dir.path() + "/long" + std::to_string(length);
        for (size_t needed = length - 2 - folder.size(); needed > 0;) {
            const size_t part = needed > 61 ? 61 : needed;
            folder += part == 1 ? "k" : "/" + std::string(part - 1, 'k');
            needed -= part;
        }
        ASSERT_EQ(e2e::WindowsPath(folder).size(), length);
        Install(folder, Surrogate::kRecording);
        const RunResult up = RunHost(
            host,
            {"--dlls", e2e::WindowsPath(folder), "upload", e2e::WindowsPath(file), "500", "1", "0"},
            env);
        EXPECT_EQ(up.exitCode, 0) << up.out << up.err;
        EXPECT_EQ(LinesWith(up.out, "box: ").size(), 1u) << up.out;
        // Port 17 is no port: Morbel.dll answers 0xFF without opening one,
        // so the 0xFF shows the call was made (0xFB: it was not).
        const RunResult probe =
            RunHost(host, {"--dlls", e2e::WindowsPath(folder), "probe", "17", "0xFF"}, env);
        EXPECT_EQ(probe.exitCode, 0) << probe.out << probe.err;
    }
    const std::string &log = dc.Stop();
    EXPECT_EQ(LinesWith(log, "file: 500 bytes sha256=" + e2e::Sha256Hex(bytes)).size(), 2u) << log;
}

// A host that runs in a job already: from Windows 8 on the surrogate's job
// nests inside it; where the job cannot take it (Windows 7, modelled by a
// refused AssignProcessToJobObject) the call goes on without one. Either way
// the upload is delivered.
TEST_F(BridgeWine, HostInAJobStillUploads) {
    e2e::ScratchDir dir;
    const std::string kit = dir.path() + "/kit";
    Install(kit, Surrogate::kRecording);
    const std::string bytes = e2e::BinaryBytes(500);
    const std::string file = dir.Write("data.bin", bytes);
    e2e::DcSim dc({"--sessions", "2", "--expect-file", file});
    ASSERT_NE(dc.port(), 0) << dc.Stop();
    for (const char *option : support::Rows({"--in-job", "--job-refused"})) {
        SCOPED_TRACE(option);
        const RunResult r =
            RunHost(kit, {option, "upload", e2e::WindowsPath(file), "500", "1", "0"},
                    e2e::StandInEnv(dc.port()));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(LinesWith(r.out, "box: ").size(), 1u) << r.out;
    }
    const std::string &log = dc.Stop();
    EXPECT_EQ(LinesWith(log, "file: 500 bytes sha256=" + e2e::Sha256Hex(bytes)).size(), 2u) << log;
}

}  // namespace
