// dc-sim's header reading and replies, and its signature check against
// blocks signed by the Reader stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/reader.h"
#include "outside/sha.h"
#include "sim/dc-sim/dc_crypto.h"
#include "sim/dc-sim/dc_protocol.h"
#include "tests/support/table_rows.h"

namespace {

using dcsim::UploadHeaderFields;

std::string Header(const std::string &rs, const std::string &sz, const std::string &signature,
                   const std::string &hp = "HP00000001", const std::string &sd = "SD0000000001",
                   const std::string &dt = "20240229235958") {
    return "01<hp=10>" + hp + "<sd=12>" + sd + "<dt=14>" + dt + "<rs=" + std::to_string(rs.size()) +
           ">" + rs + "<sz=" + std::to_string(sz.size()) + ">" + sz + "<ds=128>" + signature +
           "<vn=1>1<E>";
}

std::string Parse(const std::string &h, UploadHeaderFields *f) {
    return dcsim::ParseUploadHeader(reinterpret_cast<const uint8_t *>(h.data()), h.size(), f);
}

// A signature with zero bytes and '<', '>' in it, as a module may give.
std::string AwkwardSignature() {
    std::string s(128, '\0');
    for (int i = 0; i < 128; ++i) {
        s[i] = static_cast<char>(i % 3 ? '<' + i : 0);
    }
    s[5] = '>';
    return s;
}

TEST(DcSimHeader, ReadsAWellFormedHeader) {
    std::string sig = AwkwardSignature();
    UploadHeaderFields f;
    ASSERT_EQ(Parse(Header("3", "512", sig), &f), "");
    EXPECT_EQ(f.hp, "HP00000001");
    EXPECT_EQ(f.sd, "SD0000000001");
    EXPECT_EQ(f.dt, "20240229235958");
    EXPECT_EQ(f.rs, "3");
    EXPECT_EQ(f.sz, "512");
    EXPECT_EQ(std::string(f.signature.begin(), f.signature.end()), sig);
    EXPECT_EQ(dcsim::DigestInput(f),
              "HP00000001SD000000000120240229235958"
              "3"
              "512");

    ASSERT_EQ(Parse(Header("-2147483648", "2147483647", sig), &f), "");
    ASSERT_EQ(Parse(Header("-2147483648", "-2147483648", sig), &f), "");
    EXPECT_EQ(Header("-2147483648", "-2147483648", sig).size(), 241u);
}

TEST(DcSimHeader, RefusesMalformedHeaders) {
    const std::string sig(128, 'S');
    const std::string good = Header("3", "512", sig);
    struct Case {
        const char *name;
        std::string header;
    } cases[] = {
        {"empty", ""},
        {"wrong prefix", "02" + good.substr(2)},
        {"fields out of order",
         "01<sd=12>SD0000000001<hp=10>HP00000001" + good.substr(good.find("<dt="))},
        {"hp of 9", Header("3", "512", sig, "HP0000000").replace(6, 2, "9")},
        {"hp with a zero byte", Header("3", "512", sig,
                                       std::string("HP0000\0"
                                                   "001",
                                                   10))},
        {"dt with letters",
         Header("3", "512", sig, "HP00000001", "SD0000000001", "2024022923595a")},
        {"rs with leading zero", Header("007", "512", sig)},
        {"rs minus zero", Header("-0", "512", sig)},
        {"sz beyond 32 bits", Header("3", "2147483648", sig)},
        {"rs empty", Header("", "512", sig)},
        {"declared length with a leading zero",
         std::string(good).replace(good.find("<rs=1>"), 6, "<rs=01>")},
        {"signature of 127",
         std::string(good).replace(good.find("<ds=128>"), 8 + 128, "<ds=127>" + sig.substr(1))},
        {"vn 2", std::string(good).replace(good.size() - 5, 1, "2")},
        {"no end mark", good.substr(0, good.size() - 3)},
        {"bytes after the end mark", good + "x"},
        {"cut inside the signature", good.substr(0, 120)},
        {"longer than any header", std::string(5000, '0')},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        UploadHeaderFields f;
        f.hp = "untouched";
        EXPECT_NE(Parse(c.header, &f), "");
        EXPECT_EQ(f.hp, "untouched");
    }
}

// dc-sim's block and check must agree with what the Reader stand-in signs.
TEST(DcSimSignature, VerifiesWhatTheReaderSigns) {
    dcsim::PublicKey key(KY_TEST_PUBKEY_PEM);
    ASSERT_TRUE(key.ok());
    UploadHeaderFields f;
    ASSERT_EQ(Parse(Header("3", "512", std::string(128, 'S')), &f), "");

    std::string input = dcsim::DigestInput(f);
    uint8_t digest[20];
    ASSERT_EQ(SHA(static_cast<int32_t>(input.size()),
                  reinterpret_cast<const unsigned char *>(input.data()), digest),
              0);
    std::array<uint8_t, 128> signature = dcsim::SignBlock(digest);
    int32_t length = 128;
    ASSERT_EQ(ReaderSignBlock(0, &length, signature.data()) & 0xFF, 0u);

    uint8_t ours[20];
    dcsim::Sha1(input.data(), input.size(), ours);
    std::array<uint8_t, 128> block = dcsim::SignBlock(ours);
    EXPECT_EQ(block[0], 0x6A);
    EXPECT_EQ(block[105], 0x00);
    EXPECT_EQ(block[106], 0x01);
    EXPECT_EQ(block[127], 0xBC);
    EXPECT_TRUE(key.Verifies(block.data(), signature.data()));

    std::array<uint8_t, 128> flipped = signature;
    flipped[64] ^= 0x01;
    EXPECT_FALSE(key.Verifies(block.data(), flipped.data()));

    f.rs = "4";  // the count changed after signing
    input = dcsim::DigestInput(f);
    dcsim::Sha1(input.data(), input.size(), ours);
    block = dcsim::SignBlock(ours);
    EXPECT_FALSE(key.Verifies(block.data(), signature.data()));

    EXPECT_FALSE(dcsim::PublicKey("/nonexistent.pem").ok());
    EXPECT_FALSE(dcsim::PublicKey(KY_TEST_PRIVKEY_PEM).ok())
        << "a private-key file is not the public key";
}

TEST(DcSimReply, FileReplyCarriesTheSummaryRecords) {
    UploadHeaderFields f;
    ASSERT_EQ(Parse(Header("3", "512", std::string(128, 'S')), &f), "");
    EXPECT_EQ(dcsim::FileReply(f, 512, "20240301000102", 7),
              "00<ln=2,id=rc>00<ln=6,id=sn>000007<ln=14,id=ut>20240229235958<ln=1,id=rs>3"
              "<ln=3,id=sz>512<ln=14,id=rt>20240301000102<E>");

    // The longest header and the largest frame still fit the reply area.
    ASSERT_EQ(Parse(Header("-2147483648", "-2147483648", std::string(128, 'S')), &f), "");
    std::string longest = dcsim::FileReply(f, 0xFFFFFFFFu, "20991231235959", 999999);
    EXPECT_LE(longest.size(), dcsim::kReplyMax);
    EXPECT_NE(longest.find("<ln=11,id=rs>-2147483648<ln=10,id=sz>4294967295"), std::string::npos);
}

TEST(DcSimReply, AcceptAndRefusal) {
    EXPECT_NE(dcsim::AcceptReply().find("OK"), std::string::npos);
    for (const char *reason : {"bad signature", "OK", "NOT OK AT ALL, really not OK"}) {
        SCOPED_TRACE(reason);
        std::string r = dcsim::RefusalReply(reason);
        EXPECT_EQ(r.find("OK"), std::string::npos);
        EXPECT_LE(r.size(), dcsim::kReplyMax);
        EXPECT_EQ(r.compare(r.size() - 3, 3, "<E>"), 0);
    }
}

}  // namespace
