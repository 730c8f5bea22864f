/*
 * The data file, natively: a regular file, told by fstat of the open
 * descriptor, so a name that changes between a look and the open changes
 * nothing. Nothing here keeps writers out, so a change during the read is
 * told by fstat too: the size, and the modification and change times.
 */
#include "upload/binding/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex::binding {

std::FILE *OpenRegularFile(const char *path) {
    // O_NONBLOCK so a FIFO with no writer does not hold up the open, and
    // O_NOCTTY so a terminal never becomes the host's controlling one.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE *file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

namespace {

uint64_t Nanoseconds(const struct timespec &t) {
    constexpr uint64_t kNanosecondsPerSecond = 1000000000;
    return static_cast<uint64_t>(t.tv_sec) * kNanosecondsPerSecond +
           static_cast<uint64_t>(t.tv_nsec);
}

}  // namespace

bool StampOpenFile(std::FILE *file, FileStamp *stamp) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0) {
        return false;
    }
    stamp->size = static_cast<uint64_t>(st.st_size);
    stamp->modified = Nanoseconds(st.st_mtim);
    stamp->changed = Nanoseconds(st.st_ctim);
    return true;
}

}  // namespace tarvex::binding
