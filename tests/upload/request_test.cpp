// Tests of the upload request: number texts, the clock stamp, the reader and
// signing calls against a small fake table, and the header bytes.
#include "upload/request.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarvex {
namespace {

// ---------------------------------------------------------------- numbers

struct NumberCase {
    const char *name;
    const char *text;
    int32_t value;
    const char *canonical;
};

TEST(NumberText, ParsesAndPrintsBackCanonically) {
    const NumberCase cases[] = {
        {"leading zeros", "007", 7, "7"},
        {"plus sign", "+25", 25, "25"},
        {"minus sign", "-3", -3, "-3"},
        {"blank, digits, word", " 42abc", 42, "42"},
        {"empty", "", 0, "0"},
        {"letters only", "abc", 0, "0"},
        {"every white space", " \t\n\v\f\r9", 9, "9"},
        {"minus zero", "-0", 0, "0"},
        {"stops at inner blank", "12 34", 12, "12"},
        {"two signs", "+-5", 0, "0"},
        {"blank after sign", "- 5", 0, "0"},
        {"int32 max", "2147483647", INT32_MAX, "2147483647"},
        {"int32 min", "-2147483648", INT32_MIN, "-2147483648"},
        {"one past max clamps", "2147483648", INT32_MAX, "2147483647"},
        {"one past min clamps", "-2147483649", INT32_MIN, "-2147483648"},
        {"far above clamps", "99999999999", INT32_MAX, "2147483647"},
        {"far below clamps", "-99999999999", INT32_MIN, "-2147483648"},
        {"beyond 64 bits clamps", "123456789012345678901234567890", INT32_MAX, "2147483647"},
        {"4294967297 does not wrap", "4294967297", INT32_MAX, "2147483647"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseDecimal32(c.text), c.value);
        char out[kNumberRoom];
        memset(out, 'X', sizeof out);
        NormaliseNumberText(c.text, out);
        EXPECT_STREQ(out, c.canonical);
    }
}

TEST(NumberText, NullTextIsZero) {
    EXPECT_EQ(ParseDecimal32(nullptr), 0);
    char out[kNumberRoom];
    NormaliseNumberText(nullptr, out);
    EXPECT_STREQ(out, "0");
}

TEST(NumberText, LongestTextFitsItsRoomExactly) {
    // Exact-size heap area, so a sanitizer build sees any overrun.
    std::unique_ptr<char[]> out(new char[kNumberRoom]);
    NormaliseNumberText("-2147483648", out.get());
    EXPECT_STREQ(out.get(), "-2147483648");
    EXPECT_EQ(strlen(out.get()), kNumberTextMax);
}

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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Stamp(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3], c.bytes[4], c.bytes[5]),
                  c.stamp);
    }
}

TEST(ClockStamp, EveryByteValueKeepsFourteenCharactersAndItsPlace) {
    // Where each clock byte lands in the stamp (the year, byte 5, at 0).
    const size_t place[6] = {12, 10, 8, 6, 4, 0};
    for (int field = 0; field < 6; ++field) {
        for (int v = 0; v < 256; ++v) {
            SCOPED_TRACE("byte " + std::to_string(field) + " = " + std::to_string(v));
            uint8_t clock[kReaderClockSize] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0, 0};
            clock[field] = static_cast<uint8_t>(v);
            char stamp[kDtRoom + 4];
            memset(stamp, 'X', sizeof stamp);
            FormatClockStamp(clock, stamp);
            ASSERT_EQ(strlen(stamp), kStampLength);
            char expected[8];
            if (field == 5)
                snprintf(expected, sizeof expected, "%04d", 2000 + 10 * (v >> 4) + (v & 0xF));
            else
                snprintf(expected, sizeof expected, "%02x", static_cast<unsigned>(v));
            ASSERT_EQ(std::string(stamp + place[field], strlen(expected)), expected);
        }
    }
}

// ---------------------------------------------------------------- fake reader

