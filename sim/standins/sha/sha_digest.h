// sha_digest.h - the SHA stand-in's platform seam: one SHA-1 over a buffer.
// posix/ (OpenSSL) and win32/ (BCrypt) implement it.
#ifndef SIM_STANDINS_SHA_DIGEST_H
#define SIM_STANDINS_SHA_DIGEST_H
#include <cstddef>
#include <cstdint>

namespace sha_standin {
bool Sha1(const unsigned char *bytes, size_t length, unsigned char digest[20]);
}

#endif
