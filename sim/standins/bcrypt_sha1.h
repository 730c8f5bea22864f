/*
 * bcrypt_sha1.h - SHA-1 through a BCrypt hash object, for the stand-ins'
 * Windows builds. Header-only, so that each stand-in still builds as one
 * module with nothing shared to link.
 */
#ifndef SIM_STANDINS_BCRYPT_SHA1_H
#define SIM_STANDINS_BCRYPT_SHA1_H

#include <windows.h>
#include <bcrypt.h>

namespace standin {

// One HashData call over the whole input. False if BCrypt refuses any step.
inline bool BcryptSha1(const unsigned char *bytes, ULONG length, unsigned char digest[20]) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0) == 0 &&
              BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
              BCryptHashData(hash, const_cast<PUCHAR>(bytes), length, 0) == 0 &&
              BCryptFinishHash(hash, digest, 20, 0) == 0;
    if (hash) {
        BCryptDestroyHash(hash);
    }
    if (alg) {
        BCryptCloseAlgorithmProvider(alg, 0);
    }
    return ok;
}

}  // namespace standin

#endif