// Records what each Reader/SHA slot received and answers as configured.
struct FakeReader {
    struct IdCall {
        int32_t args[5];
        int32_t lengthAtCall;
        int32_t a7;
    };
    std::vector<IdCall> hpCalls, sdCalls;
    std::vector<int32_t> clockArg;
    uint32_t hpStatus = 0, sdStatus = 0, clockStatus = 0, signStatus = 0;
    std::vector<uint8_t> hpBytes = std::vector<uint8_t>{'H', 'P', '0', '1', '2', '3', '4', '5', '6', '7'};
    std::vector<uint8_t> sdBytes =
        std::vector<uint8_t>{'S', 'D', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    uint8_t clock[kReaderClockSize] = {0x45, 0x30, 0x09, 0x05, 0x03, 0x07, 0xAA, 0xBB};

    std::vector<uint8_t> shaInput;
    int shaCalls = 0;
    uint8_t digest[kDigestSize];

    int signCalls = 0;
    int32_t signArg1 = -1, signLengthAtCall = -1;
    std::vector<uint8_t> blockSeen;

    FakeReader() {
        for (size_t i = 0; i < kDigestSize; ++i)
            digest[i] = static_cast<uint8_t>(0xD0 + i);
    }

    static FakeReader &Of(void *ctx) { return *static_cast<FakeReader *>(ctx); }

    static uint32_t Id(std::vector<IdCall> &calls, const std::vector<uint8_t> &bytes, uint32_t status,
                       int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t *length,
                       int32_t a7, uint8_t *out) {
        calls.push_back({{a1, a2, a3, a4, a5}, *length, a7});
        memcpy(out, bytes.data(), bytes.size());
        *length = 3;  // the caller must not read it back
        return status;
    }
    static uint32_t ReadHp(void *ctx, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                           int32_t *length, int32_t a7, uint8_t *out) {
        auto &f = Of(ctx);
        return Id(f.hpCalls, f.hpBytes, f.hpStatus, a1, a2, a3, a4, a5, length, a7, out);
    }
    static uint32_t ReadSd(void *ctx, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                           int32_t *length, int32_t a7, uint8_t *out) {
        auto &f = Of(ctx);
        return Id(f.sdCalls, f.sdBytes, f.sdStatus, a1, a2, a3, a4, a5, length, a7, out);
    }
    static uint32_t ReadClock(void *ctx, int32_t a1, uint8_t *clock) {
        auto &f = Of(ctx);
        f.clockArg.push_back(a1);
        memcpy(clock, f.clock, sizeof f.clock);
        return f.clockStatus;
    }
    static uint32_t Sign(void *ctx, int32_t a1, int32_t *length, uint8_t *block) {
        auto &f = Of(ctx);
        ++f.signCalls;
        f.signArg1 = a1;
        f.signLengthAtCall = *length;
        f.blockSeen.assign(block, block + kSignBlockSize);
        for (size_t i = 0; i < kSignBlockSize; ++i)
            block[i] = static_cast<uint8_t>(block[i] ^ 0x5A);
        *length = 1;
        return f.signStatus;
    }
    static void Sha1(void *ctx, int32_t count, const uint8_t *bytes, uint8_t *digest) {
        auto &f = Of(ctx);
        ++f.shaCalls;
        f.shaInput.assign(bytes, bytes + count);
        memcpy(digest, f.digest, kDigestSize);
    }

    UploadOutside Table() {
        UploadOutside t{};
        t.ctx = this;
        t.ReaderReadHpId = ReadHp;
        t.ReaderReadSdId = ReadSd;
        t.ReaderReadClock = ReadClock;
        t.ReaderSignBlock = Sign;
        t.Sha1 = Sha1;
        return t;
    }
};

// ---------------------------------------------------------------- identifiers

TEST(Identifiers, PassExactReaderArgumentsAndTerminate) {
    FakeReader fake;
    const UploadOutside table = fake.Table();
    char hp[kHpRoom];
    char sd[kSdRoom];
    memset(hp, 'X', sizeof hp);
    memset(sd, 'X', sizeof sd);

    ASSERT_TRUE(ReadHpIdentifier(table, hp));
    ASSERT_TRUE(ReadSdIdentifier(table, sd));
    EXPECT_STREQ(hp, "HP01234567");
    EXPECT_STREQ(sd, "SD0123456789");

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

TEST(Identifiers, OnlyTheLowStatusByteCounts) {
    struct Case {
        const char *name;
        uint32_t status;
        bool ok;
    };
    const Case cases[] = {
        {"zero", 0x0, true},
        {"high bytes only", 0x100, true},
        {"all high bytes", 0xFFFFFF00u, true},
        {"low byte 1", 0x1, false},
        {"low byte with high", 0x101, false},
        {"low byte FF", 0xFF, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeReader fake;
        fake.hpStatus = c.status;
        fake.sdStatus = c.status;
        const UploadOutside table = fake.Table();
        char hp[kHpRoom];
        char sd[kSdRoom];
        EXPECT_EQ(ReadHpIdentifier(table, hp), c.ok);
        EXPECT_EQ(ReadSdIdentifier(table, sd), c.ok);
    }
}

TEST(Identifiers, ZeroByteInsideCountsAsFailedRead) {
    for (size_t at : {size_t{0}, size_t{4}, kHpLength - 1}) {
        SCOPED_TRACE("hp zero at " + std::to_string(at));
        FakeReader fake;
        fake.hpBytes[at] = 0;
        char hp[kHpRoom];
        EXPECT_FALSE(ReadHpIdentifier(fake.Table(), hp));
    }
    for (size_t at : {size_t{0}, size_t{6}, kSdLength - 1}) {
        SCOPED_TRACE("sd zero at " + std::to_string(at));
        FakeReader fake;
        fake.sdBytes[at] = 0;
        char sd[kSdRoom];
        EXPECT_FALSE(ReadSdIdentifier(fake.Table(), sd));
    }
}

TEST(Identifiers, ExactRoomAreasSuffice) {
    FakeReader fake;
    std::unique_ptr<char[]> hp(new char[kHpRoom]);
    std::unique_ptr<char[]> sd(new char[kSdRoom]);
    ASSERT_TRUE(ReadHpIdentifier(fake.Table(), hp.get()));
    ASSERT_TRUE(ReadSdIdentifier(fake.Table(), sd.get()));
    EXPECT_EQ(strlen(hp.get()), kHpLength);
    EXPECT_EQ(strlen(sd.get()), kSdLength);
}

// ---------------------------------------------------------------- reader clock

TEST(ReaderClock, CopiesTheWantedCharacters) {
    struct Case {
        const char *name;
        size_t wanted;
        const char *text;
    };
    const Case cases[] = {
        {"whole stamp", 14, "20070305093045"},
        {"date alone", 8, "20070305"},
        {"nothing", 0, ""},
        {"more than 14 is cut to 14", 40, "20070305093045"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeReader fake;
        char dest[32];
        memset(dest, 'X', sizeof dest);
        EXPECT_EQ(ReadReaderClock(fake.Table(), dest, c.wanted), 0);
        EXPECT_STREQ(dest, c.text);
        EXPECT_EQ(dest[strlen(c.text) + 1], 'X') << "wrote past the zero";
        EXPECT_EQ(fake.clockArg, std::vector<int32_t>{0});
    }
}

TEST(ReaderClock, FailureReturnsLowStatusByteAndLeavesDestination) {
    struct Case {
        const char *name;
        uint32_t status;
        uint8_t result;
    };
    const Case cases[] = {
        {"status 5", 0x05, 0x05},
        {"status FF", 0xFF, 0xFF},
        {"high bits dropped", 0x1234, 0x34},
        {"high byte only is success", 0x100, 0x00},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeReader fake;
        fake.clockStatus = c.status;
        char dest[kDtRoom];
        memset(dest, 'X', sizeof dest);
        EXPECT_EQ(ReadReaderClock(fake.Table(), dest, kStampLength), c.result);
        if (c.result != 0)
            EXPECT_EQ(std::string(dest, sizeof dest), std::string(sizeof dest, 'X'));
        else
            EXPECT_STREQ(dest, "20070305093045");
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<uint8_t[]> out(new uint8_t[kDigestInputMax]);
        const size_t n =
            BuildDigestInput("HP01234567", "SD0123456789", "20070305093045", c.rs, c.sz, out.get());
        ASSERT_EQ(n, c.length);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out.get()), n),
                  std::string("HP01234567SD012345678920070305093045") + c.rs + c.sz);
    }
}

TEST(SignBlock, Layout) {
    uint8_t digest[kDigestSize];
    for (size_t i = 0; i < kDigestSize; ++i)
        digest[i] = static_cast<uint8_t>(i + 1);
    uint8_t block[kSignBlockSize];
    memset(block, 0xEE, sizeof block);
    BuildSignBlock(digest, block);

    EXPECT_EQ(block[0], 0x6A);
    for (size_t i = 1; i <= 105; ++i)
        ASSERT_EQ(block[i], 0x00) << "byte " << i;
    EXPECT_EQ(block[106], 0x01);
    EXPECT_EQ(0, memcmp(block + 107, digest, kDigestSize));
    EXPECT_EQ(block[127], 0xBC);
}

TEST(SignDigest, DigestsTheInputAndReturnsTheSignedBlock) {
    FakeReader fake;
    const uint8_t input[] = "HP01234567SD012345678920070305093045" "3" "512";
    const size_t length = sizeof input - 1;
    uint8_t signature[kSignBlockSize];

    ASSERT_TRUE(SignDigest(fake.Table(), input, length, signature));

    EXPECT_EQ(fake.shaCalls, 1);
    EXPECT_EQ(fake.shaInput, std::vector<uint8_t>(input, input + length)) << "no terminator digested";

    uint8_t expectedBlock[kSignBlockSize];
    BuildSignBlock(fake.digest, expectedBlock);
    EXPECT_EQ(fake.signCalls, 1);
    EXPECT_EQ(fake.signArg1, 0);
    EXPECT_EQ(fake.signLengthAtCall, 128);
    EXPECT_EQ(fake.blockSeen, std::vector<uint8_t>(expectedBlock, expectedBlock + kSignBlockSize));
    for (size_t i = 0; i < kSignBlockSize; ++i)
        ASSERT_EQ(signature[i], expectedBlock[i] ^ 0x5A) << "signature byte " << i;
}

TEST(SignDigest, RefusalByLowStatusByteIsFailure) {
    const struct {
        const char *name;
        uint32_t status;
        bool ok;
    } cases[] = {{"refused", 0x01, false}, {"refused with high bits", 0x2FF, false},
                 {"high byte only", 0x100, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeReader fake;
        fake.signStatus = c.status;
        const uint8_t input[] = "x";
        uint8_t signature[kSignBlockSize];
        EXPECT_EQ(SignDigest(fake.Table(), input, 1, signature), c.ok);
    }
}

// ---------------------------------------------------------------- header

uint8_t kSignature[kSignBlockSize];

std::string Header(const char *rs, const char *sz, const uint8_t *signature = kSignature) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[kUploadHeaderMax]);  // exact size on purpose
    const size_t n =
        BuildUploadHeader("HP01234567", "SD0123456789", "20070305093045", rs, sz, signature, out.get());
    return std::string(reinterpret_cast<char *>(out.get()), n);
}

