/* __strcpy_chk - see checked.h. */
#include "runtime/win32/checked/checked.h"

/* The string forms: the text and its terminating zero must fit. */
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
char *__strcpy_chk(char *dst, const char *src, size_t dst_size) {
    const size_t length = strlen(src);
    if (length >= dst_size) {
        __chk_fail();
    }
    return memcpy(dst, src, length + 1);
}
