// table_rows_test.cpp - Rows() fails a loop that checked nothing or left
// rows out, and stays quiet for one that ran them all.
#include "tests/support/table_rows.h"

#include <gtest/gtest-spi.h>

#include <string>
#include <vector>

namespace {

using ky::support::Rows;

std::vector<std::string> Filtered(bool keep) {
    return keep ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{};
}

void LoopOver(const std::vector<std::string> &table, size_t stopAfter) {
    size_t seen = 0;
    for (const std::string &row : Rows(table)) {
        (void)row;
        if (++seen == stopAfter) {
            break;
        }
    }
}

TEST(TableRows, AnEmptyTableFails) {
    EXPECT_NONFATAL_FAILURE(LoopOver({}, 0), "the table has no rows");
    EXPECT_NONFATAL_FAILURE(
        {
            for (const std::string &row : Rows(Filtered(false))) {
                (void)row;
            }
        },
        "the table has no rows");
}

TEST(TableRows, ALoopLeftEarlyFails) {
    EXPECT_NONFATAL_FAILURE(LoopOver({"a", "b", "c"}, 2), "only 2 of the table's 3 rows ran");
}

TEST(TableRows, EveryRowRunPasses) {
    LoopOver({"a", "b", "c"}, 0);
    LoopOver({"a", "b", "c"}, 3);  // left at the last row: every row ran
    std::string joined;
    // A temporary table is kept for the loop; a braced list is copied.
    for (const std::string &row : Rows(Filtered(true))) {
        joined += row;
    }
    for (int n : Rows({1, 2, 3})) {
        joined += std::to_string(n);
    }
    const char *const named[] = {"x", "y"};
    for (const char *row : Rows(named)) {
        joined += row;
    }
    EXPECT_EQ(joined, "ab123xy");
}

}  // namespace
