// The C runtime's slots as both DLL builds use them: the data file is read
// whole and raw, and a file that does not fit is told apart from one that
// cannot be read.
#include "upload/binding/std_outside.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/table_rows.h"

namespace tarvex {
namespace {

struct ReadCase {
    const char *name;
    std::string contents;
    size_t capacity;
    FileReadResult result;
};

TEST(StdReadWholeFile, ReadsRawBytesAndKnowsWhenTheyDoNotFit) {
    const std::vector<ReadCase> cases = {
        {"fits with room", "abc", 10, FileReadResult::kOk},
        {"fits exactly", "abc", 3, FileReadResult::kOk},
        {"one byte too many", "abcd", 3, FileReadResult::kTooLong},
        {"empty", "", 10, FileReadResult::kOk},
        {"empty into nothing", "", 0, FileReadResult::kOk},
        {"one byte into nothing", "a", 0, FileReadResult::kTooLong},
        {"line ends, Ctrl-Z, zero, high bytes", std::string("a\r\nb\n\x1A\0\xFF", 8), 8,
         FileReadResult::kOk},
    };
    ky::support::ScratchDir dir;
    for (const ReadCase &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write(c.name, c.contents);
        // Exactly the capacity, on the heap, so an overrun shows.
        std::vector<uint8_t> buffer(c.capacity);
        size_t length = 12345;
        EXPECT_EQ(StdReadWholeFile(nullptr, path.c_str(), buffer.data(), c.capacity, &length),
                  c.result);
        if (c.result == FileReadResult::kOk) {
            EXPECT_EQ(length, c.contents.size());
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), c.contents);
        }
    }
}

TEST(StdReadWholeFile, WhatIsNoReadableFileCannotBeRead) {
    ky::support::ScratchDir dir;
    uint8_t buffer[16];
    size_t length = 0;
    EXPECT_EQ(StdReadWholeFile(nullptr, (dir.path() + "/missing").c_str(), buffer, sizeof buffer,
                               &length),
              FileReadResult::kCannotRead);
    EXPECT_EQ(StdReadWholeFile(nullptr, dir.path().c_str(), buffer, sizeof buffer, &length),
              FileReadResult::kCannotRead);
    EXPECT_EQ(StdReadWholeFile(nullptr, nullptr, buffer, sizeof buffer, &length),
              FileReadResult::kCannotRead);
}

TEST(StdHeap, HandsOutWritableBlocksOfTheSizeAsked) {
    void *block = StdAllocate(nullptr, 4096);
    ASSERT_NE(block, nullptr);
    static_cast<uint8_t *>(block)[4095] = 1;  // the sanitizers see a short block
    StdRelease(nullptr, block);
    StdRelease(nullptr, nullptr);
}

}  // namespace
}  // namespace tarvex
