// dc_crypto.cpp - OpenSSL behind dc_crypto.h.
#include "sim/dc-sim/dc_crypto.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>

namespace dcsim {

void Sha1(const void *bytes, size_t length, uint8_t digest[20]) {
    unsigned int size = 0;
    EVP_Digest(bytes, length, digest, &size, EVP_sha1(), nullptr);
}

// Kept out of the header so that users of Sha256Stream need no OpenSSL include. The context lives
// exactly as long as the stream.
struct Sha256Stream::Impl {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256Stream::Sha256Stream() : impl_(new Impl) {
    EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr);
}
// Defined here because unique_ptr can delete an Impl only where the type is complete.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(const void *bytes, size_t length) {
    EVP_DigestUpdate(impl_->ctx, bytes, length);
}

std::string Sha256Stream::HexDigest() {
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_DigestFinal_ex(impl_->ctx, digest, &size);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

PublicKey::PublicKey(const std::string &pemPath) {
    FILE *f = std::fopen(pemPath.c_str(), "r");
    if (!f) {
        return;
    }
    EVP_PKEY *key = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    // A size of 128 bytes is a 1024-bit modulus, so a signature fills exactly the 128 bytes that
    // Verifies passes on. Any other key is freed and key_ stays null, which ok() reports.
    if (key && (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_size(key) != 128)) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    key_ = key;
}

PublicKey::~PublicKey() { EVP_PKEY_free(static_cast<EVP_PKEY *>(key_)); }

bool PublicKey::Verifies(const uint8_t block[128], const uint8_t signature[128]) const {
    if (!key_) {
        return false;
    }
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // EVP_DigestVerify hashes the 128-byte block itself, so callers pass the block and not its
    // SHA-1. Only 1 counts as verified, because OpenSSL reports errors with other values, some of
    // them negative.
    bool ok = ctx &&
              EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr,
                                   static_cast<EVP_PKEY *>(key_)) == 1 &&
              EVP_DigestVerify(ctx, signature, 128, block, 128) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

}  // namespace dcsim
