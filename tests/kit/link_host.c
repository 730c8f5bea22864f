/*
 * link_host.c - a host that links the kit's import libraries instead of
 * calling GetProcAddress, built twice by link_test.sh: with MinGW against
 * libTarvex.dll.a / libMorbel.dll.a, and with clang + lld-link (the MSVC
 * linker's rules) against Tarvex.lib / Morbel.lib.
 *
 * It uses no C runtime, so the same source links under both: kernel32 is
 * declared by hand below and the program starts at HostEntry. The stand-ins
 * are told by the environment to connect nowhere and to fail the first
 * reader call, so the upload ends with 6011 before any box.
 *
 * Its checks print as tests/win32/host_check.h's do (that header needs the
 * C runtime): "link_host: PASS <what>", "link_host: FAIL <file>:<line>:
 * <what>", and a run that made no check fails.
 */
#include "tarvex.h"
#include "morbel.h"

/* The three kernel32 calls this host needs, declared as windows.h does. */
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *bytes, unsigned long count,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

/* As the Lumbra stand-in of the kit defines it: cdecl. */
int32_t TARVEX_CDECL kyVerifySAMDC(const char *pszSamId, int32_t nChallenge,
                                   unsigned char *pResponse);

static int g_checks, g_failures;

static void Put(const char *text) {
    unsigned long n = 0, written;
    while (text[n]) {
        ++n;
    }
    WriteFile(GetStdHandle((unsigned long)-11), text, n, &written, 0);
}

static void PutNumber(long value) {
    char digits[16];
    int i = 15;
    unsigned long v = value < 0 ? 0ul - (unsigned long)value : (unsigned long)value;
    digits[i] = 0;
    do {
        digits[--i] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0) {
        digits[--i] = '-';
    }
    Put(digits + i);
}

#define CHECK_EQ(what, got, want) CheckEqual(__FILE__, __LINE__, what, got, want)

/* The file's name without its folders. */
static void PutBaseName(const char *path) {
    const char *name = path;
    for (; *path; ++path) {
        if (*path == '/' || *path == '\\') {
            name = path + 1;
        }
    }
    Put(name);
}

static void CheckEqual(const char *file, long line, const char *what, long got, long want) {
    ++g_checks;
    if (got == want) {
        Put("link_host: PASS ");
    } else {
        ++g_failures;
        Put("link_host: FAIL ");
        PutBaseName(file);
        Put(":");
        PutNumber(line);
        Put(": ");
    }
    Put(what);
    Put(": got ");
    PutNumber(got);
    Put(", want ");
    PutNumber(want);
    Put("\n");
}

void HostEntry(void) {
    unsigned char port = 0, response[8];
    CHECK_EQ("kyUploadData through the import library (reader refuses: 6011)",
             kyUploadData("none.dat", "0", "0"), UPLOAD_ERR_READ_HP);
    CHECK_EQ("kyVerifySAMDC through the import library (stand-in's value)",
             kyVerifySAMDC("SAM1", 7, response), 7 ^ 0x5A5A0000 ^ 4);
    CHECK_EQ("fnMorbel through the import library (port 0)", fnMorbel(&port), DETECT_ERR_PORT);
    if (g_checks == 0) {
        Put("link_host: FAIL no check was made\n");
    }
    ExitProcess(g_checks == 0 || g_failures != 0 ? 1u : 0u);
}
