// The largest file each kind of host can upload, found under WoW64 in the
// 64-bit Wine prefix, as on a 64-bit Windows: a 32-bit host, a
// large-address-aware 32-bit host (both calling Tarvex.dll) and a 64-bit
// host (calling Tarvex64.dll, whose buffer is kybridge32.exe's). Each limit
// is at least what section 11 of docs/INTEGRATION.md promises.
//
// The file buffer (pszSize + 10 bytes) is the only allocation that grows
// with the file, so the search tries size texts with a small file, at a
// resolution of 16 MiB: each try costs its allocation, not a transfer. Then
// one file of the size found, sparse (no disk), goes to dc-sim whole. The
// largest host holds about 1.9 GiB while it sends; the test takes well
// under a minute, so it runs with the others.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/table_rows.h"

namespace {

namespace fs = std::filesystem;
namespace support = ky::support;
using e2e::Env;
using e2e::LinesWith;
using e2e::RunResult;

constexpr uint64_t kMiB = 1048576;
// The search's bounds and step, in MiB: 2047 MiB is the largest size text
// under 2 GiB, which no 32-bit process can have in one piece.
constexpr int kLowMiB = 64, kHighMiB = 2047, kStepMiB = 16;

void Copy(const std::string &from, const std::string &to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Whether the PE file at path is LARGE_ADDRESS_AWARE (its file header's
// characteristics, after the signature at e_lfanew).
bool LargeAddressAware(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    uint32_t peAt = 0;
    uint16_t characteristics = 0;
    in.seekg(0x3C);
    in.read(reinterpret_cast<char *>(&peAt), sizeof peAt);
    in.seekg(peAt + 4 + 18);
    in.read(reinterpret_cast<char *>(&characteristics), sizeof characteristics);
    EXPECT_TRUE(in.good()) << path;
    return (characteristics & 0x0020) != 0;
}

RunResult RunLimitHost(const std::string &kit, const std::string &host,
                       const std::vector<std::string> &args, const Env &env) {
    std::vector<std::string> argv = {"/usr/bin/env", "wine", kit + "/" + host};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::Run(argv, env, 300);
}

using LimitsWine = e2e::Wine64Test;

TEST_F(LimitsWine, LargestFileEachHostCanUpload) {
    // The recording surrogate the 64-bit host goes through must have the
    // address space of the kybridge32.exe that ships.
    ASSERT_EQ(LargeAddressAware(e2e::Win32Bin() + "/kybridge32_recording.exe"),
              LargeAddressAware(e2e::Win32Bin() + "/kybridge32.exe"));
    EXPECT_FALSE(LargeAddressAware(e2e::Win32Bin() + "/kybridge32.exe"))
        << "kybridge32.exe is large-address-aware: the guide's 64-bit figure and its reasons "
           "change";
    struct Case {
        const char *host;
        bool sixtyFour;
        int promisedMiB;  // section 11's figure
    } cases[] = {
        {"limit_host32.exe", false, 512},
        {"limit_host32_laa.exe", false, 1792},
        {"limit_host64.exe", true, 1024},
    };
    e2e::ScratchDir dir;
    const std::string kit = dir.path() + "/kit";
    fs::create_directories(kit);
    for (const char *dll : {"Tarvex.dll", "Lumbra.dll", "Reader.dll", "SHA.dll", "limit_host32.exe",
                            "limit_host32_laa.exe"}) {
        Copy(e2e::Win32Bin() + "/" + dll, kit + "/" + dll);
    }
    Copy(e2e::Win32Bin() + "/kybridge32_recording.exe", kit + "/kybridge32.exe");
    for (const char *file : {"Tarvex64.dll", "limit_host64.exe"}) {
        Copy(e2e::Win64Bin() + "/" + file, kit + "/" + file);
    }
    const std::string small = dir.Write("small.bin", "12345");
    const std::string sparse = dir.path() + "/sparse.bin";
    for (const Case &c : support::Rows(cases)) {
        SCOPED_TRACE(c.host);
        e2e::DcSim search({});
        ASSERT_NE(search.port(), 0) << search.Stop();
        const RunResult found =
            RunLimitHost(kit, c.host,
                         {"search", e2e::WindowsPath(small), std::to_string(kLowMiB),
                          std::to_string(kHighMiB), std::to_string(kStepMiB)},
                         e2e::StandInEnv(search.port(), {{"LUMBRA_SIM_QUIET", "1"}}));
        search.Stop();
        ASSERT_EQ(found.exitCode, 0) << found.out << found.err;
        const int limit = std::atoi(e2e::ValueAfter(found.out, "limit_mib=").c_str());
        std::printf("%s: the largest file is %d MiB (promised: %d MiB)\n", c.host, limit,
                    c.promisedMiB);
        EXPECT_GE(limit, c.promisedMiB) << found.out;

        // A file of that size goes whole.
        const uint64_t bytes = static_cast<uint64_t>(limit) * kMiB;
        const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
        close(fd);
        e2e::DcSim dc({"--once", "--expect-file", sparse});
        ASSERT_NE(dc.port(), 0) << dc.Stop();
        const RunResult sent =
            RunLimitHost(kit, c.host, {"upload", e2e::WindowsPath(sparse), std::to_string(bytes)},
                         e2e::StandInEnv(dc.port(), {{"LUMBRA_SIM_QUIET", "1"}}));
        const std::string &log = dc.Stop();
        fs::remove(sparse);
        EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
        EXPECT_EQ(e2e::ValueAfter(sent.out, "result="), "0") << sent.out;
        EXPECT_EQ(LinesWith(log, "file: " + std::to_string(bytes) + " bytes").size(), 1u) << log;
        EXPECT_EQ(LinesWith(log, ", identical to ").size(), 1u) << log;
    }
}

}  // namespace
