// libTarvex.so in this process, over the Lumbra, Reader and SHA stand-ins
// and dc-sim, with each outside failure the stand-ins can be told to make.
// After every call the process must hold exactly the descriptors it held
// before (no data file, no socket left open) and the link must be closed
// once; the sanitizer build's leak check covers the heap at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "include/tarvex.h"
#include "sim/lumbra/lumbra_standin.h"
#include "tests/e2e/e2e_support.h"
#include "tests/robust/open_fds.h"

namespace {

struct FaultCase {
    const char *name;
    int32_t code;
    e2e::Env env = {};
    std::vector<std::string> dcOptions = {};
    enum { kFile, kMissing, kDirectory, kTooLong, kNoDataCentre } file = kFile;
    const char *size = "64";
    bool linked = true;  // kyConnectDC opened the link
};

// Sets variables for one call and takes them away again.
class ScopedEnv {
public:
    explicit ScopedEnv(const e2e::Env &env) : env_(env) {
        for (const auto &[k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
    }
    ~ScopedEnv() {
        for (const auto &kv : env_) unsetenv(kv.first.c_str());
    }

private:
    e2e::Env env_;
};

TEST(NativeFaults, EveryFailureOfTheStandInsLeavesNoDescriptorAndClosesTheLink) {
    const FaultCase cases[] = {
        {"success", UPLOAD_OK},
        {"no data centre listening", UPLOAD_ERR_CONNECT, {}, {}, FaultCase::kNoDataCentre, "64", false},
        {"kyConnectDC returns 2", UPLOAD_ERR_CONNECT, {{"LUMBRA_SIM_CONNECT_RESULT", "2"}}, {},
         FaultCase::kNoDataCentre, "64", false},
        {"hp read fails", UPLOAD_ERR_READ_HP, {{"READER_SIM_FAIL", "1"}}},
        {"sd read fails", UPLOAD_ERR_READ_SD, {{"READER_SIM_FAIL", "2"}}},
        {"clock read fails", UPLOAD_ERR_READER_CLOCK, {{"READER_SIM_FAIL", "12"}}},
        {"module refuses to sign", UPLOAD_ERR_SIGN, {{"READER_SIM_FAIL", "18"}}},
        {"header exchange fails", UPLOAD_ERR_NOT_ACCEPTED, {{"LUMBRA_SIM_FAIL_EXCHANGE", "1"}}},
        {"data centre refuses the header", UPLOAD_ERR_NOT_ACCEPTED, {}, {"--refuse"}},
        {"no room for a buffer", UPLOAD_ERR_NO_MEMORY, {}, {}, FaultCase::kFile, "-11"},
        {"data file missing", UPLOAD_ERR_READ_FILE, {}, {}, FaultCase::kMissing},
        {"data file is a directory", UPLOAD_ERR_READ_FILE, {}, {}, FaultCase::kDirectory},
        {"data file too long", UPLOAD_ERR_FILE_TOO_LONG, {}, {}, FaultCase::kTooLong},
        {"file exchange fails", UPLOAD_ERR_SEND_FILE, {{"LUMBRA_SIM_FAIL_EXCHANGE", "2"}}},
    };
    e2e::ScratchDir dir;
    const std::string file = dir.Write("data.bin", e2e::BinaryBytes(64));
    const std::string tooLong = dir.Write("long.bin", e2e::BinaryBytes(75));

    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<e2e::DcSim> dc;
        int port = e2e::DeadPort();
        if (c.file != FaultCase::kNoDataCentre) {
            std::vector<std::string> options = {"--once"};
            options.insert(options.end(), c.dcOptions.begin(), c.dcOptions.end());
            dc = std::make_unique<e2e::DcSim>(options);
            ASSERT_NE(dc->port(), 0) << dc->Stop();
            port = dc->port();
        }
        e2e::Env env = {{"LUMBRA_SIM_PORT", std::to_string(port)},
                        {"LUMBRA_SIM_QUIET", "1"},
                        {"READER_SIM_CLOCK", "20240229235958"}};
        env.insert(env.end(), c.env.begin(), c.env.end());
        std::string path = file;
        if (c.file == FaultCase::kMissing) path = dir.path() + "/missing.bin";
        if (c.file == FaultCase::kDirectory) path = dir.path();
        if (c.file == FaultCase::kTooLong) path = tooLong;

        int32_t connects0 = 0, disconnects0 = 0, connects1 = 0, disconnects1 = 0;
        LumbraStandinCounters(&connects0, &disconnects0, nullptr);
        const auto fdsBefore = robust::OpenFds();
        int32_t code;
        {
            ScopedEnv scoped(env);
            code = kyUploadData(path.c_str(), c.size, "1");
        }
        const std::string leaked = robust::NewFds(fdsBefore, robust::OpenFds());
        LumbraStandinCounters(&connects1, &disconnects1, nullptr);
        const std::string log = dc ? dc->Stop() : "";
        SCOPED_TRACE("dc-sim:\n" + log);

        EXPECT_EQ(code, c.code);
        EXPECT_EQ(leaked, "") << "descriptors left open";
        EXPECT_EQ(connects1 - connects0, 1);
        EXPECT_EQ(disconnects1 - disconnects0, c.linked ? 1 : 0);
        if (dc) {
            EXPECT_EQ(e2e::LinesWith(log, "file:").size(), c.code == UPLOAD_OK ? 1u : 0u);
        }
    }
}

}  // namespace
