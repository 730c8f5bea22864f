/* __strncat_chk - see checked.h. */
#include "runtime/win32/checked/checked.h"

/* strncat appends at most n bytes of src and always a zero. */
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
char *__strncat_chk(char *dst, const char *src, size_t n, size_t dst_size) {
    const size_t used = ky_bounded_length(dst, dst_size);
    const size_t length = ky_bounded_length(src, n);
    if (used == dst_size || length >= dst_size - used) {
        __chk_fail();
    }
    memcpy(dst + used, src, length);
    dst[used + length] = '\0';
    return dst;
}
