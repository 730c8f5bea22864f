// reader_platform.cpp (POSIX) - local time and OpenSSL signing.
#include "sim/standins/reader/reader_platform.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <ctime>

#include "sim/standins/reader/test_reader_key.h"

namespace reader_standin {

LocalTime NowLocal() {
    time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

bool SignWithTestKey(uint8_t block[kBlockSize]) {
    BIO *bio = BIO_new_mem_buf(kTestReaderKeyPem, -1);
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    uint8_t signature[kBlockSize];
    size_t length = sizeof signature;
    bool ok = key && ctx && EVP_PKEY_get_size(key) == static_cast<int>(kBlockSize) &&
              EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
              EVP_DigestSign(ctx, signature, &length, block, kBlockSize) == 1 &&
              length == kBlockSize;
    if (ok) {
        std::memcpy(block, signature, kBlockSize);
    }
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    BIO_free(bio);
    return ok;
}

}  // namespace reader_standin
