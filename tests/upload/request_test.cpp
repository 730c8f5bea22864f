// Tests of the upload request: the clock stamp, the reader and signing
// calls against the recording fake, and the header bytes.
#include "upload/request.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/upload_faults.h"
#include "tests/support/upload_fake.h"
#include "tests/support/table_rows.h"

namespace support = ky::support;

namespace tarvex {
namespace {

// ---------------------------------------------------------------- clock stamp

std::string Stamp(uint8_t s, uint8_t mi, uint8_t h, uint8_t d, uint8_t mo, uint8_t y) {
    const uint8_t clock[kReaderClockSize] = {s, mi, h, d, mo, y, 0xEE, 0xEE};
    char stamp[kDtRoom];
    FormatClockStamp(clock, stamp);
    return stamp;
}

TEST(ClockStamp, FormatsBcdFields) {
    struct Case {
        const char *name;
        uint8_t bytes[6];  // seconds .. year
        const char *stamp;
    };
    const Case cases[] = {
        {"fields in order", {0x45, 0x30, 0x09, 0x05, 0x03, 0x07}, "20070305093045"},
        {"year 00", {0x00, 0x00, 0x00, 0x01, 0x01, 0x00}, "20000101000000"},
        {"year 99", {0x59, 0x59, 0x23, 0x31, 0x12, 0x99}, "20991231235959"},
        {"non-BCD day in lower-case hex", {0x00, 0x00, 0x00, 0x1A, 0x01, 0x24}, "2024011a000000"},
        {"all bytes FF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "2165ffffffffff"},
    };
    for (const auto &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Stamp(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3], c.bytes[4], c.bytes[5]),
                  c.stamp);
    }
}

TEST(ClockStamp, YearIsTwoThousandPlusTenTimesTheHighDigitPlusTheLow) {
    // Byte 5 is read as two digits whatever they hold, so a non-BCD year
    // still gives four digits.
    const struct {
        uint8_t year;
        const char *text;
    } cases[] = {{0x00, "2000"}, {0x09, "2009"}, {0x10, "2010"}, {0x24, "2024"}, {0x99, "2099"},
                 {0x0A, "2010"}, {0x1F, "2025"}, {0xA0, "2100"}, {0xFF, "2165"}};
    for (const auto &c : support::Rows(cases)) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Stamp(0x11, 0x11, 0x11, 0x11, 0x11, c.year), std::string(c.text) + "1111111111");
    }
}

TEST(ClockStamp, EveryByteValueKeepsFourteenCharactersAndTheOtherFieldsInPlace) {
    // Where each clock byte lands in the stamp, and how wide it is there.
    const size_t place[6] = {12, 10, 8, 6, 4, 0};
    const size_t width[6] = {2, 2, 2, 2, 2, 4};
    const std::string steady = "20111111111111";  // every byte 0x11
    for (int field = 0; field < 6; ++field) {
        for (int v = 0; v < 256; ++v) {
            SCOPED_TRACE("byte " + std::to_string(field) + " = " + std::to_string(v));
            uint8_t clock[kReaderClockSize] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0, 0};
            clock[field] = static_cast<uint8_t>(v);
            char stamp[kDtRoom + 4];
            memset(stamp, 'X', sizeof stamp);
            FormatClockStamp(clock, stamp);
            ASSERT_EQ(strlen(stamp), kStampLength);
            std::string rest = stamp;
            rest.replace(place[field], width[field], steady.substr(place[field], width[field]));
            ASSERT_EQ(rest, steady);
        }
    }
}

TEST(ClockStamp, OtherBytesAsTwoLowerCaseHexDigits) {
    const struct {
        uint8_t value;
        const char *text;
    } cases[] = {{0x00, "00"}, {0x07, "07"}, {0x59, "59"},
                 {0x1A, "1a"}, {0xA0, "a0"}, {0xFF, "ff"}};
    for (const auto &c : support::Rows(cases)) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Stamp(c.value, 0x11, 0x11, 0x11, 0x11, 0x11),
                  std::string("2011111111") + "11" + c.text);
    }
}

using support::UploadFake;

// ---------------------------------------------------------------- identifiers

