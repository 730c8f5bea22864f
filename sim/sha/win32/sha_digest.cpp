// sha_digest.cpp (Windows) - BCrypt hash object, one HashData call.
#include "sim/sha/sha_digest.h"

#include <windows.h>
#include <bcrypt.h>

namespace sha_sim {

bool Sha1(const unsigned char *bytes, size_t length, unsigned char digest[20]) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0) == 0 &&
              BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
              BCryptHashData(hash, const_cast<PUCHAR>(bytes), static_cast<ULONG>(length), 0) == 0 &&
              BCryptFinishHash(hash, digest, 20, 0) == 0;
    if (hash)
        BCryptDestroyHash(hash);
    if (alg)
        BCryptCloseAlgorithmProvider(alg, 0);
    return ok;
}

}  // namespace sha_sim
