// Reader stand-in: identifiers, clock, signing, failure injection, and the
// generated key header against the fixture key.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "outside/reader.h"
#include "sim/standins/reader/reader_standin.h"
#include "sim/standins/reader/test_reader_key.h"
#include "tests/support/table_rows.h"

namespace {

std::string ReadText(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

EVP_PKEY *LoadKey(const char *path, bool priv) {
    FILE *f = std::fopen(path, "r");
    if (!f) {
        return nullptr;
    }
    EVP_PKEY *key = priv ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr)
                         : PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return key;
}

bool VerifiesWithFixture(const uint8_t block[128], const uint8_t signature[128]) {
    EVP_PKEY *key = LoadKey(KY_TEST_PUBKEY_PEM, false);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, signature, 128, block, 128) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

class ReaderStandin : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *v : {"READER_SIM_HP", "READER_SIM_SD", "READER_SIM_CLOCK",
                              "READER_SIM_FAIL", "READER_SIM_TRACE"}) {
            unsetenv(v);
        }
    }
};

TEST_F(ReaderStandin, Identifiers) {
    struct Case {
        const char *name;
        int ordinal;
        const char *env;  // nullptr: unset
        std::string expected;
    } cases[] = {
        {"hp default", 1, nullptr, READER_SIM_DEFAULT_HP},
        {"sd default", 2, nullptr, READER_SIM_DEFAULT_SD},
        {"hp override", 1, "HP12345678", "HP12345678"},
        {"sd override cut to 12", 2, "SD0000000077extra", "SD0000000077"},
        {"short hp padded with zeros", 1, "HP1", std::string("HP1\0\0\0\0\0\0\0", 10)},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        const char *var = c.ordinal == 1 ? "READER_SIM_HP" : "READER_SIM_SD";
        if (c.env) {
            setenv(var, c.env, 1);
        } else {
            unsetenv(var);
        }
        unsigned char out[16];
        std::memset(out, 0xEE, sizeof out);
        int32_t length = static_cast<int32_t>(c.expected.size());
        uint32_t status = c.ordinal == 1 ? ReaderReadHpId(0, 2, 56, 0, 0, &length, 0, out)
                                         : ReaderReadSdId(0, 2, 0, 0, 0, &length, 0, out);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), c.expected.size()), c.expected);
        EXPECT_EQ(out[c.expected.size()], 0xEE) << "nothing written past the identifier";
        EXPECT_EQ(length, static_cast<int32_t>(c.expected.size()));
    }

    unsigned char out[16];
    int32_t tooSmall = 9;
    EXPECT_EQ(ReaderReadHpId(0, 2, 56, 0, 0, &tooSmall, 0, out),
              uint32_t{READER_SIM_STATUS_ARGUMENTS});
    int32_t length = 12;
    EXPECT_EQ(ReaderReadSdId(0, 2, 0, 0, 0, &length, 0, nullptr),
              uint32_t{READER_SIM_STATUS_ARGUMENTS});
    EXPECT_EQ(ReaderReadSdId(0, 2, 0, 0, 0, nullptr, 0, out),
              uint32_t{READER_SIM_STATUS_ARGUMENTS});
}

TEST_F(ReaderStandin, FixedClockIsBcd) {
    setenv("READER_SIM_CLOCK", "20070305093045", 1);
    unsigned char clock[9];
    std::memset(clock, 0xEE, sizeof clock);
    ASSERT_EQ(ReaderReadClock(0, clock), 0u);
    const unsigned char expected[9] = {0x45, 0x30, 0x09, 0x05, 0x03, 0x07, 0, 0, 0xEE};
    EXPECT_EQ(std::memcmp(clock, expected, sizeof expected), 0);

    for (const char *bad : {"2007030509304", "200703050930451", "2007030509304x"}) {
        SCOPED_TRACE(bad);
        setenv("READER_SIM_CLOCK", bad, 1);
        EXPECT_EQ(ReaderReadClock(0, clock), uint32_t{READER_SIM_STATUS_CLOCK});
    }
    unsetenv("READER_SIM_CLOCK");
    EXPECT_EQ(ReaderReadClock(0, nullptr), uint32_t{READER_SIM_STATUS_ARGUMENTS});
}

TEST_F(ReaderStandin, ClockIsLocalTimeNow) {
    auto bcd = [](int v) { return static_cast<unsigned char>((v / 10) << 4 | v % 10); };
    auto expect = [&](time_t when) {
        tm t{};
        localtime_r(&when, &t);
        return std::vector<unsigned char>{bcd(t.tm_sec),  bcd(t.tm_min),     bcd(t.tm_hour),
                                          bcd(t.tm_mday), bcd(t.tm_mon + 1), bcd(t.tm_year % 100)};
    };
    time_t before = time(nullptr);
    unsigned char clock[8];
    ASSERT_EQ(ReaderReadClock(0, clock), 0u);
    time_t after = time(nullptr);
    std::vector<unsigned char> got(clock, clock + 6);
    // The call may straddle a second.
    EXPECT_TRUE(got == expect(before) || got == expect(after));
}

