// dc_crypto.h - what dc-sim needs of OpenSSL: SHA-1, a streamed SHA-256 and
// the check of the security module's signature with the public test key.
#ifndef SIM_DC_CRYPTO_H
#define SIM_DC_CRYPTO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dcsim {

void Sha1(const void *bytes, size_t length, uint8_t digest[20]);

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream &) = delete;
    Sha256Stream &operator=(const Sha256Stream &) = delete;
    void Update(const void *bytes, size_t length);
    std::string HexDigest();  // finishes the stream

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class PublicKey {
public:
    // Reads a PEM public key; ok() tells whether it was one (RSA, 1024 bits).
    explicit PublicKey(const std::string &pemPath);
    ~PublicKey();
    PublicKey(const PublicKey &) = delete;
    PublicKey &operator=(const PublicKey &) = delete;
    bool ok() const { return key_ != nullptr; }
    // RSA PKCS#1 v1.5 with SHA-1 over the 128-byte block.
    bool Verifies(const uint8_t block[128], const uint8_t signature[128]) const;

private:
    void *key_ = nullptr;  // EVP_PKEY
};

}  // namespace dcsim

#endif