TEST(Identifiers, PassExactReaderArgumentsAndTerminate) {
    UploadFake fake;
    const UploadOutside table = fake.Table();
    char hp[kHpRoom];
    char sd[kSdRoom];
    memset(hp, 'X', sizeof hp);
    memset(sd, 'X', sizeof sd);

    ASSERT_TRUE(ReadHpIdentifier(table, hp));
    ASSERT_TRUE(ReadSdIdentifier(table, sd));
    EXPECT_STREQ(hp, "HP12345678");
    EXPECT_STREQ(sd, "SD1234567890");
    EXPECT_TRUE(fake.faults.empty()) << ::testing::PrintToString(fake.faults);

    ASSERT_EQ(fake.hpCalls.size(), 1u);
    const auto &h = fake.hpCalls[0];
    EXPECT_EQ(std::vector<int32_t>(h.args, h.args + 5), (std::vector<int32_t>{0, 2, 56, 0, 0}));
    EXPECT_EQ(h.lengthAtCall, 10);
    EXPECT_EQ(h.a7, 0);

    ASSERT_EQ(fake.sdCalls.size(), 1u);
    const auto &s = fake.sdCalls[0];
    EXPECT_EQ(std::vector<int32_t>(s.args, s.args + 5), (std::vector<int32_t>{0, 2, 0, 0, 0}));
    EXPECT_EQ(s.lengthAtCall, 12);
    EXPECT_EQ(s.a7, 0);
}

TEST(Identifiers, ZeroByteInsideCountsAsFailedRead) {
    // The first byte, one inside, the last: in hp, then in sd.
    const struct {
        bool inHp;
        size_t at;
    } cases[] = {{true, 0},  {true, 4},  {true, kHpLength - 1},
                 {false, 0}, {false, 6}, {false, kSdLength - 1}};
    for (const auto &c : support::Rows(cases)) {
        SCOPED_TRACE(std::string(c.inHp ? "hp" : "sd") + " zero at " + std::to_string(c.at));
        UploadFake fake;
        (c.inHp ? fake.hp : fake.sd)[c.at] = '\0';
        char hp[kHpRoom];
        char sd[kSdRoom];
        EXPECT_EQ(ReadHpIdentifier(fake.Table(), hp), !c.inHp);
        EXPECT_EQ(ReadSdIdentifier(fake.Table(), sd), c.inHp);
    }
}

TEST(Identifiers, ExactRoomAreasSuffice) {
    UploadFake fake;
    std::unique_ptr<char[]> hp(new char[kHpRoom]);
    std::unique_ptr<char[]> sd(new char[kSdRoom]);
    ASSERT_TRUE(ReadHpIdentifier(fake.Table(), hp.get()));
    ASSERT_TRUE(ReadSdIdentifier(fake.Table(), sd.get()));
    EXPECT_EQ(strlen(hp.get()), kHpLength);
    EXPECT_EQ(strlen(sd.get()), kSdLength);
}

// ---------------------------------------------------------------- reader clock

TEST(ReaderClock, GivesTheStampInAnExactRoom) {
    UploadFake fake;
    const uint8_t clock[kReaderClockSize] = {0x45, 0x30, 0x09, 0x05, 0x03, 0x07, 0xAA, 0xBB};
    memcpy(fake.clock, clock, sizeof clock);
    std::unique_ptr<char[]> dt(new char[kDtRoom]);  // exact size, so an overrun shows
    ASSERT_TRUE(ReadReaderClock(fake.Table(), dt.get()));
    EXPECT_STREQ(dt.get(), "20070305093045");
    EXPECT_EQ(fake.clockArgs, std::vector<int32_t>{0});
}

// ---------------------------------------------------------------- reader status

