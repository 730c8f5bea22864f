/*
 * soak_host.exe - what many calls and many loads leave behind in one
 * Windows process, run under Wine by the soak tests.
 *
 *   soak_host.exe cycles N DLL [DLL ...]          LoadLibrary/FreeLibrary each DLL N times
 *   soak_host.exe uploads N FILE SIZE COUNT       N kyUploadData calls, each must return 0
 *   soak_host.exe probes N PORT EXPECTED          N fnMorbel(PORT) calls, each must give EXPECTED
 *
 * Each run is measured after a few warm-up rounds (the first load or call
 * sets up things a process keeps, such as the C runtime's locale) and again
 * at the end: open handles, committed private memory and threads. Any
 * growth fails (private memory: beyond one step of Wine's heap, see
 * PRIVATE_SLACK). One line per run on standard error:
 *
 *   soak: cycles Tarvex.dll 1000: handles 21->21 private 5439488->5439488 threads 1->1 PASS
 *
 * The figures go to standard error because Tarvex writes its trace to
 * standard output; the tests send that to /dev/null. Exit 0 only if every
 * run passed.
 *
 * Handles are counted by asking GetHandleInformation about every handle
 * value, since Wine's GetProcessHandleCount answers 0. Private memory is
 * the sum of the committed private regions that VirtualQuery reports.
 */
#include <windows.h>
/* tlhelp32.h needs the types of windows.h first. */
#include <tlhelp32.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define WARM_UP 10

/* Handle values are multiples of 4; this many covers 64 Ki handles. */
#define HANDLE_VALUE_LIMIT 0x40000u

/* Wine's heap commits 64 KiB at a time, and under load it sometimes takes
 * one more block during a run whatever the count (the runs after it stay
 * flat at the new figure). One such step is allowed; a leak of 18 KiB per
 * load, or of 8 bytes per call over 10,000 calls, still fails. Handles and
 * threads must not move at all. */
#define PRIVATE_SLACK (64u * 1024u)

struct Usage {
    unsigned long handles;
    unsigned long long privateBytes;
    unsigned long threads;
};

static unsigned long CountHandles(void) {
    unsigned long n = 0;
    uintptr_t value;
    for (value = 4; value < HANDLE_VALUE_LIMIT; value += 4) {
        DWORD flags;
        if (GetHandleInformation((HANDLE)value, &flags)) {
            ++n;
        }
    }
    return n;
}

static unsigned long long CountPrivateBytes(void) {
    unsigned long long total = 0;
    MEMORY_BASIC_INFORMATION info;
    const char *at = NULL;
    while (VirtualQuery(at, &info, sizeof info) == sizeof info) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) {
            total += info.RegionSize;
        }
        at = (const char *)info.BaseAddress + info.RegionSize;
        if (at < (const char *)info.BaseAddress) {
            break; /* wrapped at the top */
        }
    }
    return total;
}

