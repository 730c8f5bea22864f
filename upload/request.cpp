/*
 * request.cpp - the five field texts, the digest input, the sign block and
 * the tagged upload header.
 *
 *   reader       FormatClockStamp, ReadHpIdentifier, ReadSdIdentifier,
 *                ReadReaderClock
 *   signing      BuildDigestInput, BuildSignBlock, SignDigest
 *   header       BuildUploadHeader
 *
 * Every write is bounded by the caller's declared area; field texts longer
 * than their widths are cut rather than allowed to overrun the header.
 */
#include "upload/request.h"

#include <cstdio>
#include <cstring>

namespace tarvex {

namespace {

// Only the low byte of a Reader status means anything; 0 is success.
inline uint8_t ReaderStatusByte(uint32_t status) { return static_cast<uint8_t>(status & 0xFFu); }

// Appends at most `width` bytes of a zero-terminated text; returns the new end.
uint8_t *AppendField(uint8_t *at, const char *text, size_t width) {
    if (text == nullptr) {
        return at;  // memcpy from a null pointer is undefined, even of no bytes
    }
    size_t n = strnlen(text, width);
    memcpy(at, text, n);
    return at + n;
}

const uint8_t kTrailer[] = {'<', 'v', 'n', '=', '1', '>', '1', '<', 'E', '>'};
static_assert(sizeof kTrailer == 10, "trailer is ten bytes, no terminator");

}  // namespace

void FormatClockStamp(const uint8_t clock[kReaderClockSize], char stamp[kDtRoom]) {
    const unsigned yearByte = clock[5];
    const int year =
        2000 + 10 * static_cast<int>(yearByte >> 4) + static_cast<int>(yearByte & 0x0Fu);
    snprintf(stamp, kDtRoom, "%04d%02x%02x%02x%02x%02x", year, static_cast<unsigned>(clock[4]),
             static_cast<unsigned>(clock[3]), static_cast<unsigned>(clock[2]),
             static_cast<unsigned>(clock[1]), static_cast<unsigned>(clock[0]));
}

namespace {

// Reader ordinals 1 and 2: the same call but for the third argument and the
// identifier's width.
using ReadIdSlot = uint32_t (*)(void *ctx, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                int32_t a5, int32_t *length, int32_t a7, uint8_t *out);

bool ReadIdentifier(const UploadOutside &outside, ReadIdSlot slot, int32_t a3, size_t width,
                    char *out) {
    int32_t length = static_cast<int32_t>(width);
    const uint32_t status =
        slot(outside.ctx, 0, 2, a3, 0, 0, &length, 0, reinterpret_cast<uint8_t *>(out));
    if (ReaderStatusByte(status) != 0) {
        return false;
    }
    // A zero byte would end the text early while the header still declares
    // the full width, so such an identifier is no usable read.
    if (memchr(out, 0, width) != nullptr) {
        return false;
    }
    out[width] = '\0';
    return true;
}

}  // namespace

bool ReadHpIdentifier(const UploadOutside &outside, char out[kHpRoom]) {
    return ReadIdentifier(outside, outside.ReaderReadHpId, 56, kHpLength, out);
}

bool ReadSdIdentifier(const UploadOutside &outside, char out[kSdRoom]) {
    return ReadIdentifier(outside, outside.ReaderReadSdId, 0, kSdLength, out);
}

bool ReadReaderClock(const UploadOutside &outside, char dt[kDtRoom]) {
    uint8_t clock[kReaderClockSize] = {};
    if (ReaderStatusByte(outside.ReaderReadClock(outside.ctx, 0, clock)) != 0) {
        return false;
    }
    FormatClockStamp(clock, dt);
    return true;
}

size_t BuildDigestInput(const char *hp, const char *sd, const char *dt, const char *rs,
                        const char *sz, uint8_t out[kDigestInputMax]) {
    uint8_t *at = out;
    at = AppendField(at, hp, kHpLength);
    at = AppendField(at, sd, kSdLength);
    at = AppendField(at, dt, kStampLength);
    at = AppendField(at, rs, kNumberTextMax);
    at = AppendField(at, sz, kNumberTextMax);
    return static_cast<size_t>(at - out);
}

void BuildSignBlock(const uint8_t digest[kDigestSize], uint8_t block[kSignBlockSize]) {
    memset(block, 0, kSignBlockSize);
    block[0] = 0x6A;
    block[106] = 0x01;
    memcpy(block + 107, digest, kDigestSize);
    block[127] = 0xBC;
}

bool SignDigest(const UploadOutside &outside, const uint8_t *input, size_t length,
                uint8_t signature[kSignBlockSize]) {
    uint8_t digest[kDigestSize] = {};
    outside.Sha1(outside.ctx, static_cast<int32_t>(length), input, digest);

    uint8_t block[kSignBlockSize];
    BuildSignBlock(digest, block);
    int32_t blockLength = static_cast<int32_t>(kSignBlockSize);
    if (ReaderStatusByte(outside.ReaderSignBlock(outside.ctx, 0, &blockLength, block)) != 0) {
        return false;
    }
    // The module replaced the block with its signature.
    memcpy(signature, block, kSignBlockSize);
    return true;
}

size_t BuildUploadHeader(const char *hp, const char *sd, const char *dt, const char *rs,
                         const char *sz, const uint8_t signature[kSignBlockSize],
                         uint8_t out[kUploadHeaderMax]) {
    // The precisions keep the header text within 103 characters whatever the
    // caller hands in, so the signature and trailer always fit the 241 bytes,
    // and the declared rs/sz lengths always match what is carried.
    const int rsLength = static_cast<int>(rs ? strnlen(rs, kNumberTextMax) : 0);
    const int szLength = static_cast<int>(sz ? strnlen(sz, kNumberTextMax) : 0);
    char text[kUploadHeaderMax - kSignBlockSize - sizeof kTrailer + 1];  // 103 and a zero
    const int written = snprintf(
        text, sizeof text, "01<hp=10>%.10s<sd=12>%.12s<dt=14>%.14s<rs=%d>%.*s<sz=%d>%.*s<ds=128>",
        hp ? hp : "", sd ? sd : "", dt ? dt : "", rsLength, rsLength, rs ? rs : "", szLength,
        szLength, sz ? sz : "");
    size_t n = written < 0 ? 0 : static_cast<size_t>(written);
    if (n > sizeof text - 1) {
        n = sizeof text - 1;
    }

    memcpy(out, text, n);
    memcpy(out + n, signature, kSignBlockSize);
    memcpy(out + n + kSignBlockSize, kTrailer, sizeof kTrailer);
    return n + kSignBlockSize + sizeof kTrailer;
}

}  // namespace tarvex
