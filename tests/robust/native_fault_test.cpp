// libTarvex.so in this process, over the Lumbra, Reader and SHA stand-ins
// and dc-sim, with each failure of the upload table that the stand-ins and
// dc-sim can be told to make.
// After every call the process must hold exactly the descriptors it held
// before (no data file, no socket left open) and the link must be closed
// once; the sanitizer build's leak check covers the heap at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "include/tarvex.h"
#include "sim/standins/lumbra/lumbra_standin.h"
#include "tests/e2e/e2e_support.h"
#include "tests/robust/open_fds.h"
#include "tests/support/upload_failures.h"
#include "tests/support/table_rows.h"

namespace {

using ky::support::UploadFailure;

// Sets variables for one call and takes them away again.
class ScopedEnv {
public:
    explicit ScopedEnv(const e2e::Env &env) : env_(env) {
        for (const auto &[k, v] : env_) {
            setenv(k.c_str(), v.c_str(), 1);
        }
    }
    ~ScopedEnv() {
        for (const auto &kv : env_) {
            unsetenv(kv.first.c_str());
        }
    }

private:
    e2e::Env env_;
};

// The success path, and every failure of the table that the stand-ins can
// be told to make.
std::vector<UploadFailure> Cases() {
    UploadFailure success;
    success.name = "success";
    success.code = UPLOAD_OK;
    std::vector<UploadFailure> cases = {success};
    for (const UploadFailure &f :
         ky::support::Rows(ky::support::FailuresReaching(ky::support::kStandIns))) {
        cases.push_back(f);
    }
    return cases;
}

TEST(NativeFaults, EveryFailureOfTheStandInsLeavesNoDescriptorAndClosesTheLink) {
    e2e::ScratchDir dir;
    for (const UploadFailure &c : ky::support::Rows(Cases())) {
        SCOPED_TRACE(c.name);
        e2e::OneSession dc = e2e::StartForOneSession(c);
        ASSERT_TRUE(dc.Ready()) << dc.Stop();
        e2e::Env env = e2e::StandInEnv(dc.port, {{"LUMBRA_SIM_QUIET", "1"}});
        const e2e::Env failure = ky::support::EnvOf(c);
        env.insert(env.end(), failure.begin(), failure.end());
        const std::string path = ky::support::PrepareDataFile(c.file, dir.path());

        int32_t connects0 = 0, disconnects0 = 0, connects1 = 0, disconnects1 = 0;
        LumbraStandinCounters(&connects0, &disconnects0, nullptr);
        const auto fdsBefore = robust::OpenFds();
        int32_t code;
        {
            ScopedEnv scoped(env);
            code = kyUploadData(c.file == ky::support::DataFile::kNoPath ? nullptr : path.c_str(),
                                c.size, "1");
        }
        const std::string leaked = robust::NewFds(fdsBefore, robust::OpenFds());
        LumbraStandinCounters(&connects1, &disconnects1, nullptr);
        const std::string log = dc.Stop();
        SCOPED_TRACE("dc-sim:\n" + log);

        EXPECT_EQ(code, c.code);
        EXPECT_EQ(leaked, "") << "descriptors left open";
        EXPECT_EQ(connects1 - connects0, 1);
        EXPECT_EQ(disconnects1 - disconnects0, c.linked ? 1 : 0);
        if (dc.Present()) {
            EXPECT_EQ(e2e::LinesWith(log, "file:").size(), c.code == UPLOAD_OK ? 1u : 0u);
        }
    }
}

}  // namespace
