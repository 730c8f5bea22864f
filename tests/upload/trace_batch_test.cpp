// The trace of one reply in one text: the parser's lines, byte for byte and
// in order, handed on once; a smaller room hands them on at line ends.
#include "upload/trace_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/table_rows.h"
#include "upload/reply.h"

namespace tarvex {
namespace {

void Collect(void *ctx, const char *text) {
    static_cast<std::vector<std::string> *>(ctx)->push_back(text);
}

std::string Joined(const std::vector<std::string> &parts) {
    std::string all;
    for (const std::string &p : parts) {
        all += p;
    }
    return all;
}

// A reply area of 200 bytes: text, then blanks.
std::vector<char> Area(const std::string &text) {
    std::vector<char> area(kReplyAreaSize, ' ');
    memcpy(area.data(), text.data(), text.size() < area.size() ? text.size() : area.size());
    return area;
}

// The reply's trace line by line, as the parser gives it, and as the
// session's batch hands it on.
struct Traced {
    std::vector<std::string> lines, batches;
};

Traced Trace(const std::vector<char> &area, size_t room) {
    Traced t;
    std::vector<ReplyRecord> table(kRecordTableSize);
    (void)ParseReply(area.data(), area.size(), table.data(), Collect, &t.lines);
    std::vector<char> buffer(room);
    TraceBatch batch(buffer.data(), buffer.size(), Collect, &t.batches);
    (void)ParseReply(area.data(), area.size(), table.data(), TraceBatch::Add, &batch);
    batch.Flush();
    return t;
}

std::string Repeat(const std::string &piece, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) {
        s += piece;
    }
    return s;
}

TEST(TraceBatch, OneReplyIsOneText) {
    const std::string twentyPairs = "<" + Repeat("=,", 19) + "=>";
    const std::string longPair = "<abcdefghijkl=" + std::string(40, 'v') + ">";
    struct Case {
        const char *name;
        std::string reply;
        size_t lines;
    } cases[] = {
        {"the data centre's reply to a file",
         "00<len=0,id=a0><len=0,id=a1><len=14,id=ut>20240131235959<len=1,id=rs>3"
         "<len=1,id=sz>5<len=14,id=rt>20240201000102<E>",
         24},
        // The most pairs an area holds: two bytes each.
        {"empty pairs filling the area",
         "00" + Repeat(twentyPairs, 4) + "<" + Repeat("=,", 15) + "=>", 192},
        {"the longest id and value", "00" + Repeat(longPair, 3), 6},
        {"no records", "00", 0},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        const Traced t = Trace(Area(c.reply), kReplyTraceMax + 1);
        EXPECT_EQ(t.lines.size(), c.lines);
        if (c.lines == 0) {
            EXPECT_TRUE(t.batches.empty()) << "an empty reply writes nothing";
            continue;
        }
        ASSERT_EQ(t.batches.size(), 1u);
        EXPECT_EQ(t.batches[0], Joined(t.lines));
        EXPECT_LE(t.batches[0].size(), kReplyTraceMax);
    }
}

// A room smaller than the trace hands it on at line ends, never in pieces
// of a line; a line longer than the whole room goes on its own.
TEST(TraceBatch, SmallRoomSplitsAtLineEnds) {
    const std::vector<char> area =
        Area("00<len=14,id=ut>20240131235959<abc=" + std::string(29, 'v') + ">");
    for (const size_t room :
         ky::support::Rows({size_t{1}, size_t{8}, size_t{20}, size_t{40}, size_t{64}})) {
        SCOPED_TRACE(room);
        const Traced t = Trace(area, room);
        ASSERT_EQ(t.lines.size(), 6u);
        EXPECT_EQ(Joined(t.batches), Joined(t.lines));
        for (const std::string &b : t.batches) {
            EXPECT_EQ(b.back(), '\n');
            EXPECT_TRUE(b.size() < room || std::count(b.begin(), b.end(), '\n') == 1) << b;
        }
    }
}

}  // namespace
}  // namespace tarvex
