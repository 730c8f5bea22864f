/*
 * ports.c - which of the COM ports exist and whether another program holds
 * one; with --probe, what fnMorbel finds on each free port, all at once,
 * each probe in a child of its own (child.c), so a probe that hangs or
 * crashes is one port's line.
 */
#include "tools/cardreader-doctor/doctor.h"

#include <stdio.h>
#include <string.h>

#include "include/morbel.h"

typedef struct Probe {
    unsigned char port;
    Child child;
    int started;
} Probe;

static void ReportProbe(const Probe *probe, const ChildOutcome *outcome, int *readers) {
    char name[16], ms[16], result[8], what[128];
    unsigned value = outcome->answer.result;
    snprintf(name, sizeof name, "COM%u", (unsigned)probe->port);
    if (outcome->how != CHILD_ANSWERED || outcome->answer.kind != CHILD_PROBED) {
        char number[16];
        const char *arg = number;
        if (outcome->how == CHILD_TIMED_OUT) {
            snprintf(number, sizeof number, "%d", CHILD_LIMIT_SECONDS);
            ReasonText(what, sizeof what, WHY_PROBE_HUNG, &arg, 1);
        } else if (outcome->how == CHILD_ANSWERED) {
            snprintf(number, sizeof number, "%lu", (unsigned long)outcome->answer.error);
            ReasonText(what, sizeof what, WHY_PROBE_NO_MORBEL, &arg, 1);
        } else {
            ChildWhat(outcome, what, sizeof what);
        }
        REPORT_SAY(&g_report, MSG_PROBE_ENDED, name, name, what);
        return;
    }
    snprintf(ms, sizeof ms, "%lu", (unsigned long)outcome->answer.ms);
    snprintf(result, sizeof result, "0x%02X", value & 0xffu);
    switch (value) {
    case DETECT_READER_KIND1:
    case DETECT_READER_KIND2:
        ++*readers;
        ReportOk(&g_report, name, "present and free; fnMorbel: 0x%02X, a kind %u reader (%s ms)",
                 value, value, ms);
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

void CheckPorts(const unsigned char *ports, int count, int listed, const char *morbel, int probe) {
    Probe probes[OPTIONS_MAX_PORTS];
    int i, present = 0, probing = 0, readers = 0;
    char name[16], number[32];
    WCHAR device[24], target[512];

    if (probe && morbel[0] == 0) {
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
        if (!probe || morbel[0] == 0) {
            ReportOk(&g_report, name, "present and free");
            continue;
        }
        /* Each port's fnMorbel in a child of its own, all at once. */
        {
            ChildRequest request;
            memset(&request, 0, sizeof request);
            request.kind = CHILD_PROBE;
            request.port = ports[i];
            snprintf(request.path, sizeof request.path, "%s", morbel);
            probes[probing].port = ports[i];
            if (ChildStart(&request, &probes[probing].child)) {
                ++probing;
            } else {
                snprintf(number, sizeof number, "error %lu",
                         (unsigned long)probes[probing].child.error);
                REPORT_SAY(&g_report, MSG_PROBE_UNCHECKED, name, number);
            }
        }
    }
    if (probing > 0) {
        for (i = 0; i < probing; ++i) {
            ChildOutcome outcome;
            ChildFinish(&probes[i].child, &outcome);
            ReportProbe(&probes[i], &outcome, &readers);
        }
        if (readers == 0) {
            REPORT_SAY0(&g_report, MSG_NO_READER, NULL);
        }
    }
    if (present == 0 && !listed) {
        REPORT_SAY0(&g_report, MSG_NO_PORTS, NULL);
    }
}
