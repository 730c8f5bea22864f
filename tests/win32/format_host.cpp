// format_host.exe: the bounded formatting that Tarvex.dll links in place of
// MinGW's printf (upload/binding/win32/bounded_format.cpp), case by case,
// under Wine: the formats the upload uses and the C99 contract of snprintf
// (always a zero within the size; the result is the full length).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define HOST_NAME "format_host"
#include "tests/win32/host_check.h"

// One formatted text and its length against those wanted, both printed.
#define EXPECT_TEXT(what, got, gotLength, want, wantLength)      \
    CHECK(strcmp(got, want) == 0 && (gotLength) == (wantLength), \
          "%s: got \"%s\" (%d), want \"%s\" (%d)", what, got, gotLength, want, wantLength)

int main() {
    char out[64];
    int n;

    n = snprintf(out, sizeof out, "%04d%02x%02x%02x", 2026, 0x12u, 0x5u, 0xabu);
    EXPECT_TEXT("stamp %04d%02x", out, n, "20261205ab", 10);
    n = snprintf(out, sizeof out, "%d|%d", INT32_MIN, INT32_MAX);
    EXPECT_TEXT("%d at both ends", out, n, "-2147483648|2147483647", 22);
    n = snprintf(out, sizeof out, "<rs=%d>%.*s<sz=%d>%.*s", 3, 3, "123456", 0, 0, "zz");
    EXPECT_TEXT("%.*s counts and an empty one", out, n, "<rs=3>123<sz=0>", 15);
    n = snprintf(out, sizeof out, "%.10s|%.29s", "0123456789ABC", "short");
    EXPECT_TEXT("%.Ns cuts and does not pad", out, n, "0123456789|short", 16);
    n = snprintf(out, sizeof out, "%s", "\xb8\xea\xae\xc6\xb6\xc7\xb0\x65\xa6\xa8\xa5\x5c");
    EXPECT_TEXT("Big5 bytes pass as they are", out, n,
                "\xb8\xea\xae\xc6\xb6\xc7\xb0\x65\xa6\xa8\xa5\x5c", 12);

    char small[5];
    memset(small, 'x', sizeof small);
    n = snprintf(small, sizeof small, "%s", "abcdefgh");
    EXPECT_TEXT("longer than the room: cut, ended, full length", small, n, "abcd", 8);
    memset(small, 'x', sizeof small);
    n = snprintf(small, sizeof small, "%s", "abcde");
    EXPECT_TEXT("exactly the room without the zero", small, n, "abcd", 5);
    memset(small, 'x', sizeof small);
    n = snprintf(small, sizeof small, "%s", "abcd");
    EXPECT_TEXT("exactly the room with the zero", small, n, "abcd", 4);
    small[0] = 'q';
    small[1] = '\0';
    n = snprintf(small, 0, "%d", 12345);
    EXPECT_TEXT("no room at all: nothing written", small, n, "q", 5);

    return HostExitCode();
}
