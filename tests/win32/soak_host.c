/*
 * soak_host.exe - what many calls and many loads leave behind in one
 * Windows process, run under Wine by the soak tests.
 *
 *   soak_host.exe cycles N DLL [DLL ...]          LoadLibrary/FreeLibrary each DLL N times
 *   soak_host.exe uploads N FILE SIZE COUNT       N kyUploadData calls, each must return 0
 *   soak_host.exe refusals N FILE [FILE ...]      N kyUploadData calls of each FILE, each
 *                                                 must return 6017 (a file refused)
 *   soak_host.exe probes N PORT EXPECTED          N fnMorbel(PORT) calls, each must give EXPECTED
 *   soak_host.exe changing N FILE SIZE            N kyUploadData calls of FILE while a thread of
 *                                                 the host rewrites it: each must give 6017 (the
 *                                                 change seen after the read) or 0, and some 6017
 *   soak_host.exe held N FILE SIZE                N kyUploadData calls of FILE while the host
 *                                                 holds it open for writing, written and flushed:
 *                                                 each must return 0 (sent once the second read
 *                                                 agrees)
 *
 * Built for x86-64 as soak_host64.exe, the same runs go through
 * Tarvex64.dll and Morbel64.dll, each call a kybridge32.exe of its own.
 *
 * Each run is measured after a few warm-up rounds (the first load or call
 * sets up things a process keeps, such as the C runtime's locale) and again
 * at the end: open handles, the busy blocks of the process's heaps,
 * committed private memory and threads. Handles and threads must not grow
 * at all. Heap blocks are judged per call, as a leak shows itself: a run
 * fails when they grew by one for every LEAK_CALLS calls or more, so a
 * single block leaked per call fails however small it is, while the one
 * step a clean run sometimes takes does not. One line per run on standard
 * error:
 *
 *   soak: uploads 300: handles 30->30 blocks 2642->2642 private 5779456->5779456
 *     threads 1->1 PASS   (one line)
 *
 * The figures go to standard error because Tarvex writes its trace to
 * standard output; the tests send that to /dev/null. Exit 0 only if every
 * run passed.
 *
 * In a refusals run a FILE under \\.\pipe\ is a named pipe this process
 * serves: an instance is made before each call and closed after it.
 * Private memory is the sum of the committed private regions that
 * VirtualQuery reports.
 */
#include <windows.h>
/* tlhelp32.h needs the types of windows.h first. */
#include <tlhelp32.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HOST_NAME "soak_host"
#include "tests/win32/host_check.h"

#define WARM_UP 10

/* A run fails when the heaps gained a busy block per this many calls. */
#define LEAK_CALLS 4

/* More heaps than a process of ours has; more are not walked. */
#define HEAP_LIMIT 64

/* What kyUploadData gives for a file it refuses to read. */
#define UPLOAD_ERR_READ_FILE 6017

#ifdef _WIN64
#define TARVEX_DLL "Tarvex64.dll"
#define MORBEL_DLL "Morbel64.dll"
#else
#define TARVEX_DLL "Tarvex.dll"
#define MORBEL_DLL "Morbel.dll"
#endif

/* The changing run's writer: a 4 KiB block a write, no pause. */
#define CHANGE_BLOCK 4096

/* Wine's heap commits 64 KiB at a time, and under load it sometimes takes
 * one more block during a run whatever the count (the runs after it stay
 * flat at the new figure). One such step of private memory is allowed: it
 * catches what the heap count cannot see, memory taken outside the heaps. */
#define PRIVATE_SLACK (64u * 1024u)

struct Usage {
    unsigned long handles;
    long long heapBlocks; /* -1 when a heap could not be walked */
    unsigned long long privateBytes;
    unsigned long threads;
};

