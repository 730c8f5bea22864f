// sha_digest.cpp (POSIX) - OpenSSL's one-shot digest.
#include "sim/standins/sha/sha_digest.h"

#include <openssl/evp.h>

namespace sha_standin {

bool Sha1(const unsigned char *bytes, size_t length, unsigned char digest[20]) {
    unsigned int size = 0;
    return EVP_Digest(bytes, length, digest, &size, EVP_sha1(), nullptr) == 1 && size == 20;
}

}  // namespace sha_standin
