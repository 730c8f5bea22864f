/*
 * tarvex_host.exe - a Windows host application for Tarvex.dll, run under
 * Wine by the end-to-end tests.
 *
 *   tarvex_host.exe FILE SIZE COUNT EXPECTED [FILE SIZE COUNT EXPECTED ...]
 *
 * Loads Tarvex.dll beside Lumbra.dll, Reader.dll and SHA.dll, checks both
 * exports by name and by ordinal and the calling convention of each (by
 * ESP around the call), routes Tarvex's MessageBoxA import to a recorder,
 * makes one upload per group of arguments and checks each result. Prints
 * "PASS ..." / "FAIL ..." lines, the boxes as hex bytes, the trace Tarvex
 * writes, "result=<code>" per upload and the stand-in's counters. Exit code
 * 0 only if every check passed.
 *
 * With TARVEX_HOST_WRITING=PATH the host writes PATH's bytes back through a
 * handle of its own, flushes it and holds it open (idle, sharing reading
 * and writing) through its uploads, as a host does that has not yet
 * closed the data file it wrote. With TARVEX_HOST_REWRITING=PATH or
 * TARVEX_HOST_MAPPING=PATH a thread of the host rewrites PATH version after
 * version while it uploads, a 4 KiB block at a time, through WriteFile or
 * through a mapped view: PATH's blocks hold 'A' + version % 64 in every
 * byte. An EXPECTED of "-" takes any result.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HOST_NAME "tarvex_host"
#include "tests/win32/host_check.h"
#include "tests/win32/record_boxes.h"

/* Calls fn with three 32-bit arguments pushed right to left and measures
 * how many bytes of them the callee took off the stack: 12 for stdcall, 0
 * for cdecl. ESP is restored either way. */
struct Call {
    void *fn;
    uintptr_t args[3];
};

static uint32_t CallThree(void *fn, uintptr_t a, uintptr_t b, uintptr_t c, int *removed) {
    struct Call call = {fn, {a, b, c}};
    uint32_t result;
    uintptr_t before, after;
    /* One register input (the block's address), so no operand can be an
     * ESP-relative memory reference that the pushes would shift. */
    __asm__ __volatile__(
        "movl %%esp, %%esi\n\t"
        "pushl 12(%[p])\n\t"
        "pushl 8(%[p])\n\t"
        "pushl 4(%[p])\n\t"
        "call *(%[p])\n\t"
        "movl %%esp, %%edi\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=&S"(before), "=&D"(after)
        : [p] "b"(&call)
        : "ecx", "edx", "memory", "cc");
    *removed = (int)(after - (before - 12));
    return result;
}

#define VERSION_BLOCK 4096
#define VERSIONS      64
/* Between two versions a whole one lies on disk this long; a version
 * written through the view lies mixed this long. */
#define VERSION_PAUSE_MS 1
/* The view's pause moves through this many places, prime to VERSIONS. */
#define VERSION_SPLITS 255

struct Rewriter {
    HANDLE file;
    int mapped;
    volatile LONG stop;
    LONG versions;
    int failed;
};

/* Rewrites the whole file, version after version, until told to stop. */
static DWORD WINAPI Rewrite(void *arg) {
    struct Rewriter *w = (struct Rewriter *)arg;
    char block[VERSION_BLOCK];
    LARGE_INTEGER size;
    char *view = NULL;
    HANDLE mapping = NULL;
    DWORD v;
    if (!GetFileSizeEx(w->file, &size) || size.QuadPart % VERSION_BLOCK != 0) {
        w->failed = 1;
        return 0;
    }
    if (w->mapped) {
        mapping = CreateFileMappingA(w->file, NULL, PAGE_READWRITE, 0, 0, NULL);
        view = mapping ? (char *)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0) : NULL;
        if (!view) {
            w->failed = 1;
            if (mapping) {
                CloseHandle(mapping);
            }
            return 0;
        }
    }
    for (v = 1; !w->stop; ++v) {
        LONGLONG at;
        /* Where the view's writer pauses in this version: a block that moves
         * from one version to the next, so no two mixed states within the
         * check are alike. */
        const LONGLONG pauseAt =
            VERSION_BLOCK * (1 + (LONGLONG)(v % VERSION_SPLITS) % (size.QuadPart / VERSION_BLOCK));
        memset(block, 'A' + (int)(v % VERSIONS), sizeof block);
        for (at = 0; at < size.QuadPart && !w->failed; at += VERSION_BLOCK) {
            if (view) {
                if (at == pauseAt) {
                    Sleep(VERSION_PAUSE_MS);
                }
                memcpy(view + at, block, VERSION_BLOCK);
            } else {
                LARGE_INTEGER to;
                DWORD wrote = 0;
                to.QuadPart = at;
                if (!SetFilePointerEx(w->file, to, NULL, FILE_BEGIN) ||
                    !WriteFile(w->file, block, VERSION_BLOCK, &wrote, NULL) ||
                    wrote != VERSION_BLOCK) {
                    w->failed = 1;
                }
            }
        }
        InterlockedIncrement(&w->versions);
        /* The view's writer pauses inside each version instead: the file
         * then lies mixed, two versions side by side, for most of the run,
         * as a writer's does that is interrupted in the middle of its file.
         * (Stores of a whole version at full speed left under Wine a read
         * that no second look checked mixed in only some runs.) */
        Sleep(view ? 0 : VERSION_PAUSE_MS);
    }
    if (view) {
        UnmapViewOfFile(view);
        CloseHandle(mapping);
    }
    return 0;
}

