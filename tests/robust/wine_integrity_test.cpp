// Tarvex.dll under Wine (tarvex_host.exe) against dc-sim: binary files go
// out unchanged, with no text-mode translation of line ends or a stop at
// Ctrl-Z, a data file whose path holds Big5 characters is found, a file that
// changes while it is read goes nowhere, one longer than its buffer is
// refused at its stamp, and one that the host holds open for writing goes
// whole or not at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/robust/changing_file.h"
#include "tests/robust/versioned_file.h"
#include "tests/support/table_rows.h"

namespace {

using e2e::LinesWith;
using e2e::WindowsPath;

struct File {
    std::string path;  // Unix path
    std::string bytes;
    std::string size = "";  // the host's size text; "" for the file's own size
};

e2e::RunResult RunHost(const std::vector<File> &files, int port, const e2e::Env &extra = {},
                       const std::string &expected = "0") {
    std::vector<std::string> args;
    for (const File &f : files) {
        args.insert(args.end(),
                    {WindowsPath(f.path), f.size.empty() ? std::to_string(f.bytes.size()) : f.size,
                     "1", expected});
    }
    return e2e::RunWineHost(args, e2e::StandInEnv(port, extra), 240);
}

class WineIntegrity : public e2e::WineTest {};

TEST_F(WineIntegrity, BinaryFilesGoOutUnchanged) {
    std::string traps;
    for (int i = 0; i < 256; ++i) {
        traps.push_back(static_cast<char>(i));
    }
    traps += std::string("\r\n\r\r\n\n\x1a\0\x1a\r\n\0\0\r", 14);
    e2e::ScratchDir dir;
    const std::vector<File> files = {
        {dir.Write("ctrl-z.bin", "\x1a"), "\x1a"},
        {dir.Write("line-ends.bin", std::string("\x1a\r\n\0\n\r\r\n", 8)),
         std::string("\x1a\r\n\0\n\r\r\n", 8)},
        {dir.Write("traps.bin", traps + traps), traps + traps},
        {dir.Write("empty.bin", ""), ""},
        // A stale size text: the file shrank since, or grew by no more than
        // the buffer's 10 spare bytes. All its bytes go.
        {dir.Write("shorter.bin", e2e::BinaryBytes(100)), e2e::BinaryBytes(100), "5000"},
        {dir.Write("grown.bin", e2e::BinaryBytes(110)), e2e::BinaryBytes(110), "100"},
    };
    e2e::DcSim dc({"--sessions", std::to_string(files.size())});
    ASSERT_NE(dc.port(), 0) << dc.Stop();
    const e2e::RunResult r = RunHost(files, dc.port());
    const std::string &log = dc.Stop();
    SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);

    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(LinesWith(r.out, "result=0").size(), files.size());
    for (size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k].path);
        const std::string session = "session " + std::to_string(k + 1) + ": file: ";
        EXPECT_EQ(LinesWith(log, session + std::to_string(files[k].bytes.size()) +
                                     " bytes sha256=" + e2e::Sha256Hex(files[k].bytes))
                      .size(),
                  1u);
    }
}

// A Unix program beside Wine changes the file during the read: no share
// mode keeps it out, so the handle's size, write time and change time
// before and after the read tell; the change time alone when the writer
// puts the old write time back (before, 8 of 60 of those went out mixed).
// Without them the file went out torn with result 0.
TEST_F(WineIntegrity, FileChangedDuringItsReadSendsNothing) {
    const uint64_t size = uint64_t{64} << 20;
    const std::string path =
        std::string(KY_ROBUST_SCRATCH) + "/wine-changing-" + std::to_string(getpid()) + ".bin";
    for (const robust::ChangeKind &kind : ky::support::Rows(robust::kChangeKinds)) {
        SCOPED_TRACE(kind.name);
        robust::ChangingFile file(path, size);
        ASSERT_TRUE(file.Create()) << "cannot write " << path;
        e2e::DcSim dc({"--once"});
        ASSERT_NE(dc.port(), 0) << dc.Stop();
        file.Start(kind.change);
        // Room for the appended bytes, so only the change itself can refuse.
        const e2e::RunResult r =
            RunHost({{path, "", std::to_string(2 * size)}}, dc.port(), {}, "6017");
        EXPECT_GT(file.Stop(), 0u) << "the writer changed nothing";
        const std::string &log = dc.Stop();
        SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(LinesWith(r.out, "result=6017").size(), 1u);
        EXPECT_EQ(LinesWith(log, "link closed before the file").size(), 1u)
            << "no byte of the file went";
    }
    std::remove(path.c_str());
}