/* The busy blocks of every heap of the process, by HeapWalk. */
static long long CountHeapBlocks(void) {
    HANDLE heaps[HEAP_LIMIT];
    const DWORD count = GetProcessHeaps(HEAP_LIMIT, heaps);
    long long blocks = 0;
    DWORD h;
    if (count == 0 || count > HEAP_LIMIT) {
        return -1;
    }
    for (h = 0; h < count; ++h) {
        PROCESS_HEAP_ENTRY entry;
        if (!HeapLock(heaps[h])) {
            return -1;
        }
        entry.lpData = NULL;
        while (HeapWalk(heaps[h], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                ++blocks;
            }
        }
        HeapUnlock(heaps[h]);
    }
    return blocks;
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
    u.heapBlocks = CountHeapBlocks();
    u.privateBytes = CountPrivateBytes();
    u.threads = CountThreads();
    return u;
}

/* Prints the run's line; returns 1 if nothing grew and every call was
 * right. calls is how many calls the run made after its warm-up. */
static int Report(const char *what, unsigned long rounds, unsigned long calls,
                  const struct Usage *start, const struct Usage *end, unsigned long wrong) {
    const int ok =
        wrong == 0 && start->threads > 0 && start->heapBlocks >= 0 && end->heapBlocks >= 0 &&
        (end->heapBlocks - start->heapBlocks) * LEAK_CALLS < (long long)calls &&
        end->handles <= start->handles &&
        end->privateBytes <= start->privateBytes + PRIVATE_SLACK && end->threads <= start->threads;
    fprintf(stderr,
            "soak: %s %lu: handles %lu->%lu blocks %lld->%lld private %llu->%llu threads %lu->%lu",
            what, rounds, start->handles, end->handles, start->heapBlocks, end->heapBlocks,
            start->privateBytes, end->privateBytes, start->threads, end->threads);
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
    return Report(what, rounds, rounds, &start, &end, failed);
}

typedef int32_t(WINAPI *UploadFn)(const char *, const char *, const char *);
typedef unsigned char(WINAPI *ProbeFn)(const unsigned char *);

/* kyUploadData of TARVEX_DLL, loaded into *tarvex; NULL, said why, when it
 * cannot be had. */
static UploadFn LoadUpload(HMODULE *tarvex) {
    UploadFn upload;
    *tarvex = LoadLibraryA(TARVEX_DLL);
    upload = *tarvex ? (UploadFn)(void *)GetProcAddress(*tarvex, "kyUploadData") : NULL;
    if (upload == NULL) {
        fprintf(stderr, "soak: no kyUploadData in %s (error %lu)\n", TARVEX_DLL, GetLastError());
    }
    return upload;
}

/* WARM_UP + rounds uploads of file, *start measured after the warm-up.
 * Each must return 0, or 6017 where refused is given (those after the
 * warm-up counted there). Returns how many gave anything else; the first
 * is said, with what names the file. */
static unsigned long UploadRounds(UploadFn upload, unsigned long rounds, const char *file,
                                  const char *size, const char *count, const char *what,
                                  struct Usage *start, unsigned long *refused) {
    unsigned long i, wrong = 0;
    for (i = 0; i < WARM_UP + rounds; ++i) {
        int32_t result;
        if (i == WARM_UP) {
            *start = Measure();
        }
        result = upload(file, size, count);
        if (refused != NULL && result == UPLOAD_ERR_READ_FILE) {
            *refused += i >= WARM_UP;
        } else if (result != 0 && wrong++ == 0) {
            fprintf(stderr, "soak: upload %lu%s returned %ld\n", i, what, (long)result);
        }
    }
    return wrong;
}

static int Uploads(unsigned long rounds, const char *file, const char *size, const char *count) {
    struct Usage start, end;
    HMODULE tarvex;
    const UploadFn upload = LoadUpload(&tarvex);
    unsigned long wrong;
    int ok;
    if (upload == NULL) {
        return 0;
    }
    wrong = UploadRounds(upload, rounds, file, size, count, "", &start, NULL);
    end = Measure();
    ok = Report("uploads", rounds, rounds, &start, &end, wrong);
    FreeLibrary(tarvex);
    return ok;
}

