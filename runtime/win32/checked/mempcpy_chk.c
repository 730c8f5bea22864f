/* __mempcpy_chk - see checked.h. */
#include "runtime/win32/checked/checked.h"

/* msvcrt has no mempcpy: the copy, and the end of what it wrote. */
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
void *__mempcpy_chk(void *dst, const void *src, size_t n, size_t dst_size) {
    if (n > dst_size) {
        __chk_fail();
    }
    return (char *)memcpy(dst, src, n) + n;
}
