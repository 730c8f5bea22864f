// Nothing lost, nothing added: files of every awkward shape go through
// upload_host (libTarvex.so) to dc-sim, which compares what arrived with the
// file byte for byte (--expect-file). Also the files that must not go at
// all, and one file of 256 MiB.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using e2e::LinesWith;

struct Outcome {
    e2e::RunResult host;
    std::string log;  // dc-sim's
};

Outcome Upload(const std::string &path, const std::string &size, const std::string &expectFile,
               const std::vector<std::string> &prefix = {}) {
    e2e::DcSim dc({"--once", "--expect-file", expectFile});
    Outcome o;
    if (dc.port() == 0) {
        o.log = dc.Stop();
        return o;
    }
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {KY_UPLOAD_HOST, path, size, "1"});
    o.host = e2e::Run(argv, e2e::StandInEnv(dc.port()), 300);
    o.log = dc.Stop();
    return o;
}

std::string Context(const Outcome &o) {
    return "host stdout:\n" + o.host.out + "host stderr:\n" + o.host.err + "dc-sim:\n" + o.log;
}

// Every byte value, and the ones a text-mode read would change or stop at.
std::string TextModeTraps() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    s += std::string("\r\n\r\r\n\n\x1a\0\x1a\r\n\0\0\r", 14);
    return s + s;
}

struct SentCase {
    const char *name;
    std::string bytes;
    std::string size;  // the host's size text
};

TEST(Integrity, FilesArriveByteForByte) {
    const SentCase cases[] = {
        {"empty", "", "0"},
        {"one byte", "\x1a", "1"},
        {"one zero byte", std::string(1, '\0'), "1"},
        {"Ctrl-Z first, then line ends and zeros", std::string("\x1a\r\n\0\r\n", 6), "6"},
        {"every byte value and text-mode traps", TextModeTraps(), std::to_string(TextModeTraps().size())},
        // The host's size text can be stale: the file shrank since, or grew
        // by no more than the buffer's 10 spare bytes. All its bytes go.
        {"file shorter than its size text", e2e::BinaryBytes(100), "5000"},
        {"file grew by the 10 spare bytes", e2e::BinaryBytes(110), "100"},
    };
    for (const SentCase &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::ScratchDir dir;
        const std::string path = dir.Write("data.bin", c.bytes);
        const Outcome o = Upload(path, c.size, path);
        SCOPED_TRACE(Context(o));
        EXPECT_EQ(o.host.exitCode, 0);
        EXPECT_EQ(e2e::ValueAfter(o.host.out, "result="), "0");
        EXPECT_EQ(LinesWith(o.log, "file: " + std::to_string(c.bytes.size()) + " bytes sha256=" +
                                       e2e::Sha256Hex(c.bytes) + ", identical to " + path)
                      .size(),
                  1u);
        EXPECT_EQ(LinesWith(o.log, " sz=" + c.size + " signature OK").size(), 1u) << "the header keeps the size text";
    }
}

TEST(Integrity, FilesThatCannotGoSendNothing) {
    e2e::ScratchDir dir;
    const std::string grown = dir.Write("grown.bin", e2e::BinaryBytes(111));
    struct Case {
        const char *name;
        std::string path;
        std::string size;
        int code;
    };
    const Case cases[] = {
        {"file grew past the spare bytes", grown, "100", 6018},
        {"path is a directory", dir.path(), "100", 6017},
        {"path names nothing", dir.path() + "/missing.bin", "100", 6017},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Upload(c.path, c.size, grown);
        SCOPED_TRACE(Context(o));
        EXPECT_EQ(o.host.exitCode, 0);
        EXPECT_EQ(e2e::ValueAfter(o.host.out, "result="), std::to_string(c.code));
        EXPECT_EQ(LinesWith(o.log, "header accepted").size(), 1u);
        EXPECT_EQ(LinesWith(o.log, "link closed before the file").size(), 1u) << "no byte of the file went";
    }
}

TEST(Integrity, FileWithoutReadPermissionSendsNothing) {
    // Root reads any file whatever its mode, so the host runs as nobody.
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                   "--clear-groups"};
        std::vector<std::string> probe = asNobody;
        probe.insert(probe.end(), {"/usr/bin/test", "-x", KY_UPLOAD_HOST});
        if (access(asNobody[0].c_str(), X_OK) != 0 || e2e::Run(probe, {}).exitCode != 0) {
            GTEST_SKIP() << "running as root, and cannot run upload_host as uid 65534 through setpriv "
                            "(setpriv missing, or the build tree is not readable by that user), so a file "
                            "without read permission cannot be shown unreadable";
        }
        prefix = asNobody;
    }
    e2e::ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.Write("secret.bin", e2e::BinaryBytes(64));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const Outcome o = Upload(path, "64", path, prefix);
    SCOPED_TRACE(Context(o));
    EXPECT_EQ(o.host.exitCode, 0);
    EXPECT_EQ(e2e::ValueAfter(o.host.out, "result="), "6017");
    EXPECT_EQ(LinesWith(o.log, "link closed before the file").size(), 1u);
}

// 256 MiB of bytes that are not all alike, written into the build tree and
// removed again.
TEST(Integrity, QuarterGigabyteArrivesWhole) {
    const uint64_t size = uint64_t{256} << 20;
    const std::string path = std::string(KY_ROBUST_SCRATCH) + "/quarter-gigabyte-" + std::to_string(getpid()) + ".bin";
    {
        std::ofstream out(path, std::ios::binary);
        ASSERT_TRUE(out.good()) << "cannot write " << path;
        std::vector<uint32_t> block(1 << 18);  // 1 MiB
        uint32_t x = 0x9E3779B9u;
        for (uint64_t written = 0; written < size; written += block.size() * 4) {
            for (uint32_t &w : block) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                w = x;
            }
            out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(block.size() * 4));
        }
        ASSERT_TRUE(out.good());
    }
    const Outcome o = Upload(path, std::to_string(size), path);
    std::remove(path.c_str());
    SCOPED_TRACE(Context(o));
    EXPECT_EQ(o.host.exitCode, 0);
    EXPECT_EQ(e2e::ValueAfter(o.host.out, "result="), "0");
    EXPECT_EQ(LinesWith(o.log, "file: " + std::to_string(size) + " bytes sha256=").size(), 1u);
    EXPECT_EQ(LinesWith(o.log, "identical to " + path).size(), 1u);
}

}  // namespace