TEST(ReaderStatus, EveryReaderCallCountsOnlyTheLowByte) {
    const struct {
        uint32_t status;
        bool ok;
    } cases[] = {{0x0, true},    {0x100, true}, {0xFFFFFF00u, true}, {0x1, false},  {0x05, false},
                 {0x101, false}, {0xFF, false}, {0x1234, false},     {0x2FF, false}};
    for (const auto &c : support::Rows(cases)) {
        SCOPED_TRACE("status " + std::to_string(c.status));
        UploadFake fake;
        fake.hpStatus = fake.sdStatus = fake.clockStatus = fake.signStatus = c.status;
        const UploadOutside table = fake.Table();
        char hp[kHpRoom];
        char sd[kSdRoom];
        char dt[kDtRoom];
        memset(dt, 'X', sizeof dt);
        const uint8_t input[] = "x";
        uint8_t signature[kSignBlockSize];
        memset(signature, 'S', sizeof signature);
        EXPECT_EQ(ReadHpIdentifier(table, hp), c.ok);
        EXPECT_EQ(ReadSdIdentifier(table, sd), c.ok);
        EXPECT_EQ(ReadReaderClock(table, dt), c.ok);
        EXPECT_EQ(SignDigest(table, input, 1, signature), c.ok);
        if (c.ok) {
            EXPECT_STREQ(dt, "20240131235959");
        } else {
            EXPECT_EQ(std::string(dt, sizeof dt), std::string(sizeof dt, 'X'))
                << "a failed clock read wrote";
            EXPECT_EQ(std::string(reinterpret_cast<char *>(signature), sizeof signature),
                      std::string(sizeof signature, 'S'))
                << "a refused signature was handed out";
        }
    }
}

// ---------------------------------------------------------------- digest and signing

TEST(DigestInput, JoinsTheFiveTextsWithNothingBetween) {
    struct Case {
        const char *name;
        const char *rs, *sz;
        size_t length;
    };
    const Case cases[] = {
        {"shortest", "7", "0", 38},
        {"typical", "3", "512", 40},
        {"longest", "-2147483648", "-2147483648", 58},
    };
    for (const auto &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<uint8_t[]> out(new uint8_t[kDigestInputMax]);
        const size_t n =
            BuildDigestInput("HP01234567", "SD0123456789", "20070305093045", c.rs, c.sz, out.get());
        ASSERT_EQ(n, c.length);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out.get()), n),
                  std::string("HP01234567SD012345678920070305093045") + c.rs + c.sz);
    }
}

TEST(DigestInput, OverlongTextsAreCutToTheirFields) {
    const std::string longText(40, '9');
    std::unique_ptr<uint8_t[]> out(new uint8_t[kDigestInputMax]);
    const size_t n = BuildDigestInput("HP01234567xx", "SD0123456789yy", "20070305093045zz",
                                      longText.c_str(), longText.c_str(), out.get());
    ASSERT_EQ(n, kDigestInputMax);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.get()), n),
              "HP01234567SD012345678920070305093045" + std::string(22, '9'));
}

TEST(SignBlock, Layout) {
    uint8_t digest[kDigestSize];
    for (size_t i = 0; i < kDigestSize; ++i) {
        digest[i] = static_cast<uint8_t>(i + 1);
    }
    uint8_t block[kSignBlockSize];
    memset(block, 0xEE, sizeof block);
    BuildSignBlock(digest, block);

    EXPECT_EQ(block[0], 0x6A);
    for (size_t i = 1; i <= 105; ++i) {
        ASSERT_EQ(block[i], 0x00) << "byte " << i;
    }
    EXPECT_EQ(block[106], 0x01);
    EXPECT_EQ(0, memcmp(block + 107, digest, kDigestSize));
    EXPECT_EQ(block[127], 0xBC);
}

TEST(SignDigest, DigestsTheInputAndReturnsTheSignedBlock) {
    UploadFake fake;
    const uint8_t input[] =
        "HP01234567SD012345678920070305093045"
        "3"
        "512";
    const size_t length = sizeof input - 1;
    uint8_t signature[kSignBlockSize];

    support::UploadFaults log(fake.Table());
    ASSERT_TRUE(SignDigest(log.Table(), input, length, signature));
    EXPECT_TRUE(fake.faults.empty()) << ::testing::PrintToString(fake.faults);

    EXPECT_EQ(ky::support::Names(log.Calls()), (std::vector<std::string>{"sha", "sign"}));
    EXPECT_EQ(fake.digestInput, std::string(reinterpret_cast<const char *>(input), length))
        << "no terminator digested";

    // The module got 0x6A, 105 zeros, 0x01, the digest, 0xBC.
    const std::string block = "\x6A" + std::string(105, '\0') + "\x01" + fake.digestGiven + "\xBC";
    ASSERT_EQ(fake.signCalls.size(), 1u);
    EXPECT_EQ(fake.signCalls[0].a1, 0);
    EXPECT_EQ(fake.signCalls[0].lengthAtCall, 128);
    EXPECT_EQ(fake.signCalls[0].block, block);
    for (size_t i = 0; i < kSignBlockSize; ++i) {
        ASSERT_EQ(signature[i], static_cast<uint8_t>(block[i]) ^ support::kSignMask)
            << "signature byte " << i;
    }
}