// A file that the host itself wrote and still holds open for writing,
// flushed and idle, goes whole: the deny-write open fails with a sharing
// violation, the file is read sharing writers, and its stamps and a second
// read show nothing changed. (Before, it was refused with 6017.) Closed,
// the same file goes as ever.
TEST_F(WineIntegrity, FileItsHostHoldsOpenGoesWhole) {
    e2e::ScratchDir dir;
    const std::string bytes = e2e::BinaryBytes(300 * 1024);
    const File file = {dir.Write("held.bin", bytes), bytes};
    const e2e::Env cases[] = {{{"TARVEX_HOST_WRITING", WindowsPath(file.path)}}, {}};
    for (const e2e::Env &env : ky::support::Rows(cases)) {
        SCOPED_TRACE(env.empty() ? "closed" : "held open for writing");
        e2e::DcSim dc({"--once", "--expect-file", file.path});
        ASSERT_NE(dc.port(), 0) << dc.Stop();
        const e2e::RunResult r = RunHost({file}, dc.port(), env);
        const std::string &log = dc.Stop();
        SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(LinesWith(r.out, "result=0").size(), 1u);
        EXPECT_EQ(LinesWith(log, "file: " + std::to_string(bytes.size()) +
                                     " bytes sha256=" + e2e::Sha256Hex(bytes) + ", identical to ")
                      .size(),
                  1u);
    }
}

// The host rewrites the file while it uploads it, a 4 KiB block at a time
// (each block holding its version), through WriteFile or through a mapped
// view whose stores move no time: each upload is refused with 6017 or
// sends one whole version, never a mix.
TEST_F(WineIntegrity, FileItsHostWritesDuringTheReadGoesWholeOrNotAtAll) {
    constexpr int kUploads = 10;
    const char *const writers[] = {"TARVEX_HOST_REWRITING", "TARVEX_HOST_MAPPING"};
    for (const char *writer : ky::support::Rows(writers)) {
        SCOPED_TRACE(writer);
        robust::VersionedFile file(
            std::string(KY_ROBUST_SCRATCH) + "/wine-versioned-" + std::to_string(getpid()) + ".bin",
            256);
        ASSERT_TRUE(file.Create());
        const std::map<std::string, uint32_t> whole = file.WholeVersions();
        const std::string size = std::to_string(file.Bytes(0).size());
        std::vector<File> uploads(kUploads, File{file.path(), "", size});
        e2e::DcSim dc({"--sessions", std::to_string(kUploads)});
        ASSERT_NE(dc.port(), 0) << dc.Stop();
        const e2e::RunResult r =
            RunHost(uploads, dc.port(), {{writer, WindowsPath(file.path())}}, "-");
        const std::string &log = dc.Stop();
        std::remove(file.path().c_str());
        SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);
        EXPECT_EQ(r.exitCode, 0);
        const std::vector<std::string> results = LinesWith(r.out, "result=");
        ASSERT_EQ(results.size(), static_cast<size_t>(kUploads));
        int sent = 0;
        for (int k = 0; k < kUploads; ++k) {
            SCOPED_TRACE("upload " + std::to_string(k + 1));
            const std::string session = "session " + std::to_string(k + 1) + ": ";
            const std::vector<std::string> files = LinesWith(log, session + "file: ");
            if (results[k] == "result=0") {
                ++sent;
                ASSERT_EQ(files.size(), 1u);
                const size_t at = files[0].find("sha256=");
                EXPECT_EQ(whole.count(files[0].substr(at + 7, 64)), 1u) << "a mixed file went";
            } else {
                EXPECT_EQ(results[k], "result=6017");
                EXPECT_EQ(LinesWith(log, session + "link closed before the file").size(), 1u);
            }
        }
        std::printf("%s: %d of %d sent whole, the others refused\n", writer, sent, kUploads);
    }
}

