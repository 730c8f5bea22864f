// The bridge's request and answer: every argument arrives byte for byte,
// a request is recognised as incomplete until its last byte, and what no
// DLL of ours writes is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge/protocol.h"
#include "tests/support/table_rows.h"

namespace {

using kybridge::Call;
using kybridge::Parse;
using kybridge::Request;
using kybridge::Status;

using Bytes = std::vector<uint8_t>;

// The four bytes of the handle are not all alike, so a decoder that dropped the top byte or
// disagreed with the encoder on byte order would return another number.
constexpr uint32_t kHandle = 0x8000'01F4;  // any 32-bit value, high bit set

// Sizes the buffer with UploadRequestSize and lets the encoder fill it exactly, so each test that
// calls this also checks that the two agree on the length. A size of 0 means that the arguments
// cannot be encoded, and NULL texts are allowed.
Bytes Upload(const char *file, const char *size, const char *count) {
    Bytes out(kybridge::UploadRequestSize(file, size, count));
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(kybridge::EncodeUploadRequest(kHandle, file, size, count, out.data(), out.size()),
              out.size());
    return out;
}

Bytes Probe(uint8_t port) {
    Bytes out(kybridge::kProbeRequestSize);
    EXPECT_EQ(kybridge::EncodeProbeRequest(kHandle, port, out.data(), out.size()), out.size());
    return out;
}

// The length is passed apart from the vector so that a test can offer only the first len bytes of
// a longer buffer.
Parse Decode(const Bytes &in, size_t len, Request *r, size_t *used) {
    return kybridge::DecodeRequest(in.data(), len, r, used);
}

// A decoded text: the same bytes, still zero-terminated, or NULL for NULL.
void ExpectText(const kybridge::Text &got, const char *want) {
    if (want == nullptr) {
        EXPECT_EQ(got.bytes, nullptr);
        return;
    }
    // ASSERT leaves this helper before a null pointer reaches the std::string constructor below,
    // but the calling test goes on.
    ASSERT_NE(got.bytes, nullptr);
    // Building the string from pointer and length makes a wrong length show even where the
    // terminating zero is in the right place.
    EXPECT_EQ(std::string(got.bytes, got.length), std::string(want));
    EXPECT_EQ(got.bytes[got.length], '\0');
}

TEST(BridgeRequest, UploadTextsArriveByteForByte) {
    const std::string longest(kybridge::kMaxText, '\xa5');
    struct Case {
        const char *name, *file, *size, *count;
    } cases[] = {
        // Big5: each of these second bytes is 0x5C, a backslash.
        {"big5 path", "C:\\\xb8\xea\xae\xc6\\\xa5\x5c\xaf\xe0\\\xb3\x5c.txt", "66", "3"},
        {"quotes and spaces", "C:\\a \"b\"\\c d.txt", " 80000x", "+0012"},
        {"empty texts", "", "", ""},
        {"NULL arguments", nullptr, nullptr, nullptr},
        {"NULL between texts", "x", nullptr, "1"},
        {"longest text", longest.c_str(), "1", "1"},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        const Bytes in = Upload(c.file, c.size, c.count);
        Request r{};
        size_t used = 0;
        ASSERT_EQ(Decode(in, in.size(), &r, &used), Parse::kOk);
        EXPECT_EQ(used, in.size());
        EXPECT_EQ(r.call, Call::kUpload);
        EXPECT_EQ(r.answerHandle, kHandle);
        ExpectText(r.file, c.file);
        ExpectText(r.size, c.size);
        ExpectText(r.count, c.count);
    }
}

TEST(BridgeRequest, ProbePortArrivesAsGiven) {
    for (int port : ky::support::Rows({0, 1, 16, 17, 255})) {
        const Bytes in = Probe(static_cast<uint8_t>(port));
        Request r{};
        size_t used = 0;
        ASSERT_EQ(Decode(in, in.size(), &r, &used), Parse::kOk) << port;
        EXPECT_EQ(r.call, Call::kProbe);
        EXPECT_EQ(r.port, port);
        EXPECT_EQ(r.answerHandle, kHandle);
        EXPECT_EQ(used, in.size());
    }
}

// The surrogate reads until the request is whole: every shorter prefix must
// ask for more, never pass or fail.
TEST(BridgeRequest, EveryPrefixIsIncomplete) {
    for (const Bytes &in :
         ky::support::Rows({Upload("C:\\\xa5\x5c.txt", "12", nullptr), Probe(7)})) {
        for (size_t len = 0; len < in.size(); ++len) {
            Request r{};
            size_t used = 0;
            EXPECT_EQ(Decode(in, len, &r, &used), Parse::kIncomplete) << "prefix " << len;
        }
    }
}

TEST(BridgeRequest, BytesAfterTheRequestAreNotPartOfIt) {
    Bytes in = Probe(3);
    const size_t size = in.size();
    // One stray byte must neither spoil the parse nor be counted: used stays at size, not size +
    // 1, and so tells the caller where the request ends.
    in.push_back(0xEE);
    Request r{};
    size_t used = 0;
    ASSERT_EQ(Decode(in, in.size(), &r, &used), Parse::kOk);
    EXPECT_EQ(used, size);
}

TEST(BridgeRequest, MalformedRequestsAreRefused) {
    const Bytes good = Upload("ab", "1", "2");
    // Offsets in good: magic 0..3, call 4, handle 5..8, then file's
    // presence byte 9, its length 10..13 and its bytes 14, 15, zero 16.
    struct Case {
        const char *reason;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"another magic", 0, 'X'},
        {"unknown call", 4, 3},
        {"call zero", 4, 0},
        {"presence byte neither 0 nor 1", 9, 2},
        {"length beyond the longest text", 13, 0x01},
        {"a zero inside the text", 14, 0},
        {"no zero after the text", 16, 'c'},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.reason);
        Bytes in = good;
        in[c.at] = c.value;
        Request r{};
        size_t used = 0;
        EXPECT_EQ(Decode(in, in.size(), &r, &used), Parse::kBad);
    }
    // A NULL text with a length.
    Bytes in = Upload(nullptr, "1", "2");
    in[10] = 1;
    Request r{};
    size_t used = 0;
    EXPECT_EQ(Decode(in, in.size(), &r, &used), Parse::kBad);
    // A bad magic is known at its first byte, before the rest has come.
    EXPECT_EQ(Decode(Bytes{'K', 'Z'}, 2, &r, &used), Parse::kBad);
}

