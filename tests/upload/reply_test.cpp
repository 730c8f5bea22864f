// Tests of the reply parser, the stamp text and the summary. Replies are laid
// into an exact-size 200-byte heap area, as the session holds it, so that a
// sanitizer build catches any read past its end.
#include "upload/reply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/big5_expected.h"
#include "tests/support/table_rows.h"

namespace support = ky::support;

namespace tarvex {
namespace {

void Collect(void *ctx, const char *line) {
    static_cast<std::vector<std::string> *>(ctx)->push_back(line);
}

// The reply area as the session leaves it: 200 bytes of blanks with the
// reply laid over them. No zero byte is added unless the text carries one.
struct ReplyArea {
    std::unique_ptr<char[]> bytes{new char[kReplyAreaSize]};
    explicit ReplyArea(const std::string &text, bool atEnd = false) {
        memset(bytes.get(), ' ', kReplyAreaSize);
        const size_t n = text.size() < kReplyAreaSize ? text.size() : kReplyAreaSize;
        memcpy(bytes.get() + (atEnd ? kReplyAreaSize - n : 0), text.data(), n);
    }
};

class ReplyTest : public ::testing::Test {
protected:
    std::unique_ptr<ReplyRecord[]> table{new ReplyRecord[kRecordTableSize]};
    std::vector<std::string> trace;
    size_t filled = 99;

