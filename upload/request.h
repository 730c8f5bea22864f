/*
 * request.h - the signed upload request: the five field texts, the digest
 * input, the block the security module signs, and the tagged header.
 *
 * The formatting functions are pure; the Read and Sign functions go to the
 * reader through the UploadOutside table.
 */
#ifndef TARVEX_REQUEST_H
#define TARVEX_REQUEST_H

#include <cstddef>
#include <cstdint>

#include "upload_outside.h"

namespace tarvex {

// Field lengths, and room for each with its terminating zero.
inline constexpr size_t kHpLength = 10;
inline constexpr size_t kSdLength = 12;
inline constexpr size_t kStampLength = 14;      // dt: YYYYMMDDhhmmss
inline constexpr size_t kNumberTextMax = 11;    // rs, sz: "-2147483648"
inline constexpr size_t kHpRoom = kHpLength + 1;
inline constexpr size_t kSdRoom = kSdLength + 1;
inline constexpr size_t kDtRoom = kStampLength + 1;
inline constexpr size_t kNumberRoom = kNumberTextMax + 1;

inline constexpr size_t kReaderClockSize = 8;
inline constexpr size_t kDigestSize = 20;
inline constexpr size_t kSignBlockSize = 128;
inline constexpr size_t kDigestInputMax = kHpLength + kSdLength + kStampLength + 2 * kNumberTextMax;  // 58
inline constexpr size_t kUploadHeaderMax = 241;

// strtol-style decimal conversion to 32 bits: leading white space, one
// optional sign, digits up to the first non-digit; no digit gives 0. Values
// beyond the 32-bit range clamp to INT32_MAX / INT32_MIN. A NULL text is 0.
int32_t ParseDecimal32(const char *text);

// The canonical decimal text of ParseDecimal32(text), 1 to 11 characters.
void NormaliseNumberText(const char *text, char out[kNumberRoom]);

// The 14-character stamp YYYYMMDDhhmmss of an 8-byte BCD ReaderClock.
void FormatClockStamp(const uint8_t clock[kReaderClockSize], char stamp[kDtRoom]);

// Reader ordinals 1 and 2. False when the reader reports failure, or when
// the identifier holds a zero byte (the header would declare more than it
// carries). On success out holds the identifier and a zero.
bool ReadHpIdentifier(const UploadOutside &outside, char out[kHpRoom]);
bool ReadSdIdentifier(const UploadOutside &outside, char out[kSdRoom]);

// Reader ordinal 12. Writes `wanted` (0..14) characters of the stamp and a
// zero into dest and returns 0, or returns the reader's nonzero status byte
// and leaves dest alone.
uint8_t ReadReaderClock(const UploadOutside &outside, char *dest, size_t wanted);

// hp sd dt rs sz joined with nothing between; returns the length (38..58).
size_t BuildDigestInput(const char *hp, const char *sd, const char *dt, const char *rs,
                        const char *sz, uint8_t out[kDigestInputMax]);

// 0x6A, 105 zeros, 0x01, the digest, 0xBC.
void BuildSignBlock(const uint8_t digest[kDigestSize], uint8_t block[kSignBlockSize]);

// SHA-1 of the input through the SHA slot, then the block signed in place by
// Reader ordinal 18. False when the module refuses.
bool SignDigest(const UploadOutside &outside, const uint8_t *input, size_t length,
                uint8_t signature[kSignBlockSize]);

// "01<hp=10>..<sd=12>..<dt=14>..<rs=N>..<sz=N>..<ds=128>", the signature,
// "<vn=1>1<E>". Returns the message length (219..241).
size_t BuildUploadHeader(const char *hp, const char *sd, const char *dt, const char *rs,
                         const char *sz, const uint8_t signature[kSignBlockSize],
                         uint8_t out[kUploadHeaderMax]);

}  // namespace tarvex

#endif
