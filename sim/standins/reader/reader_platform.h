/*
 * reader_platform.h - what the Reader stand-in needs from the platform: the
 * local time and the security module's signature. posix/ (OpenSSL) and
 * win32/ (BCrypt) each implement it; the build picks the folder.
 */
#ifndef SIM_STANDINS_READER_PLATFORM_H
#define SIM_STANDINS_READER_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace reader_standin {

inline constexpr size_t kBlockSize = 128;

struct LocalTime {
    int year, month, day, hour, minute, second;
};

LocalTime NowLocal();

// Replaces the block by the RSA-1024 PKCS#1 v1.5 signature, with SHA-1,
// over its 128 bytes, made with the test key. False if the crypto failed;
// the block is then unchanged.
bool SignWithTestKey(uint8_t block[kBlockSize]);

}  // namespace reader_standin

#endif
