/*
 * versioned_file.h - a data file of 4 KiB blocks, each block filled with
 * the number of the version that wrote it, so a file sent half of one
 * version and half of another shows: its SHA-256 is none of the whole
 * versions'. A writer on a thread of its own rewrites it version after
 * version in one of the ways that used to go out torn, from Start until
 * Stop.
 */
#ifndef TESTS_ROBUST_VERSIONED_FILE_H
#define TESTS_ROBUST_VERSIONED_FILE_H

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace robust {

enum class Writer {
    kIdleHolder,   // writes version 1, flushes, and holds the file open, idle
    kBlockWrites,  // rewrites in place, one write per block
    kOneWrite,     // rewrites in place, the whole version in one write
    kMapping,      // stores through a MAP_SHARED mapping whose pages stay dirty
    kReopening,    // opens, writes a version in one write and closes, again and again
};

struct WriterKind {
    const char *name;
    Writer writer;
};

inline constexpr WriterKind kBusyWriters[] = {
    {"one write per block, descriptor held", Writer::kBlockWrites},
    {"the whole version in one write, descriptor held", Writer::kOneWrite},
    {"stores through a shared mapping", Writer::kMapping},
    {"opened, written and closed for each version", Writer::kReopening},
};

class VersionedFile {
public:
    static constexpr size_t kBlockBytes = 4096;
    // Version numbers go round at this many, so the whole versions can be
    // listed; a torn file holds two versions next to each other, never two
    // that far apart.
    static constexpr uint32_t kVersions = 64;

    VersionedFile(std::string path, size_t blocks) : path_(std::move(path)), blocks_(blocks) {}
    ~VersionedFile() { Stop(); }

    const std::string &path() const { return path_; }

    // The file's bytes at version v.
    std::string Bytes(uint32_t v) const {
        return std::string(blocks_ * kBlockBytes, static_cast<char>('A' + v % kVersions));
    }

    // Writes version 0; false if it cannot.
    bool Create() const {
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        const std::string bytes = Bytes(0);
        const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        return close(fd) == 0 && ok;
    }

    // version -> SHA-256 of every whole version.
    std::map<std::string, uint32_t> WholeVersions() const {
        std::map<std::string, uint32_t> shas;
        for (uint32_t v = 0; v < kVersions; ++v) {
            shas[e2e::Sha256Hex(Bytes(v))] = v;
        }
        return shas;
    }

    // The writer starts at once; for kIdleHolder Start returns once the
    // file is written and flushed.
    bool Start(Writer writer) {
        stop_ = false;
        ready_ = false;
        failed_ = false;
        writer_ = std::thread([this, writer] { Run(writer); });
        while (!ready_ && !failed_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !failed_;
    }

    // Stops the writer; how many versions it wrote.
    uint64_t Stop() {
        stop_ = true;
        if (writer_.joinable()) {
            writer_.join();
        }
        return versions_;
    }

private:
    // Between two versions: a whole version lies on disk for this long.
    static constexpr std::chrono::microseconds kPause{300};

    void Run(Writer writer) {
        const size_t size = blocks_ * kBlockBytes;
        if (writer == Writer::kReopening) {
            ready_ = true;
            for (uint32_t v = 1; !stop_; ++v) {
                const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
                const std::string bytes = Bytes(v);
                if (fd < 0 || pwrite(fd, bytes.data(), size, 0) != static_cast<ssize_t>(size)) {
                    failed_ = true;
                }
                if (fd >= 0) {
                    close(fd);
                }
                ++versions_;
                std::this_thread::sleep_for(kPause);
            }
            return;
        }
        const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            failed_ = true;
            return;
        }
        char *map = nullptr;
        if (writer == Writer::kMapping) {
            void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (m == MAP_FAILED) {
                failed_ = true;
                close(fd);
                return;
            }
            map = static_cast<char *>(m);
            // Every page dirty before the first upload, so later stores
            // move no time at all.
            std::memset(map, 'A', size);
        }
        if (writer == Writer::kIdleHolder) {
            const std::string bytes = Bytes(1);
            if (pwrite(fd, bytes.data(), size, 0) != static_cast<ssize_t>(size) ||
                fdatasync(fd) != 0) {
                failed_ = true;
            }
            versions_ = 1;
        }
        ready_ = true;
        for (uint32_t v = 1; !stop_ && writer != Writer::kIdleHolder; ++v) {
            const std::string bytes = Bytes(v);
            bool ok = true;
            if (writer == Writer::kOneWrite) {
                ok = pwrite(fd, bytes.data(), size, 0) == static_cast<ssize_t>(size);
            } else {
                for (size_t b = 0; ok && b < blocks_; ++b) {
                    const size_t at = b * kBlockBytes;
                    if (writer == Writer::kMapping) {
                        std::memcpy(map + at, bytes.data() + at, kBlockBytes);
                    } else {
                        ok = pwrite(fd, bytes.data() + at, kBlockBytes, static_cast<off_t>(at)) ==
                             static_cast<ssize_t>(kBlockBytes);
                    }
                }
            }
            if (!ok) {
                failed_ = true;
            }
            ++versions_;
            std::this_thread::sleep_for(kPause);
        }
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (map != nullptr) {
            munmap(map, size);
        }
        close(fd);
    }

    std::string path_;
    size_t blocks_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    std::atomic<bool> failed_{false};
    std::atomic<uint64_t> versions_{0};
    std::thread writer_;
};

}  // namespace robust

#endif
