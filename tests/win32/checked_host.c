/*
 * checked_host.exe: the checked calls of runtime/win32/checked/, built with
 * the DLLs' flags (_FORTIFY_SOURCE=2), under Wine.
 *   checked_host.exe          every call within its destination, here, and
 *                             the result compared; then every call one byte
 *                             past its destination, each in a child process
 *                             (see below), which must end inside the check
 *   checked_host.exe NAME child   the call NAME past its destination
 * The calls through the header (memcpy, strcpy, ...) show that the compiler
 * hands a call it cannot prove to our check; the others are called by their
 * checked names. An overrun must end the child through __chk_fail, with
 * STATUS_STACK_BUFFER_OVERRUN (c0000409) where RaiseFailFastException
 * works, or Wine 8's stub code c0000602, and never come back.
 */
#include <string.h>

#define HOST_NAME "checked_host"
#include "runtime/win32/checked/checked.h"
#include "tests/win32/host_check.h"

#define KY_DESTINATION                 8
#define KY_CHILD_ARGUMENTS_MAX         64
#define KY_EXIT_NOT_STOPPED            3
#define KY_STATUS_STACK_BUFFER_OVERRUN 0xC0000409u
#define KY_STATUS_FAIL_FAST_EXCEPTION  0xC0000602u

/* Sizes and texts the compiler cannot see through, so that every call below
 * is checked when it runs. */
static volatile size_t g_one = 1;
static const char *volatile g_nine = "123456789";
static const char *volatile g_four = "5678";

/* ---- one byte past the destination: each call must end the process */

/* The destination: an object of its own, whose size the header's check
 * sees. A byte written past it would land in the padding or the data after
 * it, so a check that let a call through would come back and say so rather
 * than overrun the stack. */
static char g_dst[KY_DESTINATION];

static void MemcpyPast(void) { memcpy(g_dst, g_nine, KY_DESTINATION + g_one); }
static void MemmovePast(void) { memmove(g_dst, g_nine, KY_DESTINATION + g_one); }
static void MemsetPast(void) { memset(g_dst, 'x', KY_DESTINATION + g_one); }
static void MempcpyPast(void) {
    __mempcpy_chk(g_dst, g_nine, KY_DESTINATION + g_one, sizeof g_dst);
}
static void StrcpyPast(void) { strcpy(g_dst, g_nine); /* 9 bytes and the zero */ }
static void StrcatPast(void) {
    strcpy(g_dst, "1234");
    strcat(g_dst, g_four); /* 4 + 4 and the zero */
}
static void StrcatUnterminated(void) {
    memset(g_dst, 'x', sizeof g_dst); /* no zero for strcat to find */
    __strcat_chk(g_dst, "", sizeof g_dst);
}
static void StrncpyPast(void) {
    strncpy(g_dst, "ab", KY_DESTINATION + g_one); /* pads to n bytes */
}
static void StrncatPast(void) {
    strcpy(g_dst, "1234");
    strncat(g_dst, g_nine, 3 + g_one); /* 4 + 4 and the zero */
}

struct Overrun {
    const char *name;
    void (*call)(void);
};
static const struct Overrun kOverruns[] = {
    {"memcpy", MemcpyPast},
    {"memmove", MemmovePast},
    {"memset", MemsetPast},
    {"mempcpy", MempcpyPast},
    {"strcpy", StrcpyPast},
    {"strcat", StrcatPast},
    {"strcat-unterminated", StrcatUnterminated},
    {"strncpy", StrncpyPast},
    {"strncat", StrncatPast},
};
#define KY_OVERRUNS (sizeof kOverruns / sizeof kOverruns[0])

static int RunOverrun(const char *name) {
    for (size_t i = 0; i < KY_OVERRUNS; ++i) {
        if (strcmp(kOverruns[i].name, name) == 0) {
            kOverruns[i].call();
            printf("%s: the call came back (%.*s)\n", name, (int)sizeof g_dst, g_dst);
            fflush(stdout);
            return KY_EXIT_NOT_STOPPED;
        }
    }
    return 2;
}

/* ---- within the destination: the plain function's result */

static void ExpectBytes(const char *what, const char *got, const char *want, size_t count) {
    CHECK(memcmp(got, want, count) == 0, "%s: the bytes written", what);
}

static void RunFits(void) {
    char dst[KY_DESTINATION];
    char *result;

    result = memcpy(dst, g_nine, KY_DESTINATION * g_one);
    CHECK(result == dst, "memcpy of exactly the room returns the destination");
    ExpectBytes("memcpy", dst, "12345678", KY_DESTINATION);

    memcpy(dst, "abcdefg", KY_DESTINATION);
    result = __memmove_chk(dst + 1, dst, 4 * g_one, KY_DESTINATION - 1);
    CHECK(result == dst + 1, "memmove overlapping returns the destination");
    ExpectBytes("memmove overlapping", dst, "aabcdfg", KY_DESTINATION);

    result = __mempcpy_chk(dst, "xyz", 3 * g_one, KY_DESTINATION);
    CHECK(result == dst + 3, "mempcpy returns the end of what it wrote");
    ExpectBytes("mempcpy", dst, "xyzcdfg", KY_DESTINATION);

    result = memset(dst, '-', KY_DESTINATION * g_one);
    CHECK(result == dst, "memset of exactly the room returns the destination");
    ExpectBytes("memset", dst, "--------", KY_DESTINATION);

    result = strcpy(dst, g_nine + 2 * g_one); /* 7 bytes and the zero */
    CHECK(result == dst, "strcpy of exactly the room returns the destination");
    ExpectBytes("strcpy", dst, "3456789", KY_DESTINATION);

    strcpy(dst, "1234");
    result = strcat(dst, g_four + g_one); /* 4 + 3 and the zero */
    CHECK(result == dst, "strcat to exactly the room returns the destination");
    ExpectBytes("strcat", dst, "1234678", KY_DESTINATION);

    memset(dst, 'x', KY_DESTINATION);
    result = strncpy(dst, "ab", KY_DESTINATION * g_one);
    CHECK(result == dst, "strncpy returns the destination");
    ExpectBytes("strncpy pads with zeros", dst, "ab\0\0\0\0\0\0", KY_DESTINATION);

    strcpy(dst, "12");
    result = strncat(dst, g_nine, 3 * g_one);
    CHECK(result == dst, "strncat returns the destination");
    ExpectBytes("strncat appends n bytes and a zero", dst, "12123", 6);
    strcpy(dst, "1234");
    strncat(dst, g_nine, 3 * g_one); /* 4 + 3 and the zero: exactly the room */
    ExpectBytes("strncat to exactly the room", dst, "1234123", KY_DESTINATION);
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[2], "child") == 0) {
        return RunOverrun(argv[1]);
    }
    if (argc != 1) {
        fprintf(stderr, "usage: checked_host.exe\n");
        return 2;
    }
    RunFits();
    for (size_t i = 0; i < KY_OVERRUNS; ++i) {
        char arguments[KY_CHILD_ARGUMENTS_MAX];
        DWORD code = 0;
        snprintf(arguments, sizeof arguments, "%s child", kOverruns[i].name);
        int started = HostRunSelf(arguments, &code);
        CHECK(started &&
                  (code == KY_STATUS_STACK_BUFFER_OVERRUN || code == KY_STATUS_FAIL_FAST_EXCEPTION),
              "%s one byte past the room: the child ended with %08lx", kOverruns[i].name,
              (unsigned long)code);
    }
    return HostExitCode();
}