/* PATH opened for writing as a host opens its own data file: sharing
 * reading and writing. */
static HANDLE OpenForWriting(const char *path) {
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    CHECK(h != INVALID_HANDLE_VALUE, "%s opened for writing (error %lu)", path,
          h != INVALID_HANDLE_VALUE ? 0ul : GetLastError());
    return h;
}

/* Writes the file's own bytes back through h and flushes them. */
static int WriteBack(HANDLE h) {
    char bytes[VERSION_BLOCK];
    LONGLONG at = 0;
    for (;;) {
        DWORD got = 0, wrote = 0;
        LARGE_INTEGER to;
        to.QuadPart = at;
        if (!SetFilePointerEx(h, to, NULL, FILE_BEGIN) ||
            !ReadFile(h, bytes, sizeof bytes, &got, NULL)) {
            return 0;
        }
        if (got == 0) {
            return FlushFileBuffers(h);
        }
        if (!SetFilePointerEx(h, to, NULL, FILE_BEGIN) || !WriteFile(h, bytes, got, &wrote, NULL) ||
            wrote != got) {
            return 0;
        }
        at += got;
    }
}

typedef void(__cdecl *CountersFn)(int32_t *, int32_t *, int32_t *);
typedef int32_t(__cdecl *VerifyFn)(const char *, int32_t, unsigned char *);

static void Counters(CountersFn fn, int32_t *c, int32_t *d, int32_t *v) {
    *c = *d = *v = -1;
    if (fn) {
        fn(c, d, v);
    }
}

