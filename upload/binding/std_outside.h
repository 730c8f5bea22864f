/*
 * std_outside.h - the heap, the data file and the trace slots of the
 * outside table through the C runtime.
 */
#ifndef TARVEX_STD_OUTSIDE_H
#define TARVEX_STD_OUTSIDE_H

#include <cstddef>
#include <cstdint>

#include "upload/binding/data_file.h"
#include "upload/upload_outside.h"

namespace tarvex {

// The C runtime's malloc/free and the data file's checked binary read
// (data_file.h), for bindings that have nothing better (both DLL builds use
// them).
void *StdAllocate(void *ctx, size_t bytes);
void StdRelease(void *ctx, void *block);
FileReadResult StdReadWholeFile(void *ctx, const char *path, uint8_t *buffer, size_t capacity,
                                size_t *length);
void StdoutTrace(void *ctx, const char *line);

namespace binding {

// The data file's platform calls as one table, so that a test can hand the
// read its own (a stamp on a coarse clock, say) and drive its checks.
struct DataFileCalls {
    bool (*open)(const char *path, DataFile *file);
    bool (*stamp)(std::FILE *file, FileStamp *stamp);
    bool (*watchHeld)(const DataFile &file);
    void (*close)(const DataFile &file);
};

// The platform's own: data_file.h.
extern const DataFileCalls kPlatformDataFile;

// StdReadWholeFile over the given calls.
FileReadResult ReadDataFile(const DataFileCalls &calls, const char *path, uint8_t *buffer,
                            size_t capacity, size_t *length);

}  // namespace binding

}  // namespace tarvex

#endif