    int32_t Parse(const std::string &text, bool atEnd = false) {
        ReplyArea area(text, atEnd);
        return ParseReply(area.bytes.get(), kReplyAreaSize, table.get(), Collect, &trace, &filled);
    }
    bool EndMarkAt(size_t n) const {
        return table[n].payload[0] == 'F' && table[n].payload[1] == 'F';
    }
};

// ---------------------------------------------------------------- the area and the header's
// acceptance

TEST(ReplyArea, BlankedWhole) {
    std::unique_ptr<char[]> area(new char[kReplyAreaSize]);  // exact size, so an overrun shows
    memset(area.get(), 'x', kReplyAreaSize);
    BlankReplyArea(area.get());
    EXPECT_EQ(std::string(area.get(), kReplyAreaSize), std::string(kReplyAreaSize, ' '));
}

TEST(ReplyAccepts, OnlyCapitalOKBeforeTheFirstZeroByte) {
    struct Case {
        const char *name;
        std::string reply;
        bool accepted;
    };
    const Case cases[] = {
        {"OK at the start", "OK", true},
        {"OK after the prefix", "00OK", true},
        {"OK inside a word", "00BOOKED", true},
        {"OK in the last two bytes, no zero", std::string(198, 'x') + "OK", true},
        {"lower case", "00ok", false},
        {"mixed case", "00Ok oK", false},
        {"OK after a zero byte", std::string("00\0OK", 5), false},
        {"O in the last byte", std::string(199, 'x') + "O", false},
        {"nothing written", "", false},
    };
    for (const Case &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        const ReplyArea area(c.reply);
        EXPECT_EQ(ReplyAccepts(area.bytes.get()), c.accepted);
    }
}

// ---------------------------------------------------------------- records and payloads

TEST_F(ReplyTest, WellFormedReplyFillsEntriesAndMarksTheEnd) {
    const std::string reply =
        "OK<a=0><b=0><c=14>20240102030405<d=1>3<e=3>512<f=14>20240102030509<E><g=0>";
    EXPECT_EQ(Parse(reply), 0);
    EXPECT_EQ(filled, 6u);
    EXPECT_STREQ(table[2].payload, "20240102030405");
    EXPECT_STREQ(table[3].payload, "3");
    EXPECT_STREQ(table[4].payload, "512");
    EXPECT_STREQ(table[5].payload, "20240102030509");
    EXPECT_TRUE(EndMarkAt(6));
    EXPECT_EQ(table[7].pTagVal[0].id[0], '\0') << "nothing after <E> is parsed";
    EXPECT_EQ(trace.size(), 12u);
}

struct PayloadCase {
    const char *name;
    std::string reply;
    const char *payload0;  // entry 0's payload
    const char *id1;       // entry 1's first id: where the cursor went on
};

TEST_F(ReplyTest, PayloadLengthFromTheFirstValue) {
    const PayloadCase cases[] = {
        {"0: none, next record right after", "xx<n=0><m=0><E>", "", "m"},
        {"05: none, bytes up to next < skipped", "xx<n=05>abcde<m=0><E>", "", "m"},
        {"no digits: none", "xx<n=abc>zz<m=0><E>", "", "m"},
        {"empty value: none", "xx<n=>zz<m=0><E>", "", "m"},
        {"14abc reads 14", "xx<n=14abc>20240102030405<m=0><E>", "20240102030405", "m"},
        {"delimiters in payload", "xx<n=9><a>,=b<c><m=0><E>", "<a>,=b<c>", "m"},
        {"length from slot 0 whatever its id", "xx<len=2,n=5>ab<m=0><E>", "ab", "m"},
        {"negative: none", "xx<n=-5>abc<m=0><E>", "", "m"},
        {"over 29: 29 kept, all 40 passed over",
         "xx<n=40>" + std::string(29, 'p') + "<q=0>xxxxxx" + "<m=0><E>",
         "ppppppppppppppppppppppppppppp", "m"},
    };
    for (const auto &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        trace.clear();
        EXPECT_EQ(Parse(c.reply), 0);
        EXPECT_EQ(filled, 2u);
        EXPECT_STREQ(table[0].payload, c.payload0);
        EXPECT_STREQ(table[1].pTagVal[0].id, c.id1);
        EXPECT_TRUE(EndMarkAt(2));
    }
}

TEST_F(ReplyTest, OnlyTheExactEndRecordEndsTheReply) {
    EXPECT_EQ(Parse("00<Ex=0><E2=0><E>"), 0);
    ASSERT_EQ(filled, 2u) << "records whose first id starts with E are records";
    EXPECT_STREQ(table[0].pTagVal[0].id, "Ex");
    EXPECT_STREQ(table[1].pTagVal[0].id, "E2");
    EXPECT_TRUE(EndMarkAt(2));
}

TEST_F(ReplyTest, ResultsWithoutEndRecord) {
    struct Case {
        const char *name;
        std::string reply;
        int32_t result;
        size_t filled;
    };
    const Case cases[] = {
        {"no further <", "xx<a=0>", -1, 1},
        {"empty reply", "xx", -1, 0},
        {"record not closed", "xx<a=0><b=1", 0, 1},
        {"zero byte before >", std::string("xx<a=0><b=1\0>", 13), 0, 1},
        {"zero byte before <", std::string("xx<a=0>\0<b=1>", 13), -1, 1},
        {"prefix passed over", "<a<b=0><E>", 0, 1},
    };
    for (const auto &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parse(c.reply), c.result);
        EXPECT_EQ(filled, c.filled);
    }
    EXPECT_STREQ(table[0].pTagVal[0].id, "b") << "the first two bytes are not examined";
}

TEST_F(ReplyTest, EndRecordRightAfterPrefix) {
    EXPECT_EQ(Parse("xx<E><a=1>"), 0);
    EXPECT_EQ(filled, 0u);
    EXPECT_TRUE(EndMarkAt(0));
    EXPECT_EQ(table[0].pTagVal[0].id[0], '\0');
    EXPECT_TRUE(trace.empty());
}

TEST_F(ReplyTest, EndRecordAtTheVeryEndOfTheArea) {
    // The area holds no zero byte; stopping at <E> means nothing beyond it
    // is touched.
    EXPECT_EQ(Parse("<a=0><E>", /*atEnd=*/true), 0);
    EXPECT_EQ(filled, 1u);
    EXPECT_TRUE(EndMarkAt(1));
}

TEST_F(ReplyTest, ShortReplySizes) {
    for (size_t size : support::Rows({size_t{0}, size_t{1}, size_t{2}})) {
        SCOPED_TRACE(size);
        std::unique_ptr<char[]> area(new char[size + 1]);
        memset(area.get(), '<', size + 1);
        EXPECT_EQ(ParseReply(area.get(), size, table.get(), Collect, &trace, &filled), -1);
        EXPECT_EQ(filled, 0u);
    }
}

TEST_F(ReplyTest, TableIsClearedFirst) {
    memset(static_cast<void *>(table.get()), 0xAB, sizeof(ReplyRecord) * kRecordTableSize);
    EXPECT_EQ(Parse("xx<a=1>x<E>"), 0);
    EXPECT_STREQ(table[0].pTagVal[1].id, "FF");
    EXPECT_EQ(table[0].pTagVal[1].value[0], '\0');
    EXPECT_STREQ(table[1].payload, "FF");
    for (size_t n = 2; n < kRecordTableSize; ++n) {
        EXPECT_EQ(table[n].payload[0], '\0') << "entry " << n;
    }
}

TEST_F(ReplyTest, TraceNumbersPairsPerRecord) {
    EXPECT_EQ(Parse("xx<a=0,b=2><c=0><E>"), 0);
    const std::vector<std::string> expected = {
        "pTagVal[0].id=a\n",    "pTagVal[0].value=0\n", "pTagVal[1].id=b\n",
        "pTagVal[1].value=2\n", "pTagVal[0].id=c\n",    "pTagVal[0].value=0\n",
    };
    EXPECT_EQ(trace, expected);
}

TEST_F(ReplyTest, NoTraceFunctionIsFine) {
    ReplyArea area("xx<a=0,b=2><E>");
    EXPECT_EQ(ParseReply(area.bytes.get(), kReplyAreaSize, table.get(), nullptr, nullptr, nullptr),
              0);
    EXPECT_STREQ(table[0].pTagVal[1].value, "2");
}

// ---------------------------------------------------------------- record text length

// "<a=0,b=<29>,c=<29>,d=<last>>": `total` bytes from "<" to ">".
std::string LongRecord(size_t total) {
    std::string r = "<a=0,b=" + std::string(29, 'v') + ",c=" + std::string(29, 'w') + ",d=";
    r += std::string(total - r.size() - 2, 'y') + "Z>";
    return r;
}

TEST_F(ReplyTest, RecordOf99BytesIsParsedWhole) {
    const std::string record = LongRecord(99);
    ASSERT_EQ(record.size(), 99u);
    EXPECT_EQ(Parse("xx" + record + "<m=0><E>"), 0);
    EXPECT_EQ(filled, 2u);
    EXPECT_STREQ(table[0].pTagVal[3].id, "d");
    EXPECT_EQ(std::string(table[0].pTagVal[3].value), std::string(26, 'y') + "Z");
    EXPECT_STREQ(table[0].pTagVal[4].id, "FF");
}

TEST_F(ReplyTest, OverlongRecordKeepsWhatFitsAndParsingGoesOn) {
    struct Case {
        const char *name;
        size_t total;
        size_t pairs;           // pairs kept from the record
        const char *lastValue;  // the cut value of the last kept pair
    };
    const std::string y27(27, 'y');
    const Case cases[] = {
        {"100 bytes: last byte of d cut", 100, 4, "yyyyyyyyyyyyyyyyyyyyyyyyyyy"},
        {"150 bytes", 150, 4, "yyyyyyyyyyyyyyyyyyyyyyyyyyy"},
    };
    for (const auto &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        trace.clear();
        EXPECT_EQ(Parse("xx" + LongRecord(c.total) + "<m=0><E>"), 0);
        EXPECT_EQ(filled, 2u);
        EXPECT_STREQ(table[0].pTagVal[c.pairs - 1].value, c.lastValue);
        EXPECT_STREQ(table[0].pTagVal[c.pairs].id, "FF");
        EXPECT_STREQ(table[1].pTagVal[0].id, "m") << "cursor went past the real >";
        EXPECT_EQ(trace.size(), 2 * c.pairs + 2);
    }
}

// ---------------------------------------------------------------- bounds of the area and table

TEST_F(ReplyTest, PayloadRunningPastTheAreaTakesWhatIsThere) {
    EXPECT_EQ(Parse("<n=20>abc", /*atEnd=*/true), -1);
    EXPECT_EQ(filled, 1u);
    EXPECT_STREQ(table[0].payload, "abc");
}

TEST_F(ReplyTest, HugePayloadStopsAtTheAreaEnd) {
    std::string reply = "xx<n=1000>" + std::string(190, 'q');
    ASSERT_EQ(reply.size(), kReplyAreaSize);
    EXPECT_EQ(Parse(reply), -1);
    EXPECT_EQ(filled, 1u);
    EXPECT_EQ(std::string(table[0].payload), std::string(29, 'q'));
}

TEST_F(ReplyTest, TwentyRecordsWithoutEndFillTheTable) {
    std::string reply = "xx";
    for (int i = 0; i < 21; ++i) {
        reply += "<a=0>";
    }
    EXPECT_EQ(Parse(reply), 0);
    EXPECT_EQ(filled, kRecordTableSize);
    EXPECT_EQ(trace.size(), 40u) << "the 21st record is not parsed";
}

TEST_F(ReplyTest, NineteenRecordsThenEnd) {
    std::string reply = "xx";
    for (int i = 0; i < 19; ++i) {
        reply += "<a=0>";
    }
    EXPECT_EQ(Parse(reply + "<E>"), 0);
    EXPECT_EQ(filled, 19u);
    EXPECT_TRUE(EndMarkAt(19));
}

// Every stored text must end within its field whatever the reply holds.
void ExpectFieldsTerminated(const ReplyRecord *table) {
    for (size_t n = 0; n < kRecordTableSize; ++n) {
        ASSERT_NE(memchr(table[n].payload, 0, kPayloadWidth), nullptr) << "entry " << n;
        for (size_t i = 0; i < kTagValsPerRecord; ++i) {
            ASSERT_NE(memchr(table[n].pTagVal[i].value, 0, kTagValueWidth), nullptr);
            // An end mark may sit in an id; with the table cleared its third
            // byte is still zero.
            ASSERT_NE(memchr(table[n].pTagVal[i].id, 0, kTagIdWidth), nullptr);
        }
    }
}

TEST_F(ReplyTest, GarbageWithoutZeroByteStaysInsideTheArea) {
    // Deterministic pseudo-random areas over the parser's own alphabet, so
    // that records, pairs, lengths and end marks all turn up.
    const char alphabet[] = "<<>>==,,0123456789E  abcFF-+";
    uint32_t seed = 12345;
    for (int round = 0; round < 3000; ++round) {
        std::unique_ptr<char[]> area(new char[kReplyAreaSize]);
        for (size_t i = 0; i < kReplyAreaSize; ++i) {
            seed = seed * 1103515245u + 12345u;
            area[i] = alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        std::vector<std::string> lines;
        size_t count = 0;
        const int32_t result =
            ParseReply(area.get(), kReplyAreaSize, table.get(), Collect, &lines, &count);
        ASSERT_TRUE(result == 0 || result == -1);
        ASSERT_LE(count, kRecordTableSize);
        ASSERT_NO_FATAL_FAILURE(ExpectFieldsTerminated(table.get()));
        char summary[kReplyAreaSize];
        ASSERT_LT(FormatUploadSummary(table.get(), count, summary, sizeof summary), sizeof summary);
    }
}

TEST_F(ReplyTest, AllBytesNonZeroAndNoRecord) {
    EXPECT_EQ(Parse(std::string(kReplyAreaSize, '#')), -1);
    EXPECT_EQ(Parse("xx<" + std::string(kReplyAreaSize - 3, '#')), 0);
    EXPECT_EQ(filled, 0u);
}

// ---------------------------------------------------------------- pairs

class SplitTest : public ::testing::Test {
protected:
    // Exact-size slots, primed with a marker so unwritten bytes show.
    std::unique_ptr<TagVal[]> slots{new TagVal[kTagValsPerRecord]};
    std::vector<std::string> trace;
    void SetUp() override {
        memset(static_cast<void *>(slots.get()), 'z', sizeof(TagVal) * kTagValsPerRecord);
    }
    void Split(const std::string &text) {
        SplitTagVals(text.c_str(), slots.get(), Collect, &trace);
    }
    bool MarkAt(size_t i) const { return slots[i].id[0] == 'F' && slots[i].id[1] == 'F'; }
};

struct PairCase {
    const char *name;
    const char *text;
    std::vector<std::pair<std::string, std::string>> pairs;
};

TEST_F(SplitTest, Pairs) {
    const PairCase cases[] = {
        {"two pairs", "<a=1,b=2>", {{"a", "1"}, {"b", "2"}}},
        {"trailing comma ends the record", "<a=1,>", {{"a", "1"}}},
        {"empty id and value", "<=>", {{"", ""}}},
        {"comma in id, = in value", "<a,b=c=d>", {{"a,b", "c=d"}}},
        {"pair without = ends the record", "<a=1,bc>", {{"a", "1"}, {"bc", ""}}},
        {"only an id", "<abc>", {{"abc", ""}}},
        {"id cut to 9", "<abcdefghijkl=v,n=2>", {{"abcdefghi", "v"}, {"n", "2"}}},
        {"value cut to 29",
         "<a=0123456789012345678901234567890123456789,n=2>",
         {{"a", "01234567890123456789012345678"}, {"n", "2"}}},
    };
    for (const auto &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        SetUp();
        trace.clear();
        Split(c.text);
        std::vector<std::string> expectedTrace;
        for (size_t i = 0; i < c.pairs.size(); ++i) {
            EXPECT_EQ(slots[i].id, c.pairs[i].first) << "pair " << i;
            EXPECT_EQ(slots[i].value, c.pairs[i].second) << "pair " << i;
            expectedTrace.push_back("pTagVal[" + std::to_string(i) + "].id=" + c.pairs[i].first +
                                    "\n");
            expectedTrace.push_back("pTagVal[" + std::to_string(i) +
                                    "].value=" + c.pairs[i].second + "\n");
        }
        EXPECT_EQ(trace, expectedTrace);
        const size_t end = c.pairs.size();
        EXPECT_TRUE(MarkAt(end));
        EXPECT_EQ(slots[end].id[2], 'z') << "the mark carries no zero";
    }
}

TEST_F(SplitTest, AZeroByteEndsTheTextBeforeItsClose) {
    const char text[] = "<a=b\0,c=d>";
    SplitTagVals(text, slots.get(), Collect, &trace);
    EXPECT_EQ(trace, (std::vector<std::string>{"pTagVal[0].id=a\n", "pTagVal[0].value=b\n"}));
    EXPECT_TRUE(MarkAt(1)) << "the end mark follows the one pair";
}

TEST_F(SplitTest, NoPairsMarksSlotZeroSilently) {
    Split("<>");
    EXPECT_TRUE(MarkAt(0));
    EXPECT_EQ(slots[0].id[2], 'z');
    EXPECT_EQ(slots[0].value[0], 'z') << "value untouched";
    EXPECT_TRUE(trace.empty());
}

TEST_F(SplitTest, TwentyPairsFitWithoutMarkAndMoreAreDropped) {
    struct Case {
        const char *name;
        int count;
        size_t stored;
    };
    const Case cases[] = {{"19 pairs", 19, 19}, {"20 pairs", 20, 20}, {"25 pairs", 25, 20}};
    for (const auto &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        SetUp();
        trace.clear();
        std::string text = "<";
        for (int i = 0; i < c.count; ++i) {
            text += (i ? "," : "") + std::string("k") + std::to_string(i) + "=" + std::to_string(i);
        }
        Split(text + ">");
        EXPECT_EQ(trace.size(), 2 * c.stored);
        EXPECT_EQ(std::string(slots[c.stored - 1].id), "k" + std::to_string(c.stored - 1));
        if (c.stored < kTagValsPerRecord) {
            EXPECT_TRUE(MarkAt(c.stored));
        }
        EXPECT_EQ(trace.back(), "pTagVal[" + std::to_string(c.stored - 1) +
                                    "].value=" + std::to_string(c.stored - 1) + "\n");
    }
}

// ---------------------------------------------------------------- stamp text

TEST(FormatStampTest, FixedPositions) {
    struct Case {
        const char *name;
        const char *stamp;
        const char *text;
    };
    const Case cases[] = {
        {"full stamp", "20240102030405", "2024-01-02 03:04:05"},
        {"date alone", "20241231", "2024-12-31 "},
        {"empty", "", ""},
        {"year alone", "2024", "2024-"},
        {"odd length", "20241", "2024-1"},
        {"not validated", "abcdefghijklmn", "abcd-ef-gh ij:kl:mn"},
        {"beyond 14 ignored", "2024010203040599", "2024-01-02 03:04:05"},
    };
    for (const auto &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        char out[kStampTextSize];
        memset(out, 'X', sizeof out);
        FormatStamp(c.stamp, out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(FormatStampTest, ReadsNoFurtherThanFourteenCharactersOrTheZero) {
    std::unique_ptr<char[]> stamp(new char[14]);  // no zero at all
    memcpy(stamp.get(), "20240102030405", 14);
    std::unique_ptr<char[]> out(new char[kStampTextSize]);
    FormatStamp(stamp.get(), out.get());
    EXPECT_STREQ(out.get(), "2024-01-02 03:04:05");

    std::unique_ptr<char[]> shortStamp(new char[9]);
    memcpy(shortStamp.get(), "20241231", 9);
    FormatStamp(shortStamp.get(), out.get());
    EXPECT_STREQ(out.get(), "2024-12-31 ");
}

// ---------------------------------------------------------------- summary

class SummaryTest : public ReplyTest {
protected:
    std::string Summary(size_t outSize = kReplyAreaSize) {
        std::unique_ptr<char[]> out(new char[outSize]);
        const size_t n = FormatUploadSummary(table.get(), filled, out.get(), outSize);
        EXPECT_EQ(n, strlen(out.get()));
        return std::string(out.get(), n);
    }
};

TEST_F(SummaryTest, BytesOfTheFourLines) {
    ASSERT_EQ(Parse("OK<a=0><b=0><c=14>20240102030405<d=1>3<e=3>512<f=14>20240102030509<E>"), 0);
    // The tests' own Big5, independent of the product's text table.
    EXPECT_EQ(Summary(),
              support::big5::Summary("2024-01-02 03:04:05", "3", "512", "2024-01-02 03:05:09"));
}

TEST_F(SummaryTest, ReplyEndingEarlyShowsEmptyFields) {
    struct Case {
        const char *name;
        std::string reply;
        std::string count, size;
    };
    const Case cases[] = {
        {"ends after record 3, end mark not shown", "xx<a=0><a=0><a=0><a=1>3<E>", "3", ""},
        {"ends after record 4 without <E>", "xx<a=0><a=0><a=0><a=1>3<a=3>512", "3", "512"},
        {"no records", "xx<E>", "", ""},
        {"nothing", "xx", "", ""},
    };
    for (const auto &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        Parse(c.reply);
        EXPECT_EQ(Summary(), support::big5::Summary("", c.count, c.size, ""));
    }
}

TEST_F(SummaryTest, LongestSummaryFitsTheReplyArea) {
    const std::string v29(29, '9');
    ASSERT_EQ(Parse("xx<a=0><a=0><a=29>" + v29 + "<a=29>" + v29 + "<a=29>" + v29 + "<a=29>" + v29 +
                    "<E>"),
              0);
    const std::string s = Summary();
    EXPECT_EQ(s.size(), 144u);
    EXPECT_NE(s.find(v29 + "\xB5\xA7\n"), std::string::npos);
}

TEST_F(SummaryTest, UnterminatedPayloadShowsAtMostItsWidth) {
    // A table not filled by the parser may lack zeros; the summary still
    // takes no more than 29 bytes of a payload.
    memset(static_cast<void *>(table.get()), 'x', sizeof(ReplyRecord) * kRecordTableSize);
    filled = kRecordTableSize;
    const std::string s = Summary();
    const std::string x29(29, 'x');
    EXPECT_NE(s.find(support::big5::kCountLabel + x29 + support::big5::kCountWord + "\n"),
              std::string::npos);
    EXPECT_NE(s.find(support::big5::kSizeLabel + x29 + support::big5::kSizeWord + "\n"),
              std::string::npos);
}

TEST_F(SummaryTest, SmallOutputIsCutAndTerminated) {
    ASSERT_EQ(Parse("OK<a=0><b=0><c=14>20240102030405<d=1>3<e=3>512<f=14>20240102030509<E>"), 0);
    const std::string whole = Summary();
    for (size_t size : support::Rows({size_t{1}, size_t{10}, whole.size()})) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Summary(size), whole.substr(0, size - 1));
    }
    char none = 'X';
    EXPECT_EQ(FormatUploadSummary(table.get(), filled, &none, 0), 0u);
    EXPECT_EQ(none, 'X');
}

}  // namespace
}  // namespace tarvex
