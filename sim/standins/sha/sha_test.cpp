// SHA stand-in: known SHA-1 vectors and argument checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "outside/sha.h"
#include "tests/support/table_rows.h"

namespace {

std::string Hex(const unsigned char *d, size_t n) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", d[i]);
        s += two;
    }
    return s;
}

TEST(ShaStandin, KnownVectors) {
    struct Case {
        const char *name;
        std::string input;
        const char *digest;
    } cases[] = {
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"zero bytes count", std::string("a\0b", 3), "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        unsigned char digest[21];
        std::memset(digest, 0xEE, sizeof digest);
        EXPECT_EQ(SHA(static_cast<int32_t>(c.input.size()),
                      reinterpret_cast<const unsigned char *>(c.input.data()), digest),
                  0);
        EXPECT_EQ(Hex(digest, 20), c.digest);
        EXPECT_EQ(digest[20], 0xEE);
    }
    unsigned char digest[20];
    EXPECT_EQ(SHA(0, nullptr, digest), 0);
    EXPECT_EQ(Hex(digest, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(ShaStandin, BadArgumentsLeaveTheDigestAlone) {
    unsigned char digest[20];
    std::memset(digest, 0xEE, sizeof digest);
    EXPECT_EQ(SHA(-1, reinterpret_cast<const unsigned char *>("x"), digest), -1);
    EXPECT_EQ(SHA(3, nullptr, digest), -1);
    EXPECT_EQ(SHA(1, reinterpret_cast<const unsigned char *>("x"), nullptr), -1);
    for (unsigned char b : digest) {
        EXPECT_EQ(b, 0xEE);
    }
}

}  // namespace
