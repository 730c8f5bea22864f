/*
 * ports.c - which of the COM ports exist and whether another program holds
 * one; with --probe, what fnMorbel finds on each free port, all at once.
 */
#include "tools/cardreader-doctor/doctor.h"

#include <stdio.h>
#include <string.h>

#include "include/morbel.h"

typedef struct Probe {
    HMODULE morbel;
    unsigned char port;
    unsigned char result;
    DWORD ms;
} Probe;

static DWORD WINAPI ProbeThread(LPVOID data) {
    Probe *probe = (Probe *)data;
    PFN_fnMorbel fnMorbel = (PFN_fnMorbel)(void (*)(void))GetProcAddress(probe->morbel, "fnMorbel");
    DWORD start = GetTickCount();
    probe->result = fnMorbel ? fnMorbel(&probe->port) : DETECT_ERR_PORT;
    probe->ms = GetTickCount() - start;
    return 0;
}

static void ReportProbe(const Probe *probe) {
    char name[16], ms[16], result[8];
    snprintf(name, sizeof name, "COM%u", (unsigned)probe->port);
    snprintf(ms, sizeof ms, "%lu", probe->ms);
    snprintf(result, sizeof result, "0x%02X", (unsigned)probe->result);
    switch (probe->result) {
    case DETECT_READER_KIND1:
    case DETECT_READER_KIND2:
        ReportOk(&g_report, name, "present and free; fnMorbel: 0x%02X, a kind %u reader (%lu ms)",
                 (unsigned)probe->result, (unsigned)probe->result, probe->ms);
        break;
    case DETECT_NO_READER:
        REPORT_SAY(&g_report, MSG_PROBE_NO_READER, name, ms);
        break;
    case DETECT_ERR_WRITE:
        REPORT_SAY(&g_report, MSG_PROBE_WRITE, name, name, ms);
        break;
    case DETECT_ERR_SETUP:
        REPORT_SAY(&g_report, MSG_PROBE_SETUP, name, name, ms);
        break;
    default:
        REPORT_SAY(&g_report, MSG_PROBE_OPEN, name, name, result, ms);
        break;
    }
}

void CheckPorts(const unsigned char *ports, int count, int listed, HMODULE morbel, int probe) {
    Probe probes[OPTIONS_MAX_PORTS];
    HANDLE threads[OPTIONS_MAX_PORTS];
    int i, present = 0, probing = 0, readers = 0;
    char name[16], number[16];
    WCHAR device[24], target[512];

    if (probe && morbel == NULL) {
        REPORT_SAY0(&g_report, MSG_PROBE_SKIPPED, NULL);
    }
    for (i = 0; i < count; ++i) {
        HANDLE handle;
        DWORD error;
        /* Opening the port, shared with nobody, tells whether it exists and
         * whether another program holds it; a port that the device map
         * names but that does not open exists all the same. */
        snprintf(name, sizeof name, "COM%u", (unsigned)ports[i]);
        _snwprintf(device, sizeof device / sizeof device[0] - 1, L"\\\\.\\COM%u",
                   (unsigned)ports[i]);
        device[sizeof device / sizeof device[0] - 1] = 0;
        handle = CreateFileW(device, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
        error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
            QueryDosDeviceW(device + 4, target, sizeof target / sizeof target[0]) == 0) {
            if (listed) {
                REPORT_SAY0(&g_report, MSG_PORT_MISSING, name);
            }
            continue;
        }
        ++present;
        if (handle == INVALID_HANDLE_VALUE) {
            /* Windows answers ERROR_ACCESS_DENIED for a port that is open
             * elsewhere; a device held exclusively can also give the
             * sharing, lock or busy errors. */
            if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                error == ERROR_LOCK_VIOLATION || error == ERROR_BUSY) {
                REPORT_SAY(&g_report, MSG_PORT_IN_USE, name, name);
            } else {
                snprintf(number, sizeof number, "%lu", error);
                REPORT_SAY(&g_report, MSG_PORT_WONT_OPEN, name, name, number);
            }
            continue;
        }
        CloseHandle(handle);
        if (!probe || morbel == NULL) {
            ReportOk(&g_report, name, "present and free");
            continue;
        }
        probes[probing].morbel = morbel;
        probes[probing].port = ports[i];
        threads[probing] = CreateThread(NULL, 0, ProbeThread, &probes[probing], 0, NULL);
        if (threads[probing] != NULL) {
            ++probing;
        } else {
            REPORT_SAY0(&g_report, MSG_PROBE_NOT_STARTED, name);
        }
    }
    if (probing > 0) {
        WaitForMultipleObjects((DWORD)probing, threads, TRUE, INFINITE);
        for (i = 0; i < probing; ++i) {
            CloseHandle(threads[i]);
            if (probes[i].result == DETECT_READER_KIND1 ||
                probes[i].result == DETECT_READER_KIND2) {
                ++readers;
            }
            ReportProbe(&probes[i]);
        }
        if (readers == 0) {
            REPORT_SAY0(&g_report, MSG_NO_READER, NULL);
        }
    }
    if (present == 0 && !listed) {
        REPORT_SAY0(&g_report, MSG_NO_PORTS, NULL);
    }
}
