/*
 * data_file.h - the data file opened for the upload's read, per platform
 * (posix/data_file.cpp, win32/data_file.cpp).
 */
#ifndef TARVEX_BINDING_DATA_FILE_H
#define TARVEX_BINDING_DATA_FILE_H

#include <cstdint>
#include <cstdio>

namespace tarvex::binding {

// Opens path for reading as raw bytes if it names a regular disk file, and
// gives nullptr for anything else: a device, a pipe, a FIFO, a pty or a
// directory is refused before a byte is read, since a read from one may
// never end and the data centre's link is open all the while. Opening does
// not wait on any of them.
std::FILE *OpenRegularFile(const char *path);

// What the open file's own handle says of it: its size and the times a
// write moves. Two stamps that differ mean the file changed in between.
struct FileStamp {
    uint64_t size;
    uint64_t modified;
    uint64_t changed;
};

// Stamps the open file; false when the platform cannot say.
bool StampOpenFile(std::FILE *file, FileStamp *stamp);

inline bool SameStamp(const FileStamp &a, const FileStamp &b) {
    return a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

}  // namespace tarvex::binding

#endif