TEST_F(ReaderStandin, SignsTheBlockInPlaceWithTheTestKey) {
    uint8_t block[128] = {0x6A};
    block[106] = 0x01;
    for (int i = 0; i < 20; ++i) {
        block[107 + i] = static_cast<uint8_t>(0xA0 + i);
    }
    block[127] = 0xBC;
    uint8_t original[128];
    std::memcpy(original, block, sizeof block);

    int32_t length = 128;
    ASSERT_EQ(ReaderSignBlock(0, &length, block), 0u);
    EXPECT_NE(std::memcmp(block, original, 128), 0);
    EXPECT_TRUE(VerifiesWithFixture(original, block));

    // PKCS#1 v1.5 is deterministic: the same block signs the same way.
    uint8_t again[128];
    std::memcpy(again, original, 128);
    ASSERT_EQ(ReaderSignBlock(0, &length, again), 0u);
    EXPECT_EQ(std::memcmp(again, block, 128), 0);

    // A block of another size is refused and left alone.
    for (int32_t wrong : {127, 129, 0}) {
        SCOPED_TRACE(wrong);
        std::memcpy(again, original, 128);
        EXPECT_EQ(ReaderSignBlock(0, &wrong, again), uint32_t{READER_SIM_STATUS_ARGUMENTS});
        EXPECT_EQ(std::memcmp(again, original, 128), 0);
    }
}

TEST_F(ReaderStandin, InjectedFailures) {
    setenv("READER_SIM_CLOCK", "20240229235958", 1);
    struct Case {
        const char *name;
        const char *fail;
        uint32_t hp, sd, clock, sign;  // expected statuses
        bool hpWritten;
    } cases[] = {
        {"sign with status", "18:0x81", 0, 0, 0, 0x81, true},
        {"hp default status", "1", READER_SIM_STATUS_INJECTED, 0, 0, 0, false},
        {"two ordinals", "12:7,18", 0, 0, 7, READER_SIM_STATUS_INJECTED, true},
        {"low byte zero still works", "1:0x100", 0x100, 0, 0, 0, true},
        {"unreadable list injects nothing", "x", 0, 0, 0, 0, true},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        setenv("READER_SIM_FAIL", c.fail, 1);
        unsigned char hp[10] = {0}, sd[12], clock[8], block[128] = {1, 2, 3};
        int32_t hpLength = 10, sdLength = 12, blockLength = 128;
        EXPECT_EQ(ReaderReadHpId(0, 2, 56, 0, 0, &hpLength, 0, hp), c.hp);
        EXPECT_EQ(ReaderReadSdId(0, 2, 0, 0, 0, &sdLength, 0, sd), c.sd);
        EXPECT_EQ(ReaderReadClock(0, clock), c.clock);
        EXPECT_EQ(ReaderSignBlock(0, &blockLength, block), c.sign);
        EXPECT_EQ(hp[0] == 'H', c.hpWritten);
        EXPECT_EQ(block[0] == 1 && block[1] == 2, (c.sign & 0xFF) != 0)
            << "a refused block is unchanged";
    }
}

// The BCrypt blob in test_reader_key.h must be the fixture key, and so must
// the PEM text the native build signs with.
TEST(TestReaderKeyHeader, MatchesTheFixturePem) {
    EXPECT_EQ(std::string(kTestReaderKeyPem), ReadText(KY_TEST_KEY_PEM));

    EVP_PKEY *key = LoadKey(KY_TEST_KEY_PEM, true);
    ASSERT_NE(key, nullptr);
    const unsigned char *b = kTestReaderKeyBlob;
    auto le32 = [&](int at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24; };
    ASSERT_EQ(sizeof kTestReaderKeyBlob, 24u + 3 + 128 + 64 + 64);
    EXPECT_EQ(le32(0), 0x32415352);  // "RSA2": private blob
    EXPECT_EQ(le32(4), 1024);
    EXPECT_EQ(le32(8), 3);
    EXPECT_EQ(le32(12), 128);
    EXPECT_EQ(le32(16), 64);
    EXPECT_EQ(le32(20), 64);

    struct Part {
        const char *param;
        size_t offset, size;
    } parts[] = {
        {OSSL_PKEY_PARAM_RSA_E, 24, 3},
        {OSSL_PKEY_PARAM_RSA_N, 27, 128},
        {OSSL_PKEY_PARAM_RSA_FACTOR1, 155, 64},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, 219, 64},
    };
    for (const Part &p : ky::support::Rows(parts)) {
        SCOPED_TRACE(p.param);
        BIGNUM *bn = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(key, p.param, &bn), 1);
        std::vector<unsigned char> want(p.size);
        ASSERT_EQ(BN_bn2binpad(bn, want.data(), static_cast<int>(p.size)),
                  static_cast<int>(p.size));
        EXPECT_EQ(std::memcmp(want.data(), b + p.offset, p.size), 0);
        BN_free(bn);
    }
    EVP_PKEY_free(key);
}

}  // namespace
