/*
 * host.c - Windows and the host, 32- or 64-bit, and the folder's path.
 *
 * The host's .exe is read as Windows reads it (plan.h): a .NET program built
 * for any CPU runs as 64-bit on 64-bit Windows. A 64-bit host cannot load
 * Tarvex.dll or Morbel.dll: it loads Tarvex64.dll and Morbel64.dll, which
 * start kybridge32.exe from their own folder, and that loads the 32-bit
 * DLLs beside it.
 */
#include "tools/cardreader-doctor/doctor.h"

#include <stdio.h>
#include <string.h>

#include "tools/cardreader-doctor/plan.h"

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
        GraphJoinPath(path, sizeof path, folder, k64BitSet[i]);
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

/* Whether the folder holds the 32-bit kit at all. */
static int Has32BitKit(const char *folder) {
    char path[PATH_BYTES];
    GraphJoinPath(path, sizeof path, folder, "Tarvex.dll");
    if (Attributes(path) != INVALID_FILE_ATTRIBUTES) {
        return 1;
    }
    GraphJoinPath(path, sizeof path, folder, "Morbel.dll");
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

int CheckHost(const char *host, int windows64, const char *folder) {
    PeFile file;
    HostPlan plan;
    char why[PE_WHY_BYTES + 64];
    ReadPe(host, &file);
    PlanHost(&file.image, file.verdict < FILE_NOT_READ ? file.verdict : PE_DAMAGED, windows64,
             &plan);
    if (file.verdict >= FILE_NOT_READ) {
        plan.problem = MSG_HOST_UNREADABLE;
    }
    switch (plan.problem) {
    case MSG_COUNT:
        break;
    case MSG_HOST_UNREADABLE:
        if (file.verdict == FILE_NOT_READ + GRAPH_READ_LOCKED) {
            snprintf(why, sizeof why, "cannot be read: another program holds it open (error 32)");
        } else if (file.verdict >= FILE_NOT_READ) {
            snprintf(why, sizeof why, "cannot be read (error %lu)", file.error);
        } else {
            snprintf(why, sizeof why, "is %s: %s",
                     file.verdict == PE_CUT_SHORT ? "cut short" : "damaged", file.why);
        }
        REPORT_SAY(&g_report, plan.problem, NULL, host, why);
        FreePe(&file);
        return 0;
    case MSG_HOST_64_ON_32:
        REPORT_SAY(&g_report, plan.problem, NULL, host, plan.what);
        FreePe(&file);
        return 0;
    default:
        REPORT_SAY(&g_report, plan.problem, NULL, host);
        FreePe(&file);
        return 0;
    }
    FreePe(&file);
    ReportOk(&g_report, "host", "%s %s", host, plan.what);
    if (plan.bits == 64 && Check64BitSet(folder) < 0) {
        REPORT_SAY(&g_report, MSG_HOST_64_NO_SET, NULL, host, plan.what,
                   Has32BitKit(folder) ? "only the 32-bit kit"
                                       : "neither the 64-bit set nor the 32-bit kit",
                   folder);
    }
    return plan.bits;
}

int CheckFolder(const char *folder, int wants64) {
    WCHAR wide[WIDE_PATH];
    const char *longest;
    size_t length, path;
    char count[16], file[PATH_BYTES];
    MessageId problem;
    if (!ToWide(folder, wide, WIDE_PATH)) {
        return 1;
    }
    length = (size_t)lstrlenW(wide);
    problem = PlanFolderLength(length, wants64, &longest, &path);
    if (problem == MSG_FOLDER_TOO_LONG) {
        snprintf(count, sizeof count, "%lu", (unsigned long)length);
        REPORT_SAY(&g_report, problem, NULL, folder, count);
    } else if (problem == MSG_PATH_TOO_LONG) {
        GraphJoinPath(file, sizeof file, folder, longest);
        snprintf(count, sizeof count, "%lu", (unsigned long)path);
        REPORT_SAY(&g_report, problem, NULL, file, count);
    }
    CheckAnsiName("folder", folder);
    return problem == MSG_COUNT;
}
