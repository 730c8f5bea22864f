/*
 * number_text.cpp - decimal texts to 32-bit numbers and back.
 */
#include "upload/number_text.h"

#include <cinttypes>
#include <cstdio>

namespace tarvex {

namespace {

inline bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int32_t ParseDecimal32(const char *text) {
    if (text == nullptr) {
        return 0;
    }
    const char *p = text;
    while (IsSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    // Accumulate as a magnitude in 64 bits and saturate early, so that any
    // run of digits, however long, stays defined.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    int64_t magnitude = 0;
    while (*p >= '0' && *p <= '9') {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit) {
            magnitude = limit;
        }
        ++p;
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

void NormaliseNumberText(const char *text, char out[kNumberRoom]) {
    snprintf(out, kNumberRoom, "%" PRId32, ParseDecimal32(text));
}

}  // namespace tarvex
