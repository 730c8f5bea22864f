/* __strncpy_chk - see checked.h. */
#include "runtime/win32/checked/checked.h"

/* strncpy writes exactly n bytes, padding with zeros. */
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
char *__strncpy_chk(char *dst, const char *src, size_t n, size_t dst_size) {
    if (n > dst_size) {
        __chk_fail();
    }
    return strncpy(dst, src, n);
}
