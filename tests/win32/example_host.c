/*
 * example_host.c - a complete small host application for Tarvex.dll and
 * Morbel.dll, the example of doc/INTEGRATION.md.
 *
 *   example_host.exe FILE SIZE COUNT [PORT]
 *
 * Uploads FILE (SIZE bytes, COUNT records) with kyUploadData, then asks
 * fnMorbel whether a reader answers on COM<PORT> (default 1). Both DLLs are
 * loaded at run time, by name, and each export is looked up by name and by
 * ordinal; a host that links Tarvex.lib / libTarvex.dll.a instead calls
 * kyUploadData and fnMorbel directly, as declared in tarvex.h and morbel.h.
 *
 * The path is passed on as it came, in the ANSI code page: Tarvex opens it
 * with fopen, which reads it in that code page.
 *
 * Build (MinGW):  i686-w64-mingw32-gcc -I../include example_host.c -o example_host.exe
 * Build (MSVC):   cl /I..\include example_host.c
 * Exit status: 0 when both calls were made, whatever they returned; 1 when a
 * DLL or an export is missing; 2 on a wrong command line (a PORT that is not
 * a number from 0 to 255).
 */
#include <windows.h>

#include <stdio.h>

#include "tarvex.h"
#include "morbel.h"

static const char *DescribeUpload(int32_t code) {
    switch (code) {
    case UPLOAD_OK:
        return "uploaded; the user has seen the summary";
    case UPLOAD_ERR_CONNECT:
        return "no link to the data centre, or the module did not sign";
    case UPLOAD_ERR_READ_HP:
        return "the reader did not give its hp identifier";
    case UPLOAD_ERR_READ_SD:
        return "the reader did not give its sd identifier";
    case UPLOAD_ERR_READER_CLOCK:
        return "the reader did not give its clock";
    case UPLOAD_ERR_NOT_ACCEPTED:
        return "the data centre did not accept the header";
    case UPLOAD_ERR_SEND_FILE:
        return "the file did not get through";
    case UPLOAD_ERR_NO_MEMORY:
        return "no memory for the file";
    case UPLOAD_ERR_READ_FILE:
        return "the file could not be read";
    case UPLOAD_ERR_FILE_TOO_LONG:
        return "the file is longer than SIZE + 10 bytes";
    default:
        return "unknown result";
    }
}

static const char *DescribeProbe(unsigned char code) {
    switch (code) {
    case DETECT_NO_READER:
        return "no reader answered";
    case DETECT_READER_KIND1:
        return "a kind 1 reader";
    case DETECT_READER_KIND2:
        return "a kind 2 reader";
    case DETECT_ERR_WRITE:
        return "the port took no data";
    case DETECT_ERR_SETUP:
        return "the port could not be set up";
    case DETECT_ERR_PORT:
        return "no such port, or it is in use";
    default:
        return "unknown result";
    }
}

/* An export by name, checked against the same export by ordinal. */
static FARPROC Export(HMODULE dll, const char *name, WORD ordinal) {
    FARPROC byName = GetProcAddress(dll, name);
    FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    if (byName == NULL || byName != byOrdinal) {
        fprintf(stderr, "example: %s is not at ordinal %u\n", name, (unsigned)ordinal);
        return NULL;
    }
    return byName;
}

/* PORT as fnMorbel takes it, a byte (it refuses all but 1 to 16 itself);
 * -1 for anything that is not a whole number from 0 to 255, which a byte
 * would otherwise turn into another port. */
static int PortOf(const char *text) {
    int n = 0;
    if (*text == '\0') {
        return -1;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return -1;
        }
        n = n * 10 + (*text - '0');
        if (n > 255) {
            return -1;
        }
    }
    return n;
}

int main(int argc, char **argv) {
    HMODULE tarvex, morbel;
    PFN_kyUploadData upload;
    PFN_fnMorbel probe;
    int32_t result;
    unsigned char port, found;

    if (argc < 4 || argc > 5 || (argc == 5 && PortOf(argv[4]) < 0)) {
        fprintf(stderr, "usage: example_host.exe FILE SIZE COUNT [PORT]\n");
        return 2;
    }
    port = (unsigned char)(argc == 5 ? PortOf(argv[4]) : 1);

    /* Tarvex.dll needs Lumbra.dll, Reader.dll and SHA.dll beside it or on
     * the PATH; without them LoadLibrary fails. */
    tarvex = LoadLibraryA("Tarvex.dll");
    if (tarvex == NULL) {
        fprintf(stderr, "example: cannot load Tarvex.dll (error %lu)\n", GetLastError());
        return 1;
    }
    /* Through void (*)(void): a direct cast from FARPROC draws -Wcast-function-type. */
    upload = (PFN_kyUploadData)(void (*)(void))Export(tarvex, "kyUploadData",
                                                      TARVEX_ORDINAL_KYUPLOADDATA);
    if (upload == NULL) {
        return 1;
    }

    /* Blocks until the user has closed the box that the upload shows. */
    result = upload(argv[1], argv[2], argv[3]);
    printf("example: kyUploadData(\"%s\", \"%s\", \"%s\") = %ld: %s\n", argv[1], argv[2], argv[3],
           (long)result, DescribeUpload(result));
    FreeLibrary(tarvex);

    morbel = LoadLibraryA("Morbel.dll");
    if (morbel == NULL) {
        fprintf(stderr, "example: cannot load Morbel.dll (error %lu)\n", GetLastError());
        return 1;
    }
    probe = (PFN_fnMorbel)(void (*)(void))Export(morbel, "fnMorbel", MORBEL_ORDINAL_FNMORBEL);
    if (probe == NULL) {
        return 1;
    }

    /* A kind 1 reader answers at once; a port where nothing answers takes
     * about 1.2 s, the time both reads wait (morbel.h). */
    found = probe(&port);
    printf("example: fnMorbel(COM%u) = 0x%02X: %s\n", (unsigned)port, (unsigned)found,
           DescribeProbe(found));
    FreeLibrary(morbel);
    return 0;
}
