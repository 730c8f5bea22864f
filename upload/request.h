/*
 * request.h - the signed upload request: the five field texts, the digest
 * input, the block the security module signs, and the tagged header.
 *
 * The Build and Format functions are pure and cannot fail: each writes into
 * a caller's area of the declared size, and those that build a message
 * return its length. The Read and Sign functions go to the reader through the
 * UploadOutside table and return true when the reader succeeded and what it
 * handed over is usable; on false their output holds nothing to rely on.
 * Only the low byte of a reader status counts, 0 being success.
 */
#ifndef TARVEX_REQUEST_H
#define TARVEX_REQUEST_H

#include <cstddef>
#include <cstdint>

#include "upload/number_text.h"
#include "upload/upload_outside.h"

namespace tarvex {

// Field lengths, and room for each with its terminating zero.
inline constexpr size_t kHpLength = 10;
inline constexpr size_t kSdLength = 12;
inline constexpr size_t kStampLength = 14;  // dt: YYYYMMDDhhmmss
inline constexpr size_t kHpRoom = kHpLength + 1;
inline constexpr size_t kSdRoom = kSdLength + 1;
inline constexpr size_t kDtRoom = kStampLength + 1;

inline constexpr size_t kReaderClockSize = 8;
inline constexpr size_t kDigestSize = 20;
inline constexpr size_t kSignBlockSize = 128;
inline constexpr size_t kDigestInputMax =
    kHpLength + kSdLength + kStampLength + 2 * kNumberTextMax;  // 58
inline constexpr size_t kUploadHeaderMax = 241;

// The 14-character stamp YYYYMMDDhhmmss of an 8-byte BCD ReaderClock.
void FormatClockStamp(const uint8_t clock[kReaderClockSize], char stamp[kDtRoom]);

// Reader ordinals 1 and 2. False when the reader reports failure, or when
// the identifier holds a zero byte (the header would declare more than it
// carries). On true out holds the identifier and a zero.
bool ReadHpIdentifier(const UploadOutside &outside, char out[kHpRoom]);
bool ReadSdIdentifier(const UploadOutside &outside, char out[kSdRoom]);

// Reader ordinal 12. On true dt holds the 14-character stamp and a zero; on
// false dt is left alone.
bool ReadReaderClock(const UploadOutside &outside, char dt[kDtRoom]);

// hp sd dt rs sz joined with nothing between; returns the length (38..58).
size_t BuildDigestInput(const char *hp, const char *sd, const char *dt, const char *rs,
                        const char *sz, uint8_t out[kDigestInputMax]);

// 0x6A, 105 zeros, 0x01, the digest, 0xBC.
void BuildSignBlock(const uint8_t digest[kDigestSize], uint8_t block[kSignBlockSize]);

// SHA-1 of the input through the SHA slot, then the block signed in place by
// Reader ordinal 18. False when the module refuses; signature is then left
// alone.
bool SignDigest(const UploadOutside &outside, const uint8_t *input, size_t length,
                uint8_t signature[kSignBlockSize]);

// "01<hp=10>..<sd=12>..<dt=14>..<rs=N>..<sz=N>..<ds=128>", the signature,
// "<vn=1>1<E>". Returns the message length (219..241).
size_t BuildUploadHeader(const char *hp, const char *sd, const char *dt, const char *rs,
                         const char *sz, const uint8_t signature[kSignBlockSize],
                         uint8_t out[kUploadHeaderMax]);

}  // namespace tarvex

#endif
