/*
 * host.c - Windows and the host, 32- or 64-bit.
 *
 * A 64-bit host cannot load Tarvex.dll or Morbel.dll: it loads Tarvex64.dll
 * and Morbel64.dll, which start kybridge32.exe from their own folder, and
 * that loads the 32-bit DLLs beside it.
 */
#include "tools/cardreader-doctor/doctor.h"

#include <stdio.h>
#include <string.h>

typedef BOOL(WINAPI *PFN_IsWow64Process)(HANDLE, PBOOL);

int WindowsIs64Bit(void) {
    PFN_IsWow64Process isWow64 =
        KY_PROC(PFN_IsWow64Process, GetModuleHandleW(L"kernel32.dll"), "IsWow64Process");
    BOOL wow64 = FALSE;
    return isWow64 != NULL && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

static const char *const k64BitSet[] = {"Tarvex64.dll", "Morbel64.dll", "kybridge32.exe"};
static const char *const k64BitExports[] = {"kyUploadData", "fnMorbel", NULL};
#define SET_COUNT (sizeof k64BitSet / sizeof k64BitSet[0])

/* Checks the 64-bit set in `folder`; returns the number of its files that
 * are there and right, or -1 when none is there. */
static int Check64BitSet(const char *folder) {
    char path[PATH_BYTES], missing[256];
    size_t i, present = 0, right = 0;
    missing[0] = 0;
    for (i = 0; i < SET_COUNT; ++i) {
        PeFile file;
        int wants64 = i < 2;
        Join(path, sizeof path, folder, k64BitSet[i]);
        if (Attributes(path) == INVALID_FILE_ATTRIBUTES) {
            ReportAppend(missing, sizeof missing, k64BitSet[i]);
            continue;
        }
        ++present;
        if (ReadPe(path, &file) != PE_OK) {
            ReportUnreadable(k64BitSet[i], path, &file, "the kit's own copy");
        } else if (wants64 ? !PeIsX64(&file.image) : !PeIsX86(&file.image)) {
            REPORT_SAY(&g_report, MSG_SET_WRONG_MACHINE, k64BitSet[i], path,
                       wants64 ? "a 64-bit DLL" : "the 32-bit surrogate program", k64BitSet[i]);
        } else if (k64BitExports[i] != NULL && !PeExportsName(&file.image, k64BitExports[i])) {
            REPORT_SAY(&g_report, MSG_SET_NO_EXPORT, k64BitSet[i], path, k64BitExports[i],
                       k64BitSet[i]);
        } else {
            ReportOk(&g_report, k64BitSet[i], "%s, %s", path, wants64 ? "64-bit" : "32-bit");
            ++right;
        }
        FreePe(&file);
    }
    if (present == 0) {
        return -1;
    }
    if (missing[0]) {
        REPORT_SAY(&g_report, MSG_SET_PART_MISSING, NULL, missing,
                   strchr(missing, ',') ? "are" : "is", folder);
    }
    return (int)right;
}

/* The host's .exe: its bitness decides which set it needs. A 64-bit host
 * needs the 64-bit set in its folder, and, as the kit lays it out, the
 * surrogate finds the 32-bit DLLs in that same folder, where the checks
 * that follow look for them. Returns 64 or 32, or 0 when the host is not
 * usable. */
int CheckHost(const char *host, int windows64, const char *folder) {
    PeFile file;
    int bits = 0;
    if (ReadPe(host, &file) != PE_OK) {
        if (file.verdict == PE_NOT_PE) {
            REPORT_SAY(&g_report, MSG_HOST_NOT_PROGRAM, NULL, host);
        } else {
            ReportUnreadable("host", host, &file, "the host application's own .exe");
        }
    } else if (PeIsX64(&file.image)) {
        bits = 64;
    } else if (PeIsX86(&file.image)) {
        bits = 32;
    } else {
        REPORT_SAY(&g_report, MSG_HOST_NOT_X86, NULL, host);
    }
    FreePe(&file);
    if (bits == 64 && !windows64) {
        REPORT_SAY(&g_report, MSG_HOST_64_ON_32, NULL, host);
        return 0;
    }
    if (bits != 0) {
        ReportOk(&g_report, "host", "%s is a %d-bit program", host, bits);
    }
    if (bits == 64 && Check64BitSet(folder) < 0) {
        REPORT_SAY(&g_report, MSG_HOST_64_NO_SET, NULL, host, "only the 32-bit kit", folder);
    }
    return bits;
}
