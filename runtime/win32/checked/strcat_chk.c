/* __strcat_chk - see checked.h. */
#include "runtime/win32/checked/checked.h"

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
char *__strcat_chk(char *dst, const char *src, size_t dst_size) {
    const size_t used = ky_bounded_length(dst, dst_size);
    const size_t length = strlen(src);
    /* used == dst_size: the destination holds no terminated text at all. */
    if (used == dst_size || length >= dst_size - used) {
        __chk_fail();
    }
    memcpy(dst + used, src, length + 1);
    return dst;
}
