/* run_threads.cpp (Windows) - CreateThread, and the performance counter.
 * Plain arrays from the C heap: no C++ library code. */
#include "tools/morbel-scan/run_threads.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>

namespace {

struct Job {
    std::size_t index;
    void (*work)(std::size_t, void *);
    void *arg;
};

DWORD WINAPI RunJob(LPVOID param) {
    const Job *job = static_cast<const Job *>(param);
    job->work(job->index, job->arg);
    return 0;
}

}  // namespace

bool RunConcurrently(std::size_t count, void (*work)(std::size_t, void *), void *arg) {
    Job *jobs = static_cast<Job *>(std::calloc(count, sizeof(Job)));
    HANDLE *threads = static_cast<HANDLE *>(std::calloc(count, sizeof(HANDLE)));
    bool started = jobs != nullptr && threads != nullptr;
    std::size_t running = 0;
    for (std::size_t i = 0; started && i < count; ++i) {
        jobs[i] = Job{i, work, arg};
        HANDLE t = CreateThread(nullptr, 0, RunJob, &jobs[i], 0, nullptr);
        if (t == nullptr) {
            started = false;
            break;
        }
        threads[running++] = t;
    }
    for (std::size_t i = 0; i < running; ++i) {
        WaitForSingleObject(threads[i], INFINITE);
        CloseHandle(threads[i]);
    }
    std::free(threads);
    std::free(jobs);
    return started;
}

long long MonotonicMs() {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    /* Whole seconds and the rest apart: the product would overflow. */
    constexpr long long kMsPerSecond = 1000;
    return now.QuadPart / frequency.QuadPart * kMsPerSecond +
           now.QuadPart % frequency.QuadPart * kMsPerSecond / frequency.QuadPart;
}
