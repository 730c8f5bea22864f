/*
 * changing_file.h - a data file that another program keeps changing while
 * an upload reads it: truncated and grown again, appended to, or rewritten
 * in place at the same size. The writer runs on a thread of its own from
 * Start until Stop, a change every millisecond or so, so whenever the
 * upload reads, the file changes under it.
 */
#ifndef TESTS_ROBUST_CHANGING_FILE_H
#define TESTS_ROBUST_CHANGING_FILE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace robust {

enum class Change { kTruncate, kAppend, kRewrite, kRewriteKeepingTheTime };

struct ChangeKind {
    const char *name;
    Change change;
};

inline constexpr ChangeKind kChangeKinds[] = {
    {"truncated to half and grown back", Change::kTruncate},
    {"appended to", Change::kAppend},
    {"rewritten in place, same size", Change::kRewrite},
    // The modification time put back after each write (as a copy tool that
    // keeps times does): only the change time still moves.
    {"rewritten in place, the old modification time put back", Change::kRewriteKeepingTheTime},
};

class ChangingFile {
public:
    ChangingFile(std::string path, uint64_t size) : path_(std::move(path)), size_(size) {}
    ~ChangingFile() { Stop(); }

    // Writes size bytes that are not all alike; false if it cannot.
    bool Create() const {
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        std::vector<uint32_t> block(kBlockBytes / 4);
        uint32_t x = 0x2545F491u;
        bool ok = true;
        for (uint64_t written = 0; ok && written < size_; written += kBlockBytes) {
            for (uint32_t &w : block) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                w = x;
            }
            ok = write(fd, block.data(), kBlockBytes) == static_cast<ssize_t>(kBlockBytes);
        }
        return close(fd) == 0 && ok;
    }

    void Start(Change change) {
        stop_ = false;
        writer_ = std::thread([this, change] { Run(change); });
    }

    // Stops the writer; how many changes it made.
    uint64_t Stop() {
        stop_ = true;
        if (writer_.joinable()) {
            writer_.join();
        }
        return changes_;
    }

private:
    static constexpr size_t kBlockBytes = 1 << 20;
    static constexpr size_t kPatchBytes = 4096;

    void Run(Change change) {
        // O_CLOEXEC: an upload_host started meanwhile must not hold it too.
        const int fd =
            open(path_.c_str(), O_WRONLY | O_CLOEXEC | (change == Change::kAppend ? O_APPEND : 0));
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            return;
        }
        const struct timespec kept[2] = {{0, UTIME_OMIT}, st.st_mtim};
        std::vector<char> patch(kPatchBytes);
        for (uint64_t round = 0; !stop_; ++round) {
            bool ok = true;
            switch (change) {
            case Change::kTruncate:
                ok = ftruncate(fd, static_cast<off_t>(round % 2 == 0 ? size_ / 2 : size_)) == 0;
                break;
            case Change::kAppend:
                ok = write(fd, patch.data(), patch.size()) == static_cast<ssize_t>(patch.size());
                break;
            case Change::kRewrite:
            case Change::kRewriteKeepingTheTime:
                patch.assign(patch.size(), static_cast<char>(round));
                ok = pwrite(fd, patch.data(), patch.size(), static_cast<off_t>(size_ / 2)) ==
                     static_cast<ssize_t>(patch.size());
                if (change == Change::kRewriteKeepingTheTime) {
                    ok = ok && futimens(fd, kept) == 0;
                }
                break;
            }
            if (ok) {
                ++changes_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        close(fd);
    }

    std::string path_;
    uint64_t size_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> changes_{0};
    std::thread writer_;
};

}  // namespace robust

#endif