TEST(BridgeRequest, EncodingNeverWritesPastItsRoom) {
    const std::string tooLong(kybridge::kMaxText + 1, 'a');
    EXPECT_EQ(kybridge::UploadRequestSize("a", tooLong.c_str(), "1"), 0u);
    // With the full kMaxRequest on offer, lack of room is not the ground for the 0; the overlong
    // third text is.
    Bytes big(kybridge::kMaxRequest);
    EXPECT_EQ(
        kybridge::EncodeUploadRequest(kHandle, "a", "1", tooLong.c_str(), big.data(), big.size()),
        0u);

    const size_t size = kybridge::UploadRequestSize("file", "1", "2");
    // Tries each capacity from 0 to one short of enough. The vector is always size + 1 long, so an
    // encoder that ignored cap would overwrite the 0xEE fill where the loop below sees it, and not
    // foreign memory. Bytes below cap are not checked, so a partial write there is allowed.
    for (size_t cap = 0; cap < size; ++cap) {
        Bytes out(size + 1, 0xEE);
        EXPECT_EQ(kybridge::EncodeUploadRequest(kHandle, "file", "1", "2", out.data(), cap), 0u);
        for (size_t i = cap; i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xEE) << "cap " << cap << " byte " << i;
        }
    }
    uint8_t small[kybridge::kProbeRequestSize - 1];
    EXPECT_EQ(kybridge::EncodeProbeRequest(kHandle, 1, small, sizeof small), 0u);
}

TEST(BridgeAnswer, ResultsComeBackUnchanged) {
    struct Case {
        Call call;
        Status status;
        int32_t result;
    } cases[] = {
        {Call::kUpload, Status::kCalled, 0},    {Call::kUpload, Status::kCalled, 6018},
        {Call::kUpload, Status::kCalled, -1},   {Call::kUpload, Status::kCalled, INT32_MIN},
        {Call::kUpload, Status::kNoLibrary, 0}, {Call::kProbe, Status::kCalled, 0xFF},
        {Call::kProbe, Status::kCalled, 0x02},  {Call::kProbe, Status::kNoLibrary, 0},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        uint8_t answer[kybridge::kAnswerSize];
        kybridge::EncodeAnswer(c.call, c.status, c.result, answer);
        Status status{};
        int32_t result = 0;
        ASSERT_TRUE(kybridge::DecodeAnswer(answer, sizeof answer, c.call, &status, &result));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(result, c.result);
    }
}

TEST(BridgeAnswer, AnythingButOneAnswerToThisCallIsNoAnswer) {
    // The spare byte lets the overlong length below be offered without reading outside the array.
    uint8_t answer[kybridge::kAnswerSize + 1] = {};
    kybridge::EncodeAnswer(Call::kUpload, Status::kCalled, 0, answer);
    Status status{};
    int32_t result = 0;
    EXPECT_FALSE(
        kybridge::DecodeAnswer(answer, kybridge::kAnswerSize - 1, Call::kUpload, &status, &result));
    EXPECT_FALSE(
        kybridge::DecodeAnswer(answer, kybridge::kAnswerSize + 1, Call::kUpload, &status, &result));
    EXPECT_FALSE(
        kybridge::DecodeAnswer(answer, kybridge::kAnswerSize, Call::kProbe, &status, &result));
    // Length and call are right again in the check that follows, so the status byte alone must
    // cause the refusal.
    answer[kybridge::kMagicSize + 1] = 2;  // no such status
    EXPECT_FALSE(
        kybridge::DecodeAnswer(answer, kybridge::kAnswerSize, Call::kUpload, &status, &result));
    // A request is no answer.
    const Bytes probe = Probe(1);
    EXPECT_FALSE(
        kybridge::DecodeAnswer(probe.data(), probe.size(), Call::kProbe, &status, &result));
}

}  // namespace
