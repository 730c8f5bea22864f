/*
 * data_file.h - the data file opened for the upload's read, per platform
 * (posix/data_file.cpp, win32/data_file.cpp). What the read makes of it,
 * and when the bytes may go, is std_outside.cpp's.
 */
#ifndef TARVEX_BINDING_DATA_FILE_H
#define TARVEX_BINDING_DATA_FILE_H

#include <cstdint>
#include <cstdio>

namespace tarvex::binding {

// What keeps another program from changing the file while it is read,
// which decides what the read must check before the bytes may go.
enum class WriterWatch {
    // Opened denying writers (Windows): no program that respects share
    // modes can write meanwhile. Only one outside them (a Unix process
    // beside Wine) can, and the stamps tell that.
    kWritersKeptOut,
    // A read lease (Linux): any open of the file for writing breaks it,
    // so an unbroken lease proves no writer came in.
    kLeaseHeld,
    // A writer may hold the file open and write at any moment (Windows), or
    // no lease could be had (Linux): the stamps and a second read of the
    // bytes must both agree with the first.
    kWritersAllowed,
};

struct DataFile {
    std::FILE *file;
    WriterWatch watch;
};

// Opens path for reading as raw bytes if it names a regular disk file:
// a device, a pipe, a FIFO, a pty or a directory is refused (false)
// before a byte is read, since a read from one may never end and the data
// centre's link is open all the while. Opening does not wait on any of
// them. The caller closes *file with CloseDataFile.
bool OpenDataFile(const char *path, DataFile *file);

// Whether the file's watch still holds: false once a writer broke the
// lease. Always true where nothing is there to break.
bool WatchHeld(const DataFile &file);

// Lets go of the watch and closes the file.
void CloseDataFile(const DataFile &file);

// What the open file's own handle says of it: its size and the times a
// write moves. The change time also moves for a rename over the file, a
// new link or a change of mode, which change no byte.
struct FileStamp {
    uint64_t size;
    uint64_t modified;
    uint64_t changed;
};

// Stamps the open file; false when the platform cannot say.
bool StampOpenFile(std::FILE *file, FileStamp *stamp);

// Two stamps that differ mean the bytes may have changed in between. The
// change time counts unless a lease already proves no writer came in: a
// writer can put the modification time back, and only the change time
// then tells, while under the lease it would only refuse a whole file.
inline bool SameStamp(const FileStamp &a, const FileStamp &b, bool changeTimeCounts) {
    const bool sameChange = !changeTimeCounts || a.changed == b.changed;
    return a.size == b.size && a.modified == b.modified && sameChange;
}

// Where a writer may be at work, the second read waits this long after
// the first, so a writer that was between two of its writes when the
// first began has time to show itself.
inline constexpr unsigned kSecondLookPauseMs = 100;
void PauseBeforeSecondLook();

// Moves the file's position to offset (past 2 and 4 GiB too); false if it
// cannot.
bool SeekOpenFile(std::FILE *file, uint64_t offset);

}  // namespace tarvex::binding

#endif