int main(int argc, char **argv) {
    HMODULE tarvex, lumbra;
    void *uploadByName, *uploadByOrdinal, *verifyByName, *verifyByOrdinal;
    CountersFn counters;
    VerifyFn lumbraVerify;
    int32_t c0, d0, v0, c1, d1, v1;
    int i;
    const char *writing = getenv("TARVEX_HOST_WRITING");
    const char *rewriting = getenv("TARVEX_HOST_REWRITING");
    const char *mapping = getenv("TARVEX_HOST_MAPPING");
    HANDLE held = INVALID_HANDLE_VALUE, thread = NULL;
    struct Rewriter rewriter = {INVALID_HANDLE_VALUE, 0, 0, 0, 0};

    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc < 5 || (argc - 1) % 4 != 0) {
        fprintf(stderr,
                "usage: tarvex_host.exe FILE SIZE COUNT EXPECTED [FILE SIZE COUNT EXPECTED ...]\n");
        return 2;
    }

    tarvex = CHECKED_LOAD("Tarvex.dll");
    if (!tarvex) {
        return 1;
    }
    lumbra = GetModuleHandleA("Lumbra.dll");
    CHECK(lumbra != NULL, "Lumbra.dll came in with Tarvex.dll");
    counters = lumbra ? (CountersFn)(void *)GetProcAddress(lumbra, "LumbraStandinCounters") : NULL;
    lumbraVerify = lumbra ? (VerifyFn)(void *)GetProcAddress(lumbra, "kyVerifySAMDC") : NULL;

    uploadByName = (void *)GetProcAddress(tarvex, "kyUploadData");
    uploadByOrdinal = (void *)GetProcAddress(tarvex, MAKEINTRESOURCEA(2));
    verifyByName = (void *)GetProcAddress(tarvex, "kyVerifySAMDC");
    verifyByOrdinal = (void *)GetProcAddress(tarvex, MAKEINTRESOURCEA(1));
    CHECK(uploadByName && uploadByName == uploadByOrdinal,
          "kyUploadData by name %p, by ordinal 2 %p", uploadByName, uploadByOrdinal);
    CHECK(verifyByName && verifyByName == verifyByOrdinal,
          "kyVerifySAMDC by name %p, by ordinal 1 %p", verifyByName, verifyByOrdinal);
    CHECK(GetProcAddress(tarvex, "_kyUploadData@12") == NULL &&
              GetProcAddress(tarvex, "kyUploadData@12") == NULL,
          "no decorated name exported");
    if (!uploadByName || !verifyByName) {
        return 1;
    }

    /* kyVerifySAMDC: cdecl, the stand-in's result and response, no link. */
    {
        const char *id = "SAM0042";
        int32_t challenge = 0x12345678, expected, direct = 0;
        unsigned char response[9], want[8], directResponse[8];
        int removed, k;
        uint32_t got;
        size_t len = strlen(id);
        expected = (int32_t)((uint32_t)challenge ^ 0x5A5A0000u ^ (uint32_t)len);
        for (k = 0; k < 8; ++k) {
            want[k] = (unsigned char)((unsigned char)id[k % len] ^ ((uint32_t)challenge + k));
        }
        memset(response, 0xEE, sizeof response);
        Counters(counters, &c0, &d0, &v0);
        got = CallThree(verifyByName, (uintptr_t)id, (uintptr_t)challenge, (uintptr_t)response,
                        &removed);
        Counters(counters, &c1, &d1, &v1);
        CHECK((int32_t)got == expected, "kyVerifySAMDC returned 0x%08lx, expected 0x%08lx",
              (unsigned long)got, (unsigned long)expected);
        if (lumbraVerify) {
            direct = lumbraVerify(id, challenge, directResponse);
        }
        CHECK(lumbraVerify && direct == expected && memcmp(directResponse, want, 8) == 0,
              "Lumbra's own kyVerifySAMDC agrees (0x%08lx)", (unsigned long)direct);
        CHECK(memcmp(response, want, 8) == 0 && response[8] == 0xEE,
              "kyVerifySAMDC filled the 8 response bytes");
        CHECK(removed == 0, "kyVerifySAMDC is cdecl: the callee removed %d bytes, expected 0",
              removed);
        CHECK(v1 - v0 == 1 && c1 == c0 && d1 == d0,
              "kyVerifySAMDC reached Lumbra once and opened no link (verifies +%ld, connects +%ld, "
              "disconnects +%ld)",
              (long)(v1 - v0), (long)(c1 - c0), (long)(d1 - d0));
    }

    CHECK(RecordBoxesOf(tarvex),
          "Tarvex's import of USER32.dll!MessageBoxA routed to the recorder");

    if (writing && *writing) {
        held = OpenForWriting(writing);
        CHECK(held != INVALID_HANDLE_VALUE && WriteBack(held),
              "%s written back, flushed and held open (error %lu)", writing, GetLastError());
    }
    if ((rewriting && *rewriting) || (mapping && *mapping)) {
        rewriter.mapped = !(rewriting && *rewriting);
        rewriter.file = OpenForWriting(rewriter.mapped ? mapping : rewriting);
        thread = rewriter.file != INVALID_HANDLE_VALUE
                     ? CreateThread(NULL, 0, Rewrite, &rewriter, 0, NULL)
                     : NULL;
        CHECK(thread != NULL, "a thread rewriting the file%s",
              rewriter.mapped ? " through a view" : "");
    }
    for (i = 1; i + 3 < argc; i += 4) {
        const char *file = argv[i], *size = argv[i + 1], *count = argv[i + 2];
        const int anyResult = strcmp(argv[i + 3], "-") == 0;
        int32_t expected = atoi(argv[i + 3]);
        int removed, boxesBefore = g_boxes;
        uint32_t result;
        Counters(counters, &c0, &d0, &v0);
        printf("upload: kyUploadData(\"%s\", \"%s\", \"%s\")\n", file, size, count);
        result =
            CallThree(uploadByName, (uintptr_t)file, (uintptr_t)size, (uintptr_t)count, &removed);
        Counters(counters, &c1, &d1, &v1);
        printf("result=%ld\n", (long)(int32_t)result);
        printf("counters: connects=+%ld disconnects=+%ld verifies=+%ld boxes=+%d\n",
               (long)(c1 - c0), (long)(d1 - d0), (long)(v1 - v0), g_boxes - boxesBefore);
        if (!anyResult) {
            CHECK((int32_t)result == expected, "kyUploadData returned %ld, expected %ld",
                  (long)(int32_t)result, (long)expected);
        }
        CHECK(removed == 12, "kyUploadData is stdcall: the callee removed %d bytes, expected 12",
              removed);
        CHECK(c1 - c0 == 1 && d1 - d0 <= 1, "one connect and at most one disconnect per upload");
    }

    if (held != INVALID_HANDLE_VALUE) {
        CloseHandle(held);
    }
    if (thread) {
        rewriter.stop = 1;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(rewriter.file);
        printf("versions written: %ld\n", (long)rewriter.versions);
        CHECK(!rewriter.failed && rewriter.versions > 1, "the thread rewrote the file %ld times",
              (long)rewriter.versions);
    }
    CHECK(FreeLibrary(tarvex) && GetModuleHandleA("Tarvex.dll") == NULL, "Tarvex.dll unloaded");
    return HostExitCode();
}
