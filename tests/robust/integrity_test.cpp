// Nothing lost, nothing added: files of every awkward shape go through
// upload_host (libTarvex.so) to dc-sim, which compares what arrived with the
// file byte for byte (--expect-file). Also the files that must not go at
// all (non-regular files, one whose read fails, one that changes while it
// is read), and one file of 256 MiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/robust/changing_file.h"
#include "tests/robust/versioned_file.h"
#include "tests/support/read_lease.h"
#include "tests/support/table_rows.h"

namespace {

using e2e::LinesWith;

struct Outcome {
    e2e::RunResult host;
    std::string log;  // dc-sim's
};

// With expectFile "", dc-sim only logs what arrived.
Outcome Upload(const std::string &path, const std::string &size, const std::string &expectFile,
               const std::vector<std::string> &prefix = {}) {
    std::vector<std::string> options = {"--once"};
    if (!expectFile.empty()) {
        options.insert(options.end(), {"--expect-file", expectFile});
    }
    e2e::DcSim dc(options);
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
    for (int i = 0; i < 256; ++i) {
        s.push_back(static_cast<char>(i));
    }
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
        {"every byte value and text-mode traps", TextModeTraps(),
         std::to_string(TextModeTraps().size())},
        // The host's size text can be stale: the file shrank since, or grew
        // by no more than the buffer's 10 spare bytes. All its bytes go.
        {"file shorter than its size text", e2e::BinaryBytes(100), "5000"},
        {"file grew by the 10 spare bytes", e2e::BinaryBytes(110), "100"},
        // A negative size still has the spare bytes: "-1" leaves 9.
        {"size text -1, a file of 9 bytes", e2e::BinaryBytes(9), "-1"},
    };
    for (const SentCase &c : ky::support::Rows(cases)) {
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
        EXPECT_EQ(LinesWith(o.log, " sz=" + c.size + " signature OK").size(), 1u)
            << "the header keeps the size text";
    }
}

TEST(Integrity, FilesThatCannotGoSendNothing) {
    e2e::ScratchDir dir;
    const std::string grown = dir.Write("grown.bin", e2e::BinaryBytes(111));
    const std::string sparse = dir.path() + "/sparse.bin";
    ASSERT_EQ(truncate(dir.Write("sparse.bin", "").c_str(), off_t{3} << 30), 0);
    struct Case {
        const char *name;
        std::string path;
        std::string size;
        int code;
    };
    const Case cases[] = {
        {"file grew past the spare bytes", grown, "100", 6018},
        // Past what st1 can count: refused at its stamp, without the read.
        {"sparse 3 GiB with the largest size text", sparse, "2147483647", 6018},
        {"path is a directory", dir.path(), "100", 6017},
        {"path names nothing", dir.path() + "/missing.bin", "100", 6017},
        // A regular file whose read at offset 0 fails (EIO) after the open.
        {"read fails after the open", "/proc/self/mem", "100", 6017},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        const Outcome o = Upload(c.path, c.size, grown);
        SCOPED_TRACE(Context(o));
        EXPECT_EQ(o.host.exitCode, 0);
        EXPECT_EQ(e2e::ValueAfter(o.host.out, "result="), std::to_string(c.code));
        EXPECT_EQ(LinesWith(o.log, "header accepted").size(), 1u);
        EXPECT_EQ(LinesWith(o.log, "link closed before the file").size(), 1u)
            << "no byte of the file went";
    }
}

