// The C runtime's slots as both DLL builds use them: the data file is read
// whole and raw, and a file that does not fit is told apart from one that
// cannot be read. Through the data file's table of calls, also what the
// read's checks catch when the stamps cannot: a clock too coarse to move.
#include "upload/binding/std_outside.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/read_lease.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/table_rows.h"

namespace tarvex {
namespace {

struct ReadCase {
    const char *name;
    std::string contents;
    size_t capacity;
    FileReadResult result;
};

TEST(StdReadWholeFile, ReadsRawBytesAndKnowsWhenTheyDoNotFit) {
    const std::vector<ReadCase> cases = {
        {"fits with room", "abc", 10, FileReadResult::kOk},
        {"fits exactly", "abc", 3, FileReadResult::kOk},
        {"one byte too many", "abcd", 3, FileReadResult::kTooLong},
        {"empty", "", 10, FileReadResult::kOk},
        {"empty into nothing", "", 0, FileReadResult::kOk},
        {"one byte into nothing", "a", 0, FileReadResult::kTooLong},
        {"line ends, Ctrl-Z, zero, high bytes", std::string("a\r\nb\n\x1A\0\xFF", 8), 8,
         FileReadResult::kOk},
    };
    ky::support::ScratchDir dir;
    for (const ReadCase &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write(c.name, c.contents);
        // Exactly the capacity, on the heap, so an overrun shows.
        std::vector<uint8_t> buffer(c.capacity);
        size_t length = 12345;
        EXPECT_EQ(StdReadWholeFile(nullptr, path.c_str(), buffer.data(), c.capacity, &length),
                  c.result);
        if (c.result == FileReadResult::kOk) {
            EXPECT_EQ(length, c.contents.size());
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), c.contents);
        }
    }
}

TEST(StdReadWholeFile, WhatIsNoReadableFileCannotBeRead) {
    ky::support::ScratchDir dir;
    uint8_t buffer[16];
    size_t length = 0;
    EXPECT_EQ(StdReadWholeFile(nullptr, (dir.path() + "/missing").c_str(), buffer, sizeof buffer,
                               &length),
              FileReadResult::kCannotRead);
    EXPECT_EQ(StdReadWholeFile(nullptr, dir.path().c_str(), buffer, sizeof buffer, &length),
              FileReadResult::kCannotRead);
    EXPECT_EQ(StdReadWholeFile(nullptr, nullptr, buffer, sizeof buffer, &length),
              FileReadResult::kCannotRead);
}

// Bytes this process has read so far (rchar of /proc/self/io): what a read
// of the data file costs, whatever the page cache held.
uint64_t BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

// A file whose stamp already shows it too long is refused without reading
// it: a sparse file of 3 GiB against a buffer of 1 MiB costs a byte, not
// the buffer. A file whose stamp tells more than it holds (as files of
// /proc and /sys do) is still read, and fits.
TEST(StdReadWholeFile, AStampPastTheBufferIsSettledWithoutTheRead) {
    ky::support::ScratchDir dir;
    const std::string sparse = dir.path() + "/sparse.bin";
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{3} << 30), 0);
    close(fd);
    constexpr size_t kCapacity = 1 << 20;
    std::vector<uint8_t> buffer(kCapacity);
    size_t length = 0;
    const uint64_t before = BytesReadSoFar();
    ASSERT_NE(before, 0u) << "no rchar in /proc/self/io";
    EXPECT_EQ(StdReadWholeFile(nullptr, sparse.c_str(), buffer.data(), kCapacity, &length),
              FileReadResult::kTooLong);
    EXPECT_LT(BytesReadSoFar() - before, uint64_t{64} << 10) << "the file was read";
}