/* One refused upload of file; a named pipe gets an instance of its own for
 * the call. 1 if the call gave 6017. */
static int RefusedUpload(UploadFn upload, const char *file) {
    const int pipe = strncmp(file, "\\\\.\\pipe\\", 9) == 0;
    HANDLE server = INVALID_HANDLE_VALUE;
    int32_t result;
    if (pipe) {
        server = CreateNamedPipeA(file, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                  PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, NULL);
        if (server == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "soak: CreateNamedPipe(%s) failed (error %lu)\n", file, GetLastError());
            return 0;
        }
    }
    result = upload(file, "100", "1");
    if (server != INVALID_HANDLE_VALUE) {
        CloseHandle(server);
    }
    if (result != UPLOAD_ERR_READ_FILE) {
        fprintf(stderr, "soak: upload of %s returned %ld, expected %d\n", file, (long)result,
                UPLOAD_ERR_READ_FILE);
        return 0;
    }
    return 1;
}

/* Every file refused many times: a refused file whose stream or handle is
 * left open shows as growth. */
static int Refusals(unsigned long rounds, char **files, int fileCount) {
    struct Usage start, end;
    unsigned long i, wrong = 0;
    HMODULE tarvex;
    const UploadFn upload = LoadUpload(&tarvex);
    char what[32];
    int ok, f;
    if (upload == NULL) {
        return 0;
    }
    for (i = 0; i < WARM_UP + rounds; ++i) {
        if (i == WARM_UP) {
            start = Measure();
        }
        for (f = 0; f < fileCount; ++f) {
            if (!RefusedUpload(upload, files[f])) {
                ++wrong;
            }
        }
    }
    end = Measure();
    snprintf(what, sizeof what, "refusals of %d files", fileCount);
    ok = Report(what, rounds, rounds * (unsigned long)fileCount, &start, &end, wrong);
    FreeLibrary(tarvex);
    return ok;
}

struct Changer {
    HANDLE file;
    volatile LONG stop;
    LONG writes;
};

/* Rewrites the file's blocks one after another, round and round, until
 * told to stop: the host holding its data file and writing it. */
static DWORD WINAPI Change(void *arg) {
    struct Changer *c = (struct Changer *)arg;
    char block[CHANGE_BLOCK];
    LARGE_INTEGER size, at;
    if (!GetFileSizeEx(c->file, &size) || size.QuadPart < CHANGE_BLOCK) {
        return 0;
    }
    for (at.QuadPart = 0; !c->stop; at.QuadPart = (at.QuadPart + CHANGE_BLOCK) % size.QuadPart) {
        DWORD wrote = 0;
        memset(block, 'a' + (int)(c->writes % 26), sizeof block);
        if (SetFilePointerEx(c->file, at, NULL, FILE_BEGIN) &&
            WriteFile(c->file, block, CHANGE_BLOCK, &wrote, NULL) && wrote == CHANGE_BLOCK) {
            InterlockedIncrement(&c->writes);
        }
    }
    return 0;
}

/* Uploads of a file the host keeps rewriting: each refused after its read
 * (the stamps or the second read saw the change) or, between two writes,
 * sent whole. A refused file whose stream stayed open shows as handles. */
