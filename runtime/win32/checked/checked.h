/*
 * The checked string and memory calls of every Windows module built here,
 * one function to a file so that a module links (and imports the C runtime
 * functions of) only the checks its code calls. With _FORTIFY_SOURCE the
 * MinGW-w64 headers turn memcpy and its kin into the compiler's checked
 * forms; where the compiler cannot prove a call within its destination, it
 * calls one of these with the destination's size, and a call that would
 * write past it ends the process through __chk_fail (../stack_guard.c)
 * instead of writing. Defined here so that neither GCC's libssp nor the C
 * runtime's copies are linked: ours end the process the way a failed stack
 * guard does, and load nothing.
 *
 * The names and arguments are the compiler's; each returns what the plain
 * function returns.
 */
#ifndef RUNTIME_WIN32_CHECKED_CHECKED_H
#define RUNTIME_WIN32_CHECKED_CHECKED_H

#include <stddef.h>
#include <string.h>

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
__attribute__((noreturn)) void __chk_fail(void);

void *__memcpy_chk(void *dst, const void *src, size_t n, size_t dst_size);
void *__memmove_chk(void *dst, const void *src, size_t n, size_t dst_size);
void *__mempcpy_chk(void *dst, const void *src, size_t n, size_t dst_size);
void *__memset_chk(void *dst, int c, size_t n, size_t dst_size);
char *__strcpy_chk(char *dst, const char *src, size_t dst_size);
char *__strcat_chk(char *dst, const char *src, size_t dst_size);
char *__strncpy_chk(char *dst, const char *src, size_t n, size_t dst_size);
char *__strncat_chk(char *dst, const char *src, size_t n, size_t dst_size);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

/* The length of the text at s, looking at no more than limit bytes; limit
 * when none of them is a zero. */
static inline size_t ky_bounded_length(const char *s, size_t limit) {
    const char *end = memchr(s, 0, limit);
    return end ? (size_t)(end - s) : limit;
}

#endif
