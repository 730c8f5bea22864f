// sha_digest.cpp (Windows) - BCrypt hash object, one HashData call.
#include "sim/standins/sha/sha_digest.h"

#include "sim/standins/bcrypt_sha1.h"

namespace sha_standin {

bool Sha1(const unsigned char *bytes, size_t length, unsigned char digest[20]) {
    return standin::BcryptSha1(bytes, static_cast<ULONG>(length), digest);
}

}  // namespace sha_standin
