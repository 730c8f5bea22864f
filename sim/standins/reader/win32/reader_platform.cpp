// reader_platform.cpp (Windows) - local time and BCrypt signing.
//
// BCryptSignHash with PKCS#1 padding and the SHA-1 algorithm id: Wine
// implements this, while raw RSA (BCRYPT_PAD_NONE) it does not.
#include "sim/standins/reader/reader_platform.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "sim/standins/bcrypt_sha1.h"
#include "sim/standins/reader/test_reader_key.h"

namespace reader_standin {

LocalTime NowLocal() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

bool SignWithTestKey(uint8_t block[kBlockSize]) {
    uint8_t digest[20];
    if (!standin::BcryptSha1(block, kBlockSize, digest)) {
        return false;
    }

    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    BCRYPT_PKCS1_PADDING_INFO padding = {BCRYPT_SHA1_ALGORITHM};
    uint8_t signature[kBlockSize];
    ULONG length = 0;
    bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_RSA_ALGORITHM, nullptr, 0) == 0 &&
              BCryptImportKeyPair(alg, nullptr, BCRYPT_RSAPRIVATE_BLOB, &key,
                                  const_cast<PUCHAR>(kTestReaderKeyBlob), sizeof kTestReaderKeyBlob,
                                  0) == 0 &&
              BCryptSignHash(key, &padding, digest, sizeof digest, signature, sizeof signature,
                             &length, BCRYPT_PAD_PKCS1) == 0 &&
              length == kBlockSize;
    if (ok) {
        std::memcpy(block, signature, kBlockSize);
    }
    if (key) {
        BCryptDestroyKey(key);
    }
    if (alg) {
        BCryptCloseAlgorithmProvider(alg, 0);
    }
    return ok;
}

}  // namespace reader_standin
