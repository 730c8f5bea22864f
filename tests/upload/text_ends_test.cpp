// Where texts end: the digest input's fields stop at their widths whatever
// the caller hands in, a zero byte ends a record text even before its ">",
// and only "<E>" itself is the end record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "upload/reply.h"
#include "upload/request.h"

namespace tarvex {
namespace {

// ctx is the vector that the caller passed along with this function; each line is copied into it
// as a string.
void Collect(void *ctx, const char *line) {
    static_cast<std::vector<std::string> *>(ctx)->push_back(line);
}

// The first three texts are cut to 10, 12 and 14 characters, and of the 80 nines in the last two
// only 22 remain, 58 bytes in all. The buffer has room for exactly kDigestInputMax bytes.
TEST(DigestInputWidths, OverlongTextsAreCutToTheirFields) {
    const std::string longText(40, '9');
    std::unique_ptr<uint8_t[]> out(new uint8_t[kDigestInputMax]);
    const size_t n = BuildDigestInput("HP01234567xx", "SD0123456789yy", "20070305093045zz",
                                      longText.c_str(), longText.c_str(), out.get());
    ASSERT_EQ(n, kDigestInputMax);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.get()), n),
              "HP01234567SD012345678920070305093045" + std::string(22, '9'));
}

TEST(RecordTextEnds, AZeroByteEndsTheTextBeforeItsClose) {
    std::unique_ptr<TagVal[]> slots{new TagVal[kTagValsPerRecord]};
    // The filler makes sure that the end mark found below was written by the split and was not
    // there before.
    std::memset(static_cast<void *>(slots.get()), 'z', sizeof(TagVal) * kTagValsPerRecord);
    const char text[] = "<a=b\0,c=d>";
    std::vector<std::string> trace;
    SplitTagVals(text, slots.get(), Collect, &trace);
    EXPECT_EQ(trace, (std::vector<std::string>{"pTagVal[0].id=a\n", "pTagVal[0].value=b\n"}));
    EXPECT_EQ(std::string(slots[1].id, 2), "FF") << "the end mark follows the one pair";
}

TEST(RecordTextEnds, OnlyTheExactEndRecordEndsTheReply) {
    std::unique_ptr<ReplyRecord[]> table{new ReplyRecord[kRecordTableSize]};
    std::unique_ptr<char[]> area{new char[kReplyAreaSize]};
    // The reply is copied in without a terminating zero, so spaces follow it up to the end of the
    // area.
    std::memset(area.get(), ' ', kReplyAreaSize);
    const std::string reply = "00<Ex=0><E2=0><E>";
    std::memcpy(area.get(), reply.data(), reply.size());
    size_t filled = 0;
    EXPECT_EQ(ParseReply(area.get(), kReplyAreaSize, table.get(), nullptr, nullptr, &filled), 0);
    // The end record is not counted; its mark FF goes into the entry after the last filled one,
    // table[2].
    ASSERT_EQ(filled, 2u) << "records whose first id starts with E are records";
    EXPECT_STREQ(table[0].pTagVal[0].id, "Ex");
    EXPECT_STREQ(table[1].pTagVal[0].id, "E2");
    EXPECT_EQ(std::string(table[2].payload, 2), "FF");
}

}  // namespace
}  // namespace tarvex
