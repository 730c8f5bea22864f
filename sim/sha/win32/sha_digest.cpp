// sha_digest.cpp (Windows) - BCrypt hash object, one HashData call.
#include "sim/sha/sha_digest.h"

#include "sim/bcrypt_sha1.h"

namespace sha_sim {

bool Sha1(const unsigned char *bytes, size_t length, unsigned char digest[20]) {
    return sim::BcryptSha1(bytes, static_cast<ULONG>(length), digest);
}

}  // namespace sha_sim
