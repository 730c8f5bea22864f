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

static int g_failures;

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

static void Check(const char *what, long got, long want) {
    if (got != want) {
        ++g_failures;
    }
    Put(got == want ? "link_host: PASS " : "link_host: FAIL ");
    Put(what);
    Put(": got ");
    PutNumber(got);
    Put(", want ");
    PutNumber(want);
    Put("\n");
}

void HostEntry(void) {
    unsigned char port = 0, response[8];
    Check("kyUploadData through the import library (reader refuses: 6011)",
          kyUploadData("none.dat", "0", "0"), UPLOAD_ERR_READ_HP);
    Check("kyVerifySAMDC through the import library (stand-in's value)",
          kyVerifySAMDC("SAM1", 7, response), 7 ^ 0x5A5A0000 ^ 4);
    Check("fnMorbel through the import library (port 0)", fnMorbel(&port), DETECT_ERR_PORT);
    ExitProcess(g_failures ? 1u : 0u);
}
