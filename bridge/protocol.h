/*
 * protocol.h - what the 64-bit DLLs and the 32-bit surrogate say to each
 * other: one request and one answer per call, each a byte buffer.
 *
 * A request carries the call (an upload or a probe), the value of the
 * inherited handle the surrogate writes its answer to, and the call's
 * arguments byte for byte: each text is a presence byte (0 for a NULL
 * pointer), a 32-bit length and that many bytes followed by a zero byte, so
 * an ANSI path in any code page (Big5 with 0x5C second bytes included)
 * arrives as it left. An answer carries the call, whether the surrogate
 * could make it, and its 32-bit result. Numbers are little-endian.
 *
 * Pure functions on buffers, with no platform calls: the DLLs and the
 * surrogate bind them to pipes, the unit tests and the fuzz target call
 * them directly.
 */
#ifndef KY_BRIDGE_PROTOCOL_H
#define KY_BRIDGE_PROTOCOL_H

#include <cstddef>
#include <cstdint>

namespace kybridge {

enum class Call : uint8_t { kUpload = 1, kProbe = 2 };

// Whether the surrogate made the call. kNoLibrary: Tarvex.dll or Morbel.dll
// (or its export) could not be loaded from the surrogate's folder.
enum class Status : uint8_t { kCalled = 0, kNoLibrary = 1 };

// The longest text one argument may be: more than any path Windows opens
// (32767 UTF-16 units, at most two ANSI bytes each) and any number text.
inline constexpr uint32_t kMaxText = 65536;
inline constexpr size_t kMagicSize = 4;
inline constexpr size_t kTextHeader = 1 + 4;  // presence byte, length
// magic, call, answer handle
inline constexpr size_t kRequestHeader = kMagicSize + 1 + 4;
inline constexpr size_t kProbeRequestSize = kRequestHeader + 1;
inline constexpr size_t kUploadTexts = 3;
inline constexpr size_t kMaxRequest = kRequestHeader + kUploadTexts * (kTextHeader + kMaxText + 1);
// magic, call, status, result
inline constexpr size_t kAnswerSize = kMagicSize + 1 + 1 + 4;

// One text argument as decoded: bytes points into the request buffer and is
// zero-terminated there; nullptr for a NULL argument.
struct Text {
    const char *bytes;
    uint32_t length;
};

struct Request {
    Call call;
    uint32_t answerHandle;
    Text file, size, count;  // kUpload
    uint8_t port;            // kProbe
};

// The size of the upload request for these texts (any may be NULL), or 0
// when a text is longer than kMaxText.
size_t UploadRequestSize(const char *file, const char *size, const char *count);

// Write a request into out (capacity cap). Returns the bytes written, or 0
// when it does not fit (or a text is too long); out is then unspecified.
size_t EncodeUploadRequest(uint32_t answerHandle, const char *file, const char *size,
                           const char *count, uint8_t *out, size_t cap);
size_t EncodeProbeRequest(uint32_t answerHandle, uint8_t port, uint8_t *out, size_t cap);

enum class Parse { kOk, kIncomplete, kBad };

// Read the request at the start of in[0..len). kIncomplete: a prefix of a
// valid request, more bytes are needed; kBad: no request starts with these
// bytes. On kOk *used is the request's size and *out points into in.
Parse DecodeRequest(const uint8_t *in, size_t len, Request *out, size_t *used);

// The answer of one call, exactly kAnswerSize bytes.
void EncodeAnswer(Call call, Status status, int32_t result, uint8_t out[kAnswerSize]);

// True when in[0..len) is exactly one answer to call.
bool DecodeAnswer(const uint8_t *in, size_t len, Call call, Status *status, int32_t *result);

}  // namespace kybridge

#endif
