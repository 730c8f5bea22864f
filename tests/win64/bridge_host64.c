/*
 * bridge_host64.exe - a 64-bit host application for Tarvex64.dll and
 * Morbel64.dll, run in the 64-bit Wine prefix by the bridge's tests.
 *
 *   bridge_host64.exe abi
 *       both DLLs' exports by name and ordinal (kyUploadData at 2 and
 *       nothing at 1; fnMorbel at 1), and fnMorbel(NULL) = 0xFF
 *   bridge_host64.exe upload FILE SIZE COUNT EXPECTED [FILE SIZE COUNT EXPECTED ...]
 *       one kyUploadData per group; prints "upload: kyUploadData(...)" and
 *       "result=<code>" for each
 *   bridge_host64.exe probe N [EXPECTED]
 *       fnMorbel for COM<N>; prints "result 0xNN"
 *   bridge_host64.exe scan E1 ... E16
 *       COM1..COM16 probed at once, one thread each; prints "COM<n> 0xNN"
 *       and checks each against its E ("-": not checked)
 *   bridge_host64.exe concurrent FILE SIZE COUNT PORT_A PORT_B
 *       two uploads of FILE at once from two threads, to the data centres
 *       at PORT_A and PORT_B (LUMBRA_SIM_PORT, which each surrogate takes
 *       from the host's environment when it starts)
 *
 * Options, before the mode:
 *   --dlls DIR     loads the DLLs from DIR by their full paths (LoadLibraryW),
 *                  as a host does from a folder too long to start programs in
 *   --in-job       runs the calls in a job of the host's own (kill-on-close),
 *                  as a host started by a job's owner would
 *   --job-refused  the same, with Tarvex64.dll's and Morbel64.dll's
 *                  AssignProcessToJobObject refused as Windows 7 refuses it to
 *                  a process that is in a job already (ERROR_ACCESS_DENIED)
 *
 * EXPECTED values are decimal for uploads and hexadecimal (0x..) for probes.
 * Prints PASS / FAIL lines; exit status 0 only if every check passed.
 */
#include <windows.h>
#include <tlhelp32.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HOST_NAME "bridge_host64"
#include "tests/win32/host_check.h"
#include "tests/win32/record_boxes.h"

typedef int32_t(WINAPI *UploadFn)(const char *, const char *, const char *);
typedef unsigned char(WINAPI *ProbeFn)(const unsigned char *);

#define PORTS 16
/* How long the concurrent case waits for the first upload's surrogate. */
#define SURROGATE_WAIT_MS 20000

/* The longest path this host forms, in UTF-16 units. */
#define PATH_ROOM 32768

static const char *g_dllFolder; /* --dlls */
static int g_jobRefused;        /* --job-refused */

/* Windows 7's answer to a process that is in a job already. */
static BOOL WINAPI RefusedAssign(HANDLE job, HANDLE process) {
    (void)job;
    (void)process;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

/* dll by name from this host's folder, or by its full path in --dlls. */
static HMODULE LoadDll(const char *dll) {
    static char narrow[PATH_ROOM];
    static wchar_t path[PATH_ROOM];
    HMODULE module;
    if (!g_dllFolder) {
        module = CHECKED_LOAD(dll);
    } else {
        int n = snprintf(narrow, sizeof narrow, "%s\\%s", g_dllFolder, dll);
        n = n > 0 && n < PATH_ROOM ? MultiByteToWideChar(CP_ACP, 0, narrow, -1, path, PATH_ROOM)
                                   : 0;
        module = n > 0 ? LoadLibraryW(path) : NULL;
        CHECK(module != NULL, "LoadLibraryW(%s), %d characters (error %lu)", narrow, n - 1,
              module ? 0ul : GetLastError());
    }
    if (module && g_jobRefused) {
        CHECK(
            PatchImport(module, "KERNEL32.dll", "AssignProcessToJobObject", (void *)RefusedAssign),
            "%s's AssignProcessToJobObject refused as on Windows 7", dll);
    }
    return module;
}

static UploadFn LoadUpload(void) {
    HMODULE dll = LoadDll("Tarvex64.dll");
    return dll ? (UploadFn)(void *)GetProcAddress(dll, "kyUploadData") : NULL;
}

static ProbeFn LoadProbe(void) {
    HMODULE dll = LoadDll("Morbel64.dll");
    return dll ? (ProbeFn)(void *)GetProcAddress(dll, "fnMorbel") : NULL;
}

/* This host in a job of its own that ends everything in it when its last
 * handle closes: the host's, at its end. */
static int EnterJob(void) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    BOOL in = FALSE;
    HANDLE job = CreateJobObjectW(NULL, NULL);
    memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    CHECK(job &&
              SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                      sizeof limits) &&
              AssignProcessToJobObject(job, GetCurrentProcess()) &&
              IsProcessInJob(GetCurrentProcess(), NULL, &in) && in,
          "the host is in a job of its own (error %lu)", GetLastError());
    return in;
}

