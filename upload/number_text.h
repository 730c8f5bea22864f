/*
 * number_text.h - the decimal texts a caller hands in (pszSize, pszCount)
 * and the numbers a reply declares.
 *
 * Neither function fails: any text, NULL included, has a value, and an
 * out-of-range one is clamped.
 */
#ifndef TARVEX_NUMBER_TEXT_H
#define TARVEX_NUMBER_TEXT_H

#include <cstddef>
#include <cstdint>

namespace tarvex {

inline constexpr size_t kNumberTextMax = 11;  // "-2147483648"
inline constexpr size_t kNumberRoom = kNumberTextMax + 1;

// strtol-style decimal conversion to 32 bits: leading white space, one
// optional sign, digits up to the first non-digit; no digit gives 0. Values
// beyond the 32-bit range clamp to INT32_MAX / INT32_MIN. A NULL text is 0.
int32_t ParseDecimal32(const char *text);

// The canonical decimal text of ParseDecimal32(text), 1 to 11 characters.
void NormaliseNumberText(const char *text, char out[kNumberRoom]);

}  // namespace tarvex

#endif