/* 0 when the snapshot cannot be taken, which then shows as a failure. */
static unsigned long CountThreads(void) {
    unsigned long n = 0;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    entry.dwSize = sizeof entry;
    if (Thread32First(snapshot, &entry)) {
        do {
            if (entry.th32OwnerProcessID == self) {
                ++n;
            }
            entry.dwSize = sizeof entry;
        } while (Thread32Next(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return n;
}

static struct Usage Measure(void) {
    struct Usage u;
    u.handles = CountHandles();
    u.privateBytes = CountPrivateBytes();
    u.threads = CountThreads();
    return u;
}

/* Prints the run's line; returns 1 if nothing grew and every call was right. */
static int Report(const char *what, unsigned long rounds, const struct Usage *start,
                  const struct Usage *end, unsigned long wrong) {
    const int ok = wrong == 0 && start->threads > 0 && end->handles <= start->handles &&
                   end->privateBytes <= start->privateBytes + PRIVATE_SLACK &&
                   end->threads <= start->threads;
    fprintf(stderr, "soak: %s %lu: handles %lu->%lu private %llu->%llu threads %lu->%lu", what,
            rounds, start->handles, end->handles, start->privateBytes, end->privateBytes,
            start->threads, end->threads);
    if (wrong) {
        fprintf(stderr, " wrong-results %lu", wrong);
    }
    fprintf(stderr, " %s\n", ok ? "PASS" : "FAIL");
    return ok;
}

static int Cycles(unsigned long rounds, const char *dll) {
    struct Usage start, end;
    unsigned long i, failed = 0;
    char what[MAX_PATH + 16];
    for (i = 0; i < WARM_UP + rounds; ++i) {
        HMODULE module;
        if (i == WARM_UP) {
            start = Measure();
        }
        module = LoadLibraryA(dll);
        if (module == NULL || !FreeLibrary(module) || GetModuleHandleA(dll) != NULL) {
            if (failed++ == 0) {
                fprintf(stderr, "soak: load/unload of %s failed (error %lu)\n", dll,
                        GetLastError());
            }
        }
    }
    end = Measure();
    snprintf(what, sizeof what, "cycles %s", dll);
    return Report(what, rounds, &start, &end, failed);
}

typedef int32_t(WINAPI *UploadFn)(const char *, const char *, const char *);
typedef unsigned char(WINAPI *ProbeFn)(const unsigned char *);

static int Uploads(unsigned long rounds, const char *file, const char *size, const char *count) {
    struct Usage start, end;
    unsigned long i, wrong = 0;
    HMODULE tarvex = LoadLibraryA("Tarvex.dll");
    UploadFn upload = tarvex ? (UploadFn)(void *)GetProcAddress(tarvex, "kyUploadData") : NULL;
    int ok;
    if (upload == NULL) {
        fprintf(stderr, "soak: no kyUploadData in Tarvex.dll (error %lu)\n", GetLastError());
        return 0;
    }
    for (i = 0; i < WARM_UP + rounds; ++i) {
        int32_t result;
        if (i == WARM_UP) {
            start = Measure();
        }
        result = upload(file, size, count);
        if (result != 0 && wrong++ == 0) {
            fprintf(stderr, "soak: upload %lu returned %ld\n", i, (long)result);
        }
    }
    end = Measure();
    ok = Report("uploads", rounds, &start, &end, wrong);
    FreeLibrary(tarvex);
    return ok;
}

static int Probes(unsigned long rounds, unsigned char port, unsigned expected) {
    struct Usage start, end;
    unsigned long i, wrong = 0;
    HMODULE morbel = LoadLibraryA("Morbel.dll");
    ProbeFn probe = morbel ? (ProbeFn)(void *)GetProcAddress(morbel, "fnMorbel") : NULL;
    char what[32];
    int ok;
    if (probe == NULL) {
        fprintf(stderr, "soak: no fnMorbel in Morbel.dll (error %lu)\n", GetLastError());
        return 0;
    }
    for (i = 0; i < WARM_UP + rounds; ++i) {
        unsigned char result;
        if (i == WARM_UP) {
            start = Measure();
        }
        result = probe(&port);
        if (result != expected && wrong++ == 0) {
            fprintf(stderr, "soak: probe %lu of COM%u gave 0x%02X, expected 0x%02X\n", i,
                    (unsigned)port, result, expected);
        }
    }
    end = Measure();
    snprintf(what, sizeof what, "probes COM%u", (unsigned)port);
    ok = Report(what, rounds, &start, &end, wrong);
    FreeLibrary(morbel);
    return ok;
}

static int Usage(void) {
    fprintf(stderr,
            "usage: soak_host.exe cycles N DLL [DLL ...] | uploads N FILE SIZE COUNT | probes N "
            "PORT EXPECTED\n");
    return 2;
}

int main(int argc, char **argv) {
    unsigned long rounds;
    int ok = 1, i;
    if (argc < 4) {
        return Usage();
    }
    rounds = strtoul(argv[2], NULL, 10);
    if (rounds == 0) {
        return Usage();
    }
    if (strcmp(argv[1], "cycles") == 0) {
        for (i = 3; i < argc; ++i) {
            ok &= Cycles(rounds, argv[i]);
        }
    } else if (strcmp(argv[1], "uploads") == 0 && argc == 6) {
        ok = Uploads(rounds, argv[3], argv[4], argv[5]);
    } else if (strcmp(argv[1], "probes") == 0 && argc == 5) {
        ok = Probes(rounds, (unsigned char)atoi(argv[3]), (unsigned)strtoul(argv[4], NULL, 0));
    } else {
        return Usage();
    }
    return ok ? 0 : 1;
}