static int Abi(void) {
    HMODULE tarvex = CHECKED_LOAD("Tarvex64.dll"), morbel = CHECKED_LOAD("Morbel64.dll");
    if (!tarvex || !morbel) {
        return 1;
    }
    {
        FARPROC byName = GetProcAddress(tarvex, "kyUploadData");
        CHECK(byName && byName == GetProcAddress(tarvex, MAKEINTRESOURCEA(2)),
              "Tarvex64.dll: kyUploadData by name is ordinal 2");
        CHECK(GetProcAddress(tarvex, "kyVerifySAMDC") == NULL &&
                  GetProcAddress(tarvex, MAKEINTRESOURCEA(1)) == NULL,
              "Tarvex64.dll: no kyVerifySAMDC, nothing at ordinal 1");
    }
    {
        FARPROC byName = GetProcAddress(morbel, "fnMorbel");
        ProbeFn probe = (ProbeFn)(void *)byName;
        CHECK(byName && byName == GetProcAddress(morbel, MAKEINTRESOURCEA(1)),
              "Morbel64.dll: fnMorbel by name is ordinal 1");
        if (probe) {
            unsigned char got = probe(NULL);
            CHECK(got == 0xFF, "fnMorbel(NULL) gave 0x%02X, expected 0xFF", got);
        }
    }
    return HostExitCode();
}

static int Upload(int argc, char **argv) {
    UploadFn upload = LoadUpload();
    int i;
    if (!upload) {
        return 1;
    }
    for (i = 0; i + 3 < argc; i += 4) {
        int32_t expected = atoi(argv[i + 3]), got;
        printf("upload: kyUploadData(\"%s\", \"%s\", \"%s\")\n", argv[i], argv[i + 1], argv[i + 2]);
        got = upload(argv[i], argv[i + 1], argv[i + 2]);
        printf("result=%ld\n", (long)got);
        CHECK(got == expected, "kyUploadData returned %ld, expected %ld", (long)got,
              (long)expected);
    }
    return HostExitCode();
}

static int Probe(const char *port, const char *expectedText) {
    ProbeFn probe = LoadProbe();
    unsigned char number = (unsigned char)atoi(port), got;
    unsigned expected = expectedText ? (unsigned)strtoul(expectedText, NULL, 16) : 0;
    if (!probe) {
        return 1;
    }
    got = probe(&number);
    printf("result 0x%02X\n", got);
    if (expectedText) {
        CHECK(got == expected, "fnMorbel(COM%s) gave 0x%02X, expected 0x%02X", port, got, expected);
    }
    CHECK(number == (unsigned char)atoi(port), "the port byte is unchanged");
    return HostExitCode();
}

struct ProbeJob {
    ProbeFn probe;
    unsigned char port, result;
};

static DWORD WINAPI ProbeThread(void *arg) {
    struct ProbeJob *job = (struct ProbeJob *)arg;
    job->result = job->probe(&job->port);
    return 0;
}

static int Scan(char **expected) {
    ProbeFn probe = LoadProbe();
    struct ProbeJob jobs[PORTS];
    HANDLE threads[PORTS];
    int i;
    if (!probe) {
        return 1;
    }
    for (i = 0; i < PORTS; ++i) {
        jobs[i].probe = probe;
        jobs[i].port = (unsigned char)(i + 1);
        threads[i] = CreateThread(NULL, 0, ProbeThread, &jobs[i], 0, NULL);
        if (!threads[i]) {
            CHECK(0, "thread for COM%d (error %lu)", i + 1, GetLastError());
            return 1;
        }
    }
    WaitForMultipleObjects(PORTS, threads, TRUE, INFINITE);
    for (i = 0; i < PORTS; ++i) {
        unsigned want = (unsigned)strtoul(expected[i], NULL, 16);
        CloseHandle(threads[i]);
        printf("COM%d 0x%02X\n", i + 1, jobs[i].result);
        if (strcmp(expected[i], "-") != 0) {
            CHECK(jobs[i].result == want, "COM%d gave 0x%02X, expected 0x%02X", i + 1,
                  jobs[i].result, want);
        }
    }
    return HostExitCode();
}