static int Changing(unsigned long rounds, const char *file, const char *size) {
    struct Usage start, end;
    struct Changer changer = {INVALID_HANDLE_VALUE, 0, 0};
    unsigned long wrong, refused = 0;
    HMODULE tarvex;
    const UploadFn upload = LoadUpload(&tarvex);
    HANDLE thread = NULL;
    char what[64];
    int ok;
    if (upload == NULL) {
        return 0;
    }
    changer.file = CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    thread = changer.file != INVALID_HANDLE_VALUE ? CreateThread(NULL, 0, Change, &changer, 0, NULL)
                                                  : NULL;
    if (thread == NULL) {
        fprintf(stderr, "soak: cannot rewrite %s (error %lu)\n", file, GetLastError());
        return 0;
    }
    wrong = UploadRounds(upload, rounds, file, size, "1", " of a changing file", &start, &refused);
    end = Measure();
    changer.stop = 1;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(changer.file);
    if (refused == 0) {
        fprintf(stderr, "soak: no upload of the changing file was refused (%ld writes)\n",
                (long)changer.writes);
        ++wrong;
    }
    snprintf(what, sizeof what, "uploads of a changing file (%lu refused)", refused);
    ok = Report(what, rounds, rounds, &start, &end, wrong);
    FreeLibrary(tarvex);
    return ok;
}

/* Uploads of a file the host has written and still holds open for writing,
 * flushed and idle, as a host does that has not yet closed its data file:
 * each read sharing the host's handle, checked twice and sent. A stream
 * left open only on that path shows as handles. */
static int Held(unsigned long rounds, const char *file, const char *size) {
    struct Usage start, end;
    unsigned long wrong;
    HMODULE tarvex;
    const UploadFn upload = LoadUpload(&tarvex);
    char block[CHANGE_BLOCK];
    DWORD got = 0, wrote = 0;
    HANDLE held;
    int ok;
    if (upload == NULL) {
        return 0;
    }
    /* The host's own last write: the first block put back as it was. */
    held = CreateFileA(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (held == INVALID_HANDLE_VALUE || !ReadFile(held, block, sizeof block, &got, NULL) ||
        SetFilePointer(held, 0, NULL, FILE_BEGIN) != 0 ||
        !WriteFile(held, block, got, &wrote, NULL) || wrote != got || !FlushFileBuffers(held)) {
        fprintf(stderr, "soak: cannot write %s and hold it (error %lu)\n", file, GetLastError());
        return 0;
    }
    wrong = UploadRounds(upload, rounds, file, size, "1", " of a held file", &start, NULL);
    end = Measure();
    CloseHandle(held);
    ok = Report("uploads of a held file", rounds, rounds, &start, &end, wrong);
    FreeLibrary(tarvex);
    return ok;
}

static int Probes(unsigned long rounds, unsigned char port, unsigned expected) {
    struct Usage start, end;
    unsigned long i, wrong = 0;
    HMODULE morbel = LoadLibraryA(MORBEL_DLL);
    ProbeFn probe = morbel ? (ProbeFn)(void *)GetProcAddress(morbel, "fnMorbel") : NULL;
    char what[32];
    int ok;
    if (probe == NULL) {
        fprintf(stderr, "soak: no fnMorbel in %s (error %lu)\n", MORBEL_DLL, GetLastError());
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
    ok = Report(what, rounds, rounds, &start, &end, wrong);
    FreeLibrary(morbel);
    return ok;
}

static int Usage(void) {
    fprintf(stderr,
            "usage: soak_host.exe cycles N DLL [DLL ...] | uploads N FILE SIZE COUNT | refusals N "
            "FILE [FILE ...] | probes N PORT EXPECTED | changing N FILE SIZE | held N FILE SIZE\n");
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
    } else if (strcmp(argv[1], "refusals") == 0) {
        ok = Refusals(rounds, argv + 3, argc - 3);
    } else if (strcmp(argv[1], "changing") == 0 && argc == 5) {
        ok = Changing(rounds, argv[3], argv[4]);
    } else if (strcmp(argv[1], "held") == 0 && argc == 5) {
        ok = Held(rounds, argv[3], argv[4]);
    } else if (strcmp(argv[1], "probes") == 0 && argc == 5) {
        ok = Probes(rounds, (unsigned char)atoi(argv[3]), (unsigned)strtoul(argv[4], NULL, 0));
    } else {
        return Usage();
    }
    return ok ? 0 : 1;
}