// A data file must be a regular file: a read from a FIFO or a terminal may
// never end, and /dev/null or /dev/zero are no file's bytes. Each is refused
// with 6017 at once, with the link closed before anything of it went.
TEST(Integrity, NonRegularFilesAreRefusedAtOnce) {
    e2e::ScratchDir dir;
    const std::string fifo = dir.path() + "/fifo";
    const std::string heldFifo = dir.path() + "/held-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(heldFifo.c_str(), 0600), 0);
    // A writer that never writes nor closes: without the check the read
    // would wait for it for ever.
    const int writer = open(heldFifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string pty = ptsname(master);
    const char *kinds[][2] = {
        {"a FIFO nobody has open", fifo.c_str()},
        {"a FIFO with a silent writer", heldFifo.c_str()},
        {"a pty nobody writes to", pty.c_str()},
        {"/dev/null", "/dev/null"},
        {"/dev/zero", "/dev/zero"},
        {"a directory", dir.path().c_str()},
    };
    for (const auto &kind : ky::support::Rows(kinds)) {
        SCOPED_TRACE(kind[0]);
        const auto start = std::chrono::steady_clock::now();
        const Outcome o = Upload(kind[1], "100", fifo);
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        SCOPED_TRACE(Context(o));
        EXPECT_EQ(o.host.exitCode, 0);
        EXPECT_EQ(e2e::ValueAfter(o.host.out, "result="), "6017");
        EXPECT_EQ(LinesWith(o.log, "link closed before the file").size(), 1u)
            << "no byte of it went";
        EXPECT_LT(seconds, 10.0) << "the upload waited on the file";
    }
    close(master);
    close(writer);
}

TEST(Integrity, FileWithoutReadPermissionSendsNothing) {
    // Root reads any file whatever its mode, so the host runs as nobody.
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534",
                                                   "--regid=65534", "--clear-groups"};
        std::vector<std::string> probe = asNobody;
        probe.insert(probe.end(), {"/usr/bin/test", "-x", KY_UPLOAD_HOST});
        if (access(asNobody[0].c_str(), X_OK) != 0 || e2e::Run(probe, {}).exitCode != 0) {
            GTEST_SKIP()
                << "running as root, and cannot run upload_host as uid 65534 through setpriv "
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

// A file that another program changes while it is read is not the file the
// host named: none of it goes, and the call fails as for an unreadable file.
// Without the check each went out torn (half of one version, half of
// another) with result 0.
TEST(Integrity, FileChangedDuringItsReadSendsNothing) {
    const uint64_t size = uint64_t{64} << 20;  // long enough a read for many changes
    const std::string path =
        std::string(KY_ROBUST_SCRATCH) + "/changing-" + std::to_string(getpid()) + ".bin";
    for (const robust::ChangeKind &kind : ky::support::Rows(robust::kChangeKinds)) {
        SCOPED_TRACE(kind.name);
        robust::ChangingFile file(path, size);
        ASSERT_TRUE(file.Create()) << "cannot write " << path;
        file.Start(kind.change);
        // Room for the appended bytes, so only the change itself can refuse.
        const Outcome o = Upload(path, std::to_string(2 * size), path);
        EXPECT_GT(file.Stop(), 0u) << "the writer changed nothing";
        SCOPED_TRACE(Context(o));
        EXPECT_EQ(o.host.exitCode, 0);
        EXPECT_EQ(e2e::ValueAfter(o.host.out, "result="), "6017");
        EXPECT_EQ(LinesWith(o.log, "header accepted").size(), 1u);
        EXPECT_EQ(LinesWith(o.log, "link closed before the file").size(), 1u)
            << "no byte of the file went";
    }
    std::remove(path.c_str());
}

// What a versioned file's uploads gave: each one either refused (6017, the
// link closed before the file) or sent whole, one version's bytes.
struct VersionedUploads {
    int sent = 0;
    int refused = 0;
    std::vector<std::string> wrong;  // what went wrong, with the host's and dc-sim's words
};

// The SHA-256 that a dc-sim "file:" line gives.
std::string ShaOf(const std::string &line) {
    const size_t at = line.find("sha256=");
    constexpr size_t kHexDigits = 64;
    return at == std::string::npos ? "" : line.substr(at + 7, kHexDigits);
}

VersionedUploads UploadVersioned(const robust::VersionedFile &file, int uploads,
                                 const std::vector<std::string> &prefix = {}) {
    const std::map<std::string, uint32_t> whole = file.WholeVersions();
    const std::string size = std::to_string(file.Bytes(0).size());
    VersionedUploads u;
    for (int i = 0; i < uploads; ++i) {
        const Outcome o = Upload(file.path(), size, "", prefix);
        const std::string result = e2e::ValueAfter(o.host.out, "result=");
        const std::vector<std::string> files = LinesWith(o.log, "file: " + size + " bytes sha256=");
        if (result == "6017" && LinesWith(o.log, "link closed before the file").size() == 1) {
            ++u.refused;
        } else if (result == "0" && files.size() == 1 && whole.count(ShaOf(files[0])) == 1) {
            ++u.sent;
        } else {
            u.wrong.push_back("upload " + std::to_string(i + 1) + ": result " + result + "\n" +
                              Context(o));
        }
    }
    return u;
}

std::string VersionedPath(const std::string &folder, const char *name) {
    return folder + "/" + name + "-" + std::to_string(getpid()) + ".bin";
}

// Natively a file that a program holds open for writing, even idle and
// flushed, is refused: Linux grants no lease on it, and a writer at work
// cannot be told from an idle one. (Before, it was read once and went.)
// The DLL sends such a file whole when a second read agrees (Wine tests).
TEST(Integrity, FileAWriterHoldsOpenIsRefusedNatively) {
    robust::VersionedFile file(VersionedPath(KY_ROBUST_SCRATCH, "held"), 256);
    ASSERT_TRUE(file.Create());
    if (!ky::support::ReadLeaseCanBeHad(file.path())) {
        GTEST_SKIP() << "no read lease on " << file.path()
                     << ": without one an idle writer goes unseen and the file is sent";
    }
    ASSERT_TRUE(file.Start(robust::Writer::kIdleHolder));
    const VersionedUploads u = UploadVersioned(file, 5);
    file.Stop();
    std::remove(file.path().c_str());
    EXPECT_EQ(u.refused, 5) << (u.wrong.empty() ? "" : u.wrong[0]);
}

// The user that the no-lease test gives its files to.
constexpr uid_t kOtherUser = 65534;

// Writers at work during the read, of 1 MiB in 4 KiB blocks each holding
// its version: every upload is refused or sends one whole version, never a
// mix. Before, natively, the mapping writer's stores moved no time and 18
// of 20 went out mixed with 0, and a write running when the first stamp
// was taken tore 1 in 60 to 100. Now a writer holding the file is refused
// by the lease it prevents, and one that opens it during the read breaks
// the lease. With prefix (and othersFiles: each file given to kOtherUser)
// the uploads run as that command runs them.
void ExpectNoneTorn(const std::string &folder, int uploads,
                    const std::vector<std::string> &prefix = {}, bool othersFiles = false) {
    for (const robust::WriterKind &kind : ky::support::Rows(robust::kBusyWriters)) {
        SCOPED_TRACE(kind.name);
        robust::VersionedFile file(VersionedPath(folder, "versioned"), 256);
        ASSERT_TRUE(file.Create()) << "cannot write " << file.path();
        if (othersFiles) {
            ASSERT_EQ(chown(file.path().c_str(), kOtherUser, kOtherUser), 0);
        }
        ASSERT_TRUE(file.Start(kind.writer));
        const VersionedUploads u = UploadVersioned(file, uploads, prefix);
        EXPECT_GT(file.Stop(), 1u) << "the writer wrote nothing";
        std::remove(file.path().c_str());
        EXPECT_TRUE(u.wrong.empty()) << u.wrong.size() << " of " << uploads << ", the first:\n"
                                     << (u.wrong.empty() ? "" : u.wrong[0]);
        EXPECT_EQ(u.sent + u.refused, uploads);
        std::printf("%s: %d sent whole, %d refused\n", kind.name, u.sent, u.refused);
    }
}

TEST(Integrity, FileWrittenDuringItsReadGoesWholeOrNotAtAll) {
    ExpectNoneTorn(KY_ROBUST_SCRATCH, 20);
}

// Where no lease can be had the read falls back to the stamps and the
// second read. Here upload_host runs as root without CAP_LEASE (setpriv)
// on files another user owns, so F_SETLEASE gives EACCES: a file left
// alone goes whole, and so does one that a writer holds open idle, which
// no lease shows; busy writers still get 6017 or one whole version. (A
// binding that refused every file it could get no lease on, as on NFS,
// passed every other test.)
TEST(Integrity, WithoutALeaseTheStampsAndTheSecondReadDecide) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root: the files this test can write are this user's own, and their "
                        "owner gets a lease";
    }
    const std::vector<std::string> noLease = {"/usr/bin/setpriv", "--inh-caps=-lease",
                                              "--bounding-set=-lease"};
    std::vector<std::string> probe = noLease;
    probe.push_back("/usr/bin/true");
    if (access(noLease[0].c_str(), X_OK) != 0 || e2e::Run(probe, {}).exitCode != 0) {
        GTEST_SKIP() << "cannot run a program without CAP_LEASE through setpriv, so no "
                        "upload_host can be denied the lease";
    }
    e2e::ScratchDir dir;
    robust::VersionedFile file(VersionedPath(dir.path(), "alone"), 256);
    ASSERT_TRUE(file.Create());
    ASSERT_EQ(chown(file.path().c_str(), kOtherUser, kOtherUser), 0);
    const std::string size = std::to_string(file.Bytes(0).size());
    {
        const Outcome o = Upload(file.path(), size, file.path(), noLease);
        SCOPED_TRACE(Context(o));
        EXPECT_EQ(e2e::ValueAfter(o.host.out, "result="), "0");
        EXPECT_EQ(LinesWith(o.log, "identical to " + file.path()).size(), 1u);
    }
    ASSERT_TRUE(file.Start(robust::Writer::kIdleHolder));
    const VersionedUploads held = UploadVersioned(file, 3, noLease);
    file.Stop();
    EXPECT_EQ(held.sent, 3) << (held.wrong.empty() ? "" : held.wrong[0]);
    ExpectNoneTorn(dir.path(), 10, noLease, true);
}