TEST(UploadHeader, ExactBytes) {
    for (size_t i = 0; i < kSignBlockSize; ++i)
        kSignature[i] = static_cast<uint8_t>(255 - i);
    const std::string text =
        "01<hp=10>HP01234567<sd=12>SD0123456789<dt=14>20070305093045<rs=1>7<sz=3>512<ds=128>";
    const std::string expected = text + std::string(reinterpret_cast<char *>(kSignature), kSignBlockSize) +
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string m = Header(c.rs, c.sz);
        ASSERT_EQ(m.size(), c.messageLength);
        const std::string text = m.substr(0, c.textLength);
        EXPECT_EQ(text.substr(text.size() - strlen(c.tail)), c.tail);
        EXPECT_EQ(m.substr(c.textLength + kSignBlockSize), "<vn=1>1<E>");
    }
}

TEST(UploadHeader, SignatureWithZeroBytesIsCarriedWhole) {
    uint8_t signature[kSignBlockSize] = {};  // all zero but a marker byte here and there
    signature[1] = 0x7F;
    signature[127] = 0x80;
    const std::string m = Header("7", "512", signature);
    ASSERT_EQ(m.size(), 221u);
    EXPECT_EQ(m.substr(83, kSignBlockSize),
              std::string(reinterpret_cast<char *>(signature), kSignBlockSize));
    EXPECT_EQ(m.substr(83 + 128), "<vn=1>1<E>");
}

TEST(UploadHeader, OverlongFieldTextsStayWithinTheArea) {
    // A caller's mistake must not overrun the 241 bytes: each field is cut
    // to its width and the declared rs/sz lengths follow what is carried.
    const std::string longText(40, '9');
    std::unique_ptr<uint8_t[]> out(new uint8_t[kUploadHeaderMax]);
    const size_t n = BuildUploadHeader(longText.c_str(), longText.c_str(), longText.c_str(),
                                       longText.c_str(), longText.c_str(), kSignature, out.get());
    ASSERT_EQ(n, kUploadHeaderMax);
    const std::string m(reinterpret_cast<char *>(out.get()), n);
    EXPECT_EQ(m.substr(0, 103), "01<hp=10>" + std::string(10, '9') + "<sd=12>" + std::string(12, '9') +
                                    "<dt=14>" + std::string(14, '9') + "<rs=11>" + std::string(11, '9') +
                                    "<sz=11>" + std::string(11, '9') + "<ds=128>");
    EXPECT_EQ(m.substr(231), "<vn=1>1<E>");
}

}  // namespace
}  // namespace tarvex
