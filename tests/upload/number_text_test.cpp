// Number texts: what a caller's size and count texts, and a reply's
// declared lengths, are worth, and their canonical text.
#include "upload/number_text.h"
#include "tests/support/table_rows.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>

namespace tarvex {
namespace {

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
    for (const auto &c : ky::support::Rows(cases)) {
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

}  // namespace
}  // namespace tarvex
