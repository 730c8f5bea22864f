/*
 * upload_outside.h - everything the upload reaches outside itself, as one
 * table of function pointers.
 *
 * The session and the request code call only these slots. The DLL fills the
 * table with the real imports (Lumbra, Reader, SHA, MessageBoxA, and the C
 * runtime's heap and stdio from binding/std_outside.h); a test fills it with
 * fakes. Every slot gets ctx first so a fake can find its own state. The
 * Reader slots carry exactly the arguments the reader library receives, so
 * a test can check them.
 */
#ifndef TARVEX_UPLOAD_OUTSIDE_H
#define TARVEX_UPLOAD_OUTSIDE_H

#include <cstddef>
#include <cstdint>

namespace tarvex {

enum class FileReadResult {
    kOk,          // the whole file is in the buffer; *length holds its size
    kCannotRead,  // could not be opened or a read failed
    kTooLong,     // the file holds more than `capacity` bytes; nothing usable
};

struct UploadOutside {
    void *ctx;

    // Lumbra
    int32_t (*ConnectDC)(void *ctx, const char *address, const char *port);
    uint8_t (*Exchange)(void *ctx, int32_t count, const void *bytes, char *reply,
                        int32_t *out);  // st1
    void (*DisconnectDC)(void *ctx);

    // Reader, by ordinal: 1, 2, 12, 18
    uint32_t (*ReaderReadHpId)(void *ctx, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                               int32_t a5, int32_t *length, int32_t a7, uint8_t *out);
    uint32_t (*ReaderReadSdId)(void *ctx, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                               int32_t a5, int32_t *length, int32_t a7, uint8_t *out);
    uint32_t (*ReaderReadClock)(void *ctx, int32_t a1, uint8_t *clock);
    uint32_t (*ReaderSignBlock)(void *ctx, int32_t a1, int32_t *length, uint8_t *block);

    // SHA: 20-byte SHA-1 of count bytes
    void (*Sha1)(void *ctx, int32_t count, const uint8_t *bytes, uint8_t *digest);

    // user32: MessageBoxA(NULL, text, caption, flags); the result is not used
    void (*ShowMessage)(void *ctx, const char *text, const char *caption, uint32_t flags);

    // The trace of one reply on standard output: one or more lines, each
    // ending in '\n', as one text (trace_batch.h).
    void (*Trace)(void *ctx, const char *line);

    // The file buffer and the data file.
    void *(*Allocate)(void *ctx, size_t bytes);
    void (*Release)(void *ctx, void *block);
    FileReadResult (*ReadWholeFile)(void *ctx, const char *path, uint8_t *buffer, size_t capacity,
                                    size_t *length);
};

// Every slot of UploadOutside, once, in the struct's order: its member, the
// short name a call log uses, and whether the call has a failure to report
// (DisconnectDC, the digest, the box, the trace and the release do not).
// The tests' fakes and fault wrappers are made from this list, and their
// build stops when it drifts from the struct (tests/support/seam.h).
#define TARVEX_UPLOAD_SLOTS(X)           \
    X(ConnectDC, "connect", true)        \
    X(Exchange, "st1", true)             \
    X(DisconnectDC, "disconnect", false) \
    X(ReaderReadHpId, "hp", true)        \
    X(ReaderReadSdId, "sd", true)        \
    X(ReaderReadClock, "clock", true)    \
    X(ReaderSignBlock, "sign", true)     \
    X(Sha1, "sha", false)                \
    X(ShowMessage, "box", false)         \
    X(Trace, "trace", false)             \
    X(Allocate, "alloc", true)           \
    X(Release, "release", false)         \
    X(ReadWholeFile, "read", true)

}  // namespace tarvex

#endif
