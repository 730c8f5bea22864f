/*
 * std_outside.h - the heap, the data file and the trace slots of the
 * outside table through the C runtime.
 */
#ifndef TARVEX_STD_OUTSIDE_H
#define TARVEX_STD_OUTSIDE_H

#include <cstddef>
#include <cstdint>

#include "upload/upload_outside.h"

namespace tarvex {

// The C runtime's malloc/free and a binary-mode fopen/fread, for bindings
// that have nothing better (both DLL builds use them).
void *StdAllocate(void *ctx, size_t bytes);
void StdRelease(void *ctx, void *block);
FileReadResult StdReadWholeFile(void *ctx, const char *path, uint8_t *buffer, size_t capacity,
                                size_t *length);
void StdoutTrace(void *ctx, const char *line);

}  // namespace tarvex

#endif
