/* __memmove_chk - see checked.h. */
#include "runtime/win32/checked/checked.h"

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
void *__memmove_chk(void *dst, const void *src, size_t n, size_t dst_size) {
    if (n > dst_size) {
        __chk_fail();
    }
    return memmove(dst, src, n);
}