// A file longer than its buffer (pszSize + 10 bytes) is settled at its
// stamp: one byte read where the buffer ends, after fsetpos there, gives
// 6018 with the link closed before the file, for a sparse 3 GiB file too.
TEST_F(WineIntegrity, FileLongerThanItsBufferIsTooLong) {
    e2e::ScratchDir dir;
    const std::string sparse = dir.Write("sparse.bin", "");
    ASSERT_EQ(truncate(sparse.c_str(), off_t{3} << 30), 0);
    const std::vector<File> files = {
        {dir.Write("grown.bin", e2e::BinaryBytes(111)), "", "100"},
        {sparse, "", "100"},
    };
    e2e::DcSim dc({"--sessions", std::to_string(files.size())});
    ASSERT_NE(dc.port(), 0) << dc.Stop();
    const e2e::RunResult r = RunHost(files, dc.port(), {}, "6018");
    const std::string &log = dc.Stop();
    SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(LinesWith(r.out, "result=6018").size(), files.size());
    EXPECT_EQ(LinesWith(log, "link closed before the file").size(), files.size());
}

// A regular file whose read fails after the open: Z:/proc/self/mem opens
// as a disk file, and its read at offset 0 fails (EIO). 6017, nothing sent.
TEST_F(WineIntegrity, ReadFailingAfterTheOpenSendsNothing) {
    e2e::DcSim dc({"--once"});
    ASSERT_NE(dc.port(), 0) << dc.Stop();
    const e2e::RunResult r =
        e2e::RunWineHost({"Z:/proc/self/mem", "100", "1", "6017"}, e2e::StandInEnv(dc.port()), 240);
    const std::string &log = dc.Stop();
    SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(LinesWith(r.out, "result=6017").size(), 1u);
    EXPECT_EQ(LinesWith(log, "link closed before the file").size(), 1u);
}

TEST_F(WineIntegrity, DataFileWithBig5CharactersInItsPath) {
    // Without a zh_TW locale Wine's ANSI code page is not Big5, so a Big5
    // path cannot be handed to the DLL.
    std::string why;
    const e2e::Env locale = e2e::TraditionalChineseLocale(KY_ROBUST_SCRATCH, &why);
    ASSERT_FALSE(locale.empty()) << why;
    // "資料傳送成功": its last character's trail byte is 0x5C, a backslash,
    // which a path split on single bytes would take for a separator.
    const std::string utf8Name =
        "\xE8\xB3\x87\xE6\x96\x99\xE5\x82\xB3\xE9\x80\x81\xE6\x88\x90\xE5\x8A\x9F";
    const std::string big5Name = "\xB8\xEA\xAE\xC6\xB6\xC7\xB0\x65\xA6\xA8\xA5\x5C";
    e2e::ScratchDir dir;
    const std::string bytes = e2e::BinaryBytes(300);
    const File file = {dir.Write(utf8Name + ".bin", bytes), bytes};

    e2e::DcSim dc({"--once", "--expect-file", file.path});
    ASSERT_NE(dc.port(), 0) << dc.Stop();
    const e2e::RunResult r = RunHost({file}, dc.port(), locale);
    const std::string &log = dc.Stop();
    SCOPED_TRACE("host stdout:\n" + r.out + "host stderr:\n" + r.err + "dc-sim:\n" + log);

    // The host saw its argument in Big5, so that is what the DLL was given.
    EXPECT_NE(r.out.find("kyUploadData(\"" + WindowsPath(dir.path()) + "\\" + big5Name + ".bin\""),
              std::string::npos);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(LinesWith(r.out, "result=0").size(), 1u);
    EXPECT_EQ(LinesWith(log, "file: 300 bytes sha256=" + e2e::Sha256Hex(bytes) + ", identical to ")
                  .size(),
              1u);
}

}  // namespace
