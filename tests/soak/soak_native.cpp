/*
 * soak_native - what many calls and many loads leave behind in one Linux
 * process: the native counterpart of soak_host.exe.
 *
 *   soak_native cycles N LIB [LIB ...]                dlopen/dlclose each library N times
 *   soak_native uploads N LIBTARVEX FILE SIZE COUNT   N kyUploadData calls, each must return 0
 *   soak_native probes N LIBMORBEL PORT EXPECTED      N fnMorbel(PORT) calls, each must give
 * EXPECTED
 *
 * Each run is measured after a few warm-up rounds and again at the end:
 * open descriptors, resident memory, the heap in use and threads. Any
 * growth fails, beyond the page noise of resident memory and the stand-in's
 * OpenSSL caches in the upload run (kRssSlackKiB, kUploadWarmUp). One line per run on standard
 * error (the library's trace and boxes go to standard output):
 *
 *   soak: cycles libTarvex.so 1000: fds 3->3 rss 6144->6144 KiB heap 73728->73728 threads 1->1 PASS
 *
 * Libraries are named by path, so the run loads exactly the build's files.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr unsigned long kWarmUp = 10;

// Resident memory moves by a page now and then whatever the count: a
// library mapped at a new address touches another page of the loader's
// data. A leak of even one small block per call shows in the heap figure,
// which must not move at all.
constexpr unsigned long kRssSlackKiB = 16;

// The stand-in Reader signs through OpenSSL 3, whose caches grow with the
// first few hundred signatures and then by a few bytes per call. The
// upload run warms up for longer and allows the heap 4 KiB plus 8 bytes per
// call: a block leaked per call is at least 32 bytes in glibc's malloc, so
// a leak of Tarvex's still fails from a few hundred calls on.
constexpr unsigned long kUploadWarmUp = 1000;
constexpr unsigned long long kUploadHeapSlackPerCall = 8;

struct Usage {
    unsigned long fds = 0;
    unsigned long rssKiB = 0;
    unsigned long long heapBytes = 0;
    unsigned long threads = 0;
};

unsigned long CountFds() {
    unsigned long n = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 0;
    }
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.') {
            ++n;
        }
    }
    closedir(dir);
    return n - 1;  // the directory stream's own descriptor
}

// "Name:   value kB" from /proc/self/status.
unsigned long StatusValue(const char *name) {
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) {
        return 0;
    }
    char line[256];
    unsigned long value = 0;
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            value = std::strtoul(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

Usage Measure() {
    Usage u;
    u.fds = CountFds();
    u.rssKiB = StatusValue("VmRSS");
    u.heapBytes = mallinfo2().uordblks;
    u.threads = StatusValue("Threads");
    return u;
}

bool Report(const std::string &what, unsigned long rounds, const Usage &start, const Usage &end,
            unsigned long wrong, unsigned long long heapSlack = 0) {
    const bool ok = wrong == 0 && start.threads > 0 && end.fds <= start.fds &&
                    end.rssKiB <= start.rssKiB + kRssSlackKiB &&
                    end.heapBytes <= start.heapBytes + heapSlack && end.threads <= start.threads;
    std::fprintf(stderr,
                 "soak: %s %lu: fds %lu->%lu rss %lu->%lu KiB heap %llu->%llu threads %lu->%lu",
                 what.c_str(), rounds, start.fds, end.fds, start.rssKiB, end.rssKiB,
                 start.heapBytes, end.heapBytes, start.threads, end.threads);
    if (wrong != 0) {
        std::fprintf(stderr, " wrong-results %lu", wrong);
    }
    std::fprintf(stderr, " %s\n", ok ? "PASS" : "FAIL");
    return ok;
}

std::string BaseName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Makes call(i) warmUp + rounds times, measuring after the warm-up and at
// the end; call says whether round i gave what it should, and the first
// wrong round is reported by it. Returns how many were wrong.
template <typename Call>
unsigned long Repeat(unsigned long warmUp, unsigned long rounds, Usage *start, Usage *end,
                     Call call) {
    unsigned long wrong = 0;
    for (unsigned long i = 0; i < warmUp + rounds; ++i) {
        if (i == warmUp) {
            *start = Measure();
        }
        if (!call(i, wrong == 0)) {
            ++wrong;
        }
    }
    *end = Measure();
    return wrong;
}

bool Cycles(unsigned long rounds, const char *library) {
    Usage start, end;
    const unsigned long failed =
        Repeat(kWarmUp, rounds, &start, &end, [&](unsigned long, bool first) {
            void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
            const bool ok = handle != nullptr && dlclose(handle) == 0;
            if (!ok && first) {
                std::fprintf(stderr, "soak: load/unload of %s failed: %s\n", library, dlerror());
            }
            return ok;
        });
    return Report("cycles " + BaseName(library), rounds, start, end, failed);
}

// The library's own export, so the test links nothing of it.
void *Export(const char *library, const char *name, void **handle) {
    *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    void *fn = *handle != nullptr ? dlsym(*handle, name) : nullptr;
    if (fn == nullptr) {
        std::fprintf(stderr, "soak: no %s in %s: %s\n", name, library, dlerror());
    }
    return fn;
}

using UploadFn = int32_t (*)(const char *, const char *, const char *);
using ProbeFn = unsigned char (*)(const unsigned char *);

bool Uploads(unsigned long rounds, const char *library, const char *file, const char *size,
             const char *count) {
    void *handle = nullptr;
    auto upload = reinterpret_cast<UploadFn>(Export(library, "kyUploadData", &handle));
    if (upload == nullptr) {
        return false;
    }
    Usage start, end;
    const unsigned long wrong =
        Repeat(kUploadWarmUp, rounds, &start, &end, [&](unsigned long i, bool first) {
            const int32_t result = upload(file, size, count);
            if (result != 0 && first) {
                std::fprintf(stderr, "soak: upload %lu returned %d\n", i, result);
            }
            return result == 0;
        });
    dlclose(handle);
    return Report("uploads", rounds, start, end, wrong, 4096 + rounds * kUploadHeapSlackPerCall);
}

bool Probes(unsigned long rounds, const char *library, unsigned char port, unsigned expected) {
    void *handle = nullptr;
    auto probe = reinterpret_cast<ProbeFn>(Export(library, "fnMorbel", &handle));
    if (probe == nullptr) {
        return false;
    }
    Usage start, end;
    const unsigned long wrong =
        Repeat(kWarmUp, rounds, &start, &end, [&](unsigned long i, bool first) {
            const unsigned char result = probe(&port);
            if (result != expected && first) {
                std::fprintf(stderr, "soak: probe %lu of COM%u gave 0x%02X, expected 0x%02X\n", i,
                             port, result, expected);
            }
            return result == expected;
        });
    dlclose(handle);
    return Report("probes COM" + std::to_string(port), rounds, start, end, wrong);
}

int PrintUsage() {
    std::fprintf(stderr,
                 "usage: soak_native cycles N LIB [LIB ...] | uploads N LIBTARVEX FILE SIZE COUNT |"
                 " probes N LIBMORBEL PORT EXPECTED\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        return PrintUsage();
    }
    const unsigned long rounds = std::strtoul(argv[2], nullptr, 10);
    if (rounds == 0) {
        return PrintUsage();
    }
    const std::string mode = argv[1];
    // Once before anything is counted: the first look at /proc touches
    // pages and stack that every later one reuses.
    Measure();
    bool ok = true;
    if (mode == "cycles") {
        for (int i = 3; i < argc; ++i) {
            ok = Cycles(rounds, argv[i]) && ok;
        }
    } else if (mode == "uploads" && argc == 7) {
        ok = Uploads(rounds, argv[3], argv[4], argv[5], argv[6]);
    } else if (mode == "probes" && argc == 6) {
        ok = Probes(rounds, argv[3], static_cast<unsigned char>(std::atoi(argv[4])),
                    static_cast<unsigned>(std::strtoul(argv[5], nullptr, 0)));
    } else {
        return PrintUsage();
    }
    return ok ? 0 : 1;
}
