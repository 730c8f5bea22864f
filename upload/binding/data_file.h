/*
 * data_file.h - the data file opened for the upload's read, per platform
 * (posix/data_file.cpp, win32/data_file.cpp).
 */
#ifndef TARVEX_BINDING_DATA_FILE_H
#define TARVEX_BINDING_DATA_FILE_H

#include <cstdio>

namespace tarvex::binding {

// Opens path for reading as raw bytes if it names a regular disk file, and
// gives nullptr for anything else: a device, a pipe, a FIFO, a pty or a
// directory is refused before a byte is read, since a read from one may
// never end and the data centre's link is open all the while. Opening does
// not wait on any of them.
std::FILE *OpenRegularFile(const char *path);

}  // namespace tarvex::binding

#endif