// ---------------------------------------------------------------- header

using Signature = std::array<uint8_t, kSignBlockSize>;

// 255, 254, ... 128: no byte repeats, so a misplaced one shows.
Signature Descending() {
    Signature s;
    for (size_t i = 0; i < kSignBlockSize; ++i) {
        s[i] = static_cast<uint8_t>(255 - i);
    }
    return s;
}

std::string Header(const char *rs, const char *sz, const Signature &signature = Descending()) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[kUploadHeaderMax]);  // exact size on purpose
    const size_t n = BuildUploadHeader("HP01234567", "SD0123456789", "20070305093045", rs, sz,
                                       signature.data(), out.get());
    return std::string(reinterpret_cast<char *>(out.get()), n);
}

TEST(UploadHeader, ExactBytes) {
    const std::string text =
        "01<hp=10>HP01234567<sd=12>SD0123456789<dt=14>20070305093045<rs=1>7<sz=3>512<ds=128>";
    const std::string expected =
        text + std::string(reinterpret_cast<const char *>(Descending().data()), kSignBlockSize) +
        "<vn=1>1<E>";
    EXPECT_EQ(Header("7", "512"), expected);
}

TEST(UploadHeader, Lengths) {
    struct Case {
        const char *name;
        const char *rs, *sz;
        size_t textLength, messageLength;
        const char *tail;  // end of the header text
    };
    const Case cases[] = {
        {"rs 7, sz 512", "7", "512", 83, 221, "<rs=1>7<sz=3>512<ds=128>"},
        {"longest", "-2147483648", "-2147483648", 103, 241,
         "<rs=11>-2147483648<sz=11>-2147483648<ds=128>"},
        {"shortest", "0", "9", 81, 219, "<rs=1>0<sz=1>9<ds=128>"},
        {"ten characters", "2147483647", "1", 91, 229, "<rs=10>2147483647<sz=1>1<ds=128>"},
    };
    for (const auto &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        const std::string m = Header(c.rs, c.sz);
        ASSERT_EQ(m.size(), c.messageLength);
        const std::string text = m.substr(0, c.textLength);
        EXPECT_EQ(text.substr(text.size() - strlen(c.tail)), c.tail);
        EXPECT_EQ(m.substr(c.textLength + kSignBlockSize), "<vn=1>1<E>");
    }
}

TEST(UploadHeader, SignatureWithZeroBytesIsCarriedWhole) {
    Signature signature = {};  // all zero but a marker byte here and there
    signature[1] = 0x7F;
    signature[127] = 0x80;
    const std::string m = Header("7", "512", signature);
    ASSERT_EQ(m.size(), 221u);
    EXPECT_EQ(m.substr(83, kSignBlockSize),
              std::string(reinterpret_cast<const char *>(signature.data()), kSignBlockSize));
    EXPECT_EQ(m.substr(83 + 128), "<vn=1>1<E>");
}

TEST(UploadHeader, OverlongFieldTextsStayWithinTheArea) {
    // A caller's mistake must not overrun the 241 bytes: each field is cut
    // to its width and the declared rs/sz lengths follow what is carried.
    const std::string longText(40, '9');
    std::unique_ptr<uint8_t[]> out(new uint8_t[kUploadHeaderMax]);
    const size_t n =
        BuildUploadHeader(longText.c_str(), longText.c_str(), longText.c_str(), longText.c_str(),
                          longText.c_str(), Descending().data(), out.get());
    ASSERT_EQ(n, kUploadHeaderMax);
    const std::string m(reinterpret_cast<char *>(out.get()), n);
    EXPECT_EQ(m.substr(0, 103), "01<hp=10>" + std::string(10, '9') + "<sd=12>" +
                                    std::string(12, '9') + "<dt=14>" + std::string(14, '9') +
                                    "<rs=11>" + std::string(11, '9') + "<sz=11>" +
                                    std::string(11, '9') + "<ds=128>");
    EXPECT_EQ(m.substr(231), "<vn=1>1<E>");
}

}  // namespace
}  // namespace tarvex
