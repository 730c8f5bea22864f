/*
 * sha.cpp - stand-in for the digest library: SHA(n, bytes, digest) fills a
 * real 20-byte SHA-1 and returns 0. Bad arguments (a negative count, a NULL
 * pointer where bytes are needed) return -1 and leave the digest alone.
 */
#include "outside/sha.h"
#include "sim/standins/sha/sha_digest.h"

#if defined(_WIN32)
#define SHA_EXPORT  // exported through outside/SHA.def
#else
#define SHA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" SHA_EXPORT int32_t OUTSIDE_CDECL SHA(int32_t nCount, const unsigned char *pBytes,
                                                unsigned char *pDigest) {
    static const unsigned char kNothing[1] = {0};
    if (nCount < 0 || !pDigest || (nCount > 0 && !pBytes)) {
        return -1;
    }
    return sha_standin::Sha1(nCount ? pBytes : kNothing, static_cast<size_t>(nCount), pDigest) ? 0
                                                                                               : -1;
}