struct UploadJob {
    UploadFn upload;
    const char *file, *size, *count;
    int32_t result;
};

static DWORD WINAPI UploadThread(void *arg) {
    struct UploadJob *job = (struct UploadJob *)arg;
    job->result = job->upload(job->file, job->size, job->count);
    return 0;
}

/* The number of this process's children named kybridge32.exe now running. */
static int Surrogates(void) {
    PROCESSENTRY32 entry;
    int n = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    entry.dwSize = sizeof entry;
    if (Process32First(snapshot, &entry)) {
        do {
            if (entry.th32ParentProcessID == GetCurrentProcessId() &&
                lstrcmpiA(entry.szExeFile, "kybridge32.exe") == 0) {
                ++n;
            }
        } while (Process32Next(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return n;
}

static int Concurrent(char **argv) {
    UploadFn upload = LoadUpload();
    struct UploadJob jobs[2];
    HANDLE threads[2];
    int k, waited, seen = 0;
    if (!upload) {
        return 1;
    }
    for (k = 0; k < 2; ++k) {
        jobs[k].upload = upload;
        jobs[k].file = argv[0];
        jobs[k].size = argv[1];
        jobs[k].count = argv[2];
        jobs[k].result = -1;
        /* Each surrogate copies the environment as it starts, so the
         * second port is set only once the first surrogate runs. */
        SetEnvironmentVariableA("LUMBRA_SIM_PORT", argv[3 + k]);
        threads[k] = CreateThread(NULL, 0, UploadThread, &jobs[k], 0, NULL);
        if (!threads[k]) {
            CHECK(0, "upload thread %d (error %lu)", k, GetLastError());
            return 1;
        }
        for (waited = 0; k == 0 && waited < SURROGATE_WAIT_MS; waited += 10) {
            if ((seen = Surrogates()) > 0 || WaitForSingleObject(threads[0], 0) == WAIT_OBJECT_0) {
                break;
            }
            Sleep(10);
        }
    }
    CHECK(seen > 0, "the first upload's surrogate was seen running");
    printf("surrogates at once: %d\n", Surrogates());
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    for (k = 0; k < 2; ++k) {
        CloseHandle(threads[k]);
        printf("result[%s]=%ld\n", argv[3 + k], (long)jobs[k].result);
        CHECK(jobs[k].result == 0, "upload to port %s returned %ld", argv[3 + k],
              (long)jobs[k].result);
    }
    return HostExitCode();
}

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    for (;;) {
        if (argc >= 3 && strcmp(argv[1], "--dlls") == 0) {
            g_dllFolder = argv[2];
            argv += 2;
            argc -= 2;
        } else if (argc >= 2 &&
                   (strcmp(argv[1], "--in-job") == 0 || strcmp(argv[1], "--job-refused") == 0)) {
            g_jobRefused = strcmp(argv[1], "--job-refused") == 0;
            if (!EnterJob()) {
                return HostExitCode();
            }
            ++argv;
            --argc;
        } else {
            break;
        }
    }
    if (argc == 2 && strcmp(argv[1], "abi") == 0) {
        return Abi();
    }
    if (argc >= 6 && (argc - 2) % 4 == 0 && strcmp(argv[1], "upload") == 0) {
        return Upload(argc - 2, argv + 2);
    }
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "probe") == 0) {
        return Probe(argv[2], argc == 4 ? argv[3] : NULL);
    }
    if (argc == 2 + PORTS && strcmp(argv[1], "scan") == 0) {
        return Scan(argv + 2);
    }
    if (argc == 7 && strcmp(argv[1], "concurrent") == 0) {
        return Concurrent(argv + 2);
    }
    fprintf(stderr,
            "usage: bridge_host64.exe [--dlls DIR] [--in-job | --job-refused] abi | "
            "upload FILE SIZE COUNT EXPECTED... | "
            "probe N [EXPECTED] | scan E1..E16 | concurrent FILE SIZE COUNT PORT_A PORT_B\n");
    return 2;
}
