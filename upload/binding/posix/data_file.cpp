/*
 * The data file, natively: a regular file, told by fstat of the open
 * descriptor, so a name that changes between a look and the open changes
 * nothing.
 *
 * A writer is seen, not guessed, where Linux grants a read lease: it is
 * granted only while no descriptor and no writable shared mapping has the
 * file open for writing, and any later open for writing (or a truncate)
 * breaks it. So a file that a writer holds open (EAGAIN: a mapping writer,
 * a write already running, a host's own write descriptor) is refused at
 * once, since a writer at work cannot be told from an idle one; a writer
 * that opens the file during the read waits until the file is closed, and
 * the upload, seeing the lease broken, sends nothing.
 *
 * Where no lease can be had for another reason the read falls back to what
 * it can see: the stamps (size, modification and change time) and a second
 * read of the bytes after a pause (std_outside.cpp). That is the case when
 * the process neither owns the file nor has CAP_LEASE (EACCES), and on a
 * file system or kernel without leases (EINVAL: NFS, many FUSE file
 * systems, leases switched off). There a writer that changes no time (a
 * shared mapping's stores into dirty pages, a clock of 2-second steps on
 * FAT) is seen only by the second read, and one that stops in the middle
 * of its file for longer than the read takes is not seen at all.
 */
#include "upload/binding/data_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex::binding {
namespace {

// A lease's break is told to the open file's owner by a signal: SIGIO,
// whose default action ends the process, unless F_SETSIG names another.
// Taking the lease makes this process the owner, so the owner is cleared
// at once and no signal goes while the file is read. For a writer that
// comes in the instant between, the signal is SIGURG, which a process
// ignores unless it asked for it.
constexpr int kLeaseBreakSignal = SIGURG;

enum class Lease { kTaken, kWriterHoldsTheFile, kNone };

Lease TakeReadLease(int fd) {
    if (fcntl(fd, F_SETSIG, kLeaseBreakSignal) != 0) {
        return Lease::kNone;
    }
    if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        return errno == EAGAIN ? Lease::kWriterHoldsTheFile : Lease::kNone;
    }
    if (fcntl(fd, F_SETOWN, 0) != 0) {
        (void)fcntl(fd, F_SETLEASE, F_UNLCK);
        return Lease::kNone;
    }
    return Lease::kTaken;
}

}  // namespace

bool OpenDataFile(const char *path, DataFile *file) {
    // O_NONBLOCK so a FIFO with no writer does not hold up the open, and
    // O_NOCTTY so a terminal never becomes the host's controlling one.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return false;
    }
    const Lease lease = TakeReadLease(fd);
    if (lease == Lease::kWriterHoldsTheFile) {
        close(fd);
        return false;
    }
    const WriterWatch watch =
        lease == Lease::kTaken ? WriterWatch::kLeaseHeld : WriterWatch::kWritersAllowed;
    std::FILE *stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        close(fd);
        return false;
    }
    file->file = stream;
    file->watch = watch;
    return true;
}

// A broken lease reads back as F_UNLCK (the break is pending) or as no
// lease at all (the break's time ran out and the kernel took it).
bool WatchHeld(const DataFile &file) {
    return file.watch != WriterWatch::kLeaseHeld || fcntl(fileno(file.file), F_GETLEASE) == F_RDLCK;
}

// Closing the descriptor ends the lease, and a writer waiting on it goes on.
void CloseDataFile(const DataFile &file) { std::fclose(file.file); }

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

void PauseBeforeSecondLook() {
    constexpr long kNanosecondsPerMillisecond = 1000000;
    struct timespec left = {0, kSecondLookPauseMs * kNanosecondsPerMillisecond};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool SeekOpenFile(std::FILE *file, uint64_t offset) {
    // off_t is 64 bits in every build of ours (x86-64).
    static_assert(sizeof(off_t) == sizeof(uint64_t), "a 64-bit off_t");
    return offset <= static_cast<uint64_t>(INT64_MAX) &&
           fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

}  // namespace tarvex::binding
