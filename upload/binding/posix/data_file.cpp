/*
 * The data file, natively: a regular file, told by fstat of the open
 * descriptor, so a name that changes between a look and the open changes
 * nothing.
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

}  // namespace tarvex::binding