// On a file system whose clock is coarse no time need move for a rewrite
// (ramfs takes the kernel's coarse clock; FAT keeps 2-second steps): the
// lease and the second read must see the writer alone. Where the kernel's
// ramfs grants no lease (EINVAL, as 7.x does), this is the fallback's test
// on a real coarse clock. The stamps on a clock that never moves are also
// faked in std_outside_test.cpp, which needs no mount.
TEST(Integrity, CoarseClockHidesNoWriter) {
    e2e::ScratchDir dir;
    if (mount("ky-coarse", dir.path().c_str(), "ramfs", 0, "mode=0755") != 0) {
        GTEST_SKIP() << "cannot mount a ramfs on " << dir.path() << " (" << std::strerror(errno)
                     << ": needs CAP_SYS_ADMIN); ReadDataFile.* fake a coarse clock instead";
    }
    ExpectNoneTorn(dir.path(), 10);
    EXPECT_EQ(umount(dir.path().c_str()), 0);
}

// The copy that goes over the file, written through a descriptor that no
// upload_host started meanwhile inherits: one that did would hold the
// file open for writing itself, and get no lease.
bool WriteCopy(const std::string &path, const std::string &bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

// Under a lease a rename over the file, a new link, unlink or chmod during
// the read changes none of the bytes read: the file goes whole. (Before,
// each moved the change time and 12 of 20 whole files were refused.)
// Whichever of the two files the open finds, its bytes are the same.
TEST(Integrity, RenameLinkAndChmodDuringTheReadRefuseNoWholeFile) {
    e2e::ScratchDir dir;
    const std::string bytes = e2e::BinaryBytes(size_t{16} << 20);
    const std::string path = dir.Write("data.bin", bytes);
    if (!ky::support::ReadLeaseCanBeHad(path)) {
        GTEST_SKIP() << "no read lease on " << path
                     << ": without one the change time counts, and these refuse the file";
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> changes{0};
    std::thread changer([&] {
        const std::string link = dir.path() + "/link.bin";
        const std::string copy = dir.path() + "/copy.bin";
        for (uint64_t round = 0; !stop; ++round) {
            bool ok = true;
            switch (round % 4) {
            case 0:
                ok = ::link(path.c_str(), link.c_str()) == 0;
                break;
            case 1:
                ok = unlink(link.c_str()) == 0;
                break;
            case 2:
                ok = chmod(path.c_str(), round % 8 == 2 ? 0600 : 0644) == 0;
                break;
            case 3:
                ok = WriteCopy(copy, bytes) && rename(copy.c_str(), path.c_str()) == 0;
                break;
            }
            changes += ok ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int sent = 0;
    std::string firstWrong;
    for (int i = 0; i < 20; ++i) {
        const Outcome o = Upload(path, std::to_string(bytes.size()), "");
        if (e2e::ValueAfter(o.host.out, "result=") == "0" &&
            LinesWith(o.log, "sha256=" + e2e::Sha256Hex(bytes)).size() == 1) {
            ++sent;
        } else if (firstWrong.empty()) {
            firstWrong = Context(o);
        }
    }
    stop = true;
    changer.join();
    EXPECT_GT(changes, 20u);
    EXPECT_EQ(sent, 20) << firstWrong;
}

// 256 MiB of bytes that are not all alike, written into the build tree and
// removed again.
TEST(Integrity, QuarterGigabyteArrivesWhole) {
    const uint64_t size = uint64_t{256} << 20;
    const std::string path =
        std::string(KY_ROBUST_SCRATCH) + "/quarter-gigabyte-" + std::to_string(getpid()) + ".bin";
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
            out.write(reinterpret_cast<const char *>(block.data()),
                      static_cast<std::streamsize>(block.size() * 4));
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