// The stream the read gets: over the opened file's descriptor, whose first
// read stops after one block and, when tearing, lets a writer put the next
// version over the whole file. The first pass then reads one block of the
// old version and the rest of the new one. With noLease the lease is let go
// at once, as where none can be had (not the file's owner), and the writer
// opens the file then.
struct Scripted {
    binding::DataFile real{};
    int fd = -1;
    bool tear = false;
    bool torn = false;
    int writer = -1;
    std::string next;
    off_t claimedExtra = 0;  // the stamp tells this many bytes more than there are
    bool noLease = false;
    std::string path;
};
Scripted g_scripted;

constexpr size_t kScriptBlock = 4096;

ssize_t ScriptedRead(void *, char *bytes, size_t size) {
    const ssize_t got = read(g_scripted.fd, bytes, size < kScriptBlock ? size : kScriptBlock);
    if (g_scripted.tear && !g_scripted.torn && got > 0) {
        g_scripted.torn = pwrite(g_scripted.writer, g_scripted.next.data(), g_scripted.next.size(),
                                 0) == static_cast<ssize_t>(g_scripted.next.size());
    }
    return got;
}

int ScriptedSeek(void *, off64_t *offset, int whence) {
    const off_t at = lseek(g_scripted.fd, *offset, whence);
    if (at < 0) {
        return -1;
    }
    *offset = at;
    return 0;
}

bool ScriptedOpen(const char *path, binding::DataFile *file) {
    if (!binding::kPlatformDataFile.open(path, &g_scripted.real)) {
        return false;
    }
    g_scripted.fd = fileno(g_scripted.real.file);
    if (g_scripted.noLease) {
        (void)fcntl(g_scripted.fd, F_SETLEASE, F_UNLCK);
        g_scripted.real.watch = binding::WriterWatch::kWritersAllowed;
        g_scripted.writer = open(g_scripted.path.c_str(), O_WRONLY);
    }
    std::FILE *stream = fopencookie(nullptr, "rb", {ScriptedRead, nullptr, ScriptedSeek, nullptr});
    if (stream == nullptr) {
        binding::kPlatformDataFile.close(g_scripted.real);
        return false;
    }
    *file = {stream, g_scripted.real.watch};
    return true;
}

// The stamp on a clock too coarse to move during the read: every time 0,
// the size as fstat tells it (and claimedExtra more).
bool CoarseStamp(std::FILE *, binding::FileStamp *stamp) {
    struct stat st;
    if (fstat(g_scripted.fd, &st) != 0) {
        return false;
    }
    *stamp = {static_cast<uint64_t>(st.st_size + g_scripted.claimedExtra), 0, 0};
    return true;
}

bool ScriptedWatchHeld(const binding::DataFile &) {
    return binding::kPlatformDataFile.watchHeld(g_scripted.real);
}

void ScriptedClose(const binding::DataFile &file) {
    std::fclose(file.file);
    binding::kPlatformDataFile.close(g_scripted.real);
}

const binding::DataFileCalls kScriptedCalls = {ScriptedOpen, CoarseStamp, ScriptedWatchHeld,
                                               ScriptedClose};

// Where no lease can be had and a writer holds the file open, only the
// second read can tell a first read that went torn on a clock that did not
// move. An untouched file under the same writer still goes.
TEST(ReadDataFile, SecondReadCatchesATornReadTheClockMissed) {
    struct Case {
        const char *name;
        bool tear;
        off_t claimedExtra;
        FileReadResult result;
    };
    const std::vector<Case> cases = {
        {"torn by the writer", true, 0, FileReadResult::kCannotRead},
        {"left alone by the writer", false, 0, FileReadResult::kOk},
        {"left alone, its stamp telling more than it holds", false, 1 << 20, FileReadResult::kOk},
    };
    ky::support::ScratchDir dir;
    const std::string old(8 * kScriptBlock, 'A');
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write("held.bin", old);
        g_scripted = Scripted{};
        g_scripted.tear = c.tear;
        g_scripted.claimedExtra = c.claimedExtra;
        g_scripted.next.assign(old.size(), 'B');
        g_scripted.noLease = true;
        g_scripted.path = path;
        std::vector<uint8_t> buffer(old.size() + 10);
        size_t length = 0;
        EXPECT_EQ(binding::ReadDataFile(kScriptedCalls, path.c_str(), buffer.data(), buffer.size(),
                                        &length),
                  c.result);
        ASSERT_GE(g_scripted.writer, 0);
        EXPECT_EQ(g_scripted.torn, c.tear);
        if (c.result == FileReadResult::kOk) {
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), old);
        }
        close(g_scripted.writer);
    }
}

// Natively a file that a writer holds open gets no lease: the writer is
// seen, and the file refused before a byte is read, idle writer or not.
TEST(ReadDataFile, FileAWriterHoldsOpenGetsNoLeaseAndIsRefused) {
    ky::support::ScratchDir dir;
    const std::string path = dir.Write("held.bin", "bytes");
    if (!ky::support::ReadLeaseCanBeHad(path)) {
        GTEST_SKIP() << "no read lease on " << path
                     << " (not its owner without CAP_LEASE, or a file system without leases)";
    }
    const int writer = open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    uint8_t buffer[16];
    size_t length = 0;
    EXPECT_EQ(StdReadWholeFile(nullptr, path.c_str(), buffer, sizeof buffer, &length),
              FileReadResult::kCannotRead);
    close(writer);
    EXPECT_EQ(StdReadWholeFile(nullptr, path.c_str(), buffer, sizeof buffer, &length),
              FileReadResult::kOk);
}

// Under the lease a writer that opens the file during the read is seen
// even when no time moves: its open breaks the lease (and waits until the
// file is closed), and the file is refused.
TEST(ReadDataFile, WriterOpeningUnderTheLeaseIsSeenOnACoarseClock) {
    ky::support::ScratchDir dir;
    const std::string path = dir.Write("leased.bin", std::string(64 * kScriptBlock, 'A'));
    if (!ky::support::ReadLeaseCanBeHad(path)) {
        GTEST_SKIP() << "no read lease on " << path
                     << " (not its owner without CAP_LEASE, or a file system without leases)";
    }
    g_scripted = Scripted{};
    std::thread writer;
    std::atomic<bool> opened{false};
    // The first stamp starts a writer and waits until its open has broken
    // the lease; the read that follows happens with the break pending.
    static std::function<void()> atFirstStamp;
    atFirstStamp = [&] {
        writer = std::thread([&] {
            const int fd = open(path.c_str(), O_WRONLY);
            opened = fd >= 0;
            if (fd >= 0) {
                close(fd);
            }
        });
        for (int i = 0; i < 5000 && fcntl(g_scripted.fd, F_GETLEASE) == F_RDLCK; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const binding::DataFileCalls calls = {ScriptedOpen,
                                          [](std::FILE *file, binding::FileStamp *stamp) {
                                              if (atFirstStamp) {
                                                  std::function<void()> once =
                                                      std::move(atFirstStamp);
                                                  atFirstStamp = nullptr;
                                                  once();
                                              }
                                              return CoarseStamp(file, stamp);
                                          },
                                          ScriptedWatchHeld, ScriptedClose};
    std::vector<uint8_t> buffer(64 * kScriptBlock + 10);
    size_t length = 0;
    EXPECT_EQ(binding::ReadDataFile(calls, path.c_str(), buffer.data(), buffer.size(), &length),
              FileReadResult::kCannotRead);
    EXPECT_EQ(g_scripted.real.watch, binding::WriterWatch::kLeaseHeld);
    ASSERT_TRUE(writer.joinable());
    writer.join();
    EXPECT_TRUE(opened) << "the writer's open went on once the file was closed";
}

TEST(StdHeap, HandsOutWritableBlocksOfTheSizeAsked) {
    void *block = StdAllocate(nullptr, 4096);
    ASSERT_NE(block, nullptr);
    static_cast<uint8_t *>(block)[4095] = 1;  // the sanitizers see a short block
    StdRelease(nullptr, block);
    StdRelease(nullptr, nullptr);
}

}  // namespace
}  // namespace tarvex
