/* run_threads.cpp (Windows) - CreateThread. */
#include "tools/morbel-scan/run_threads.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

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
    std::vector<Job> jobs(count);
    std::vector<HANDLE> threads;
    bool started = true;
    for (std::size_t i = 0; i < count; ++i) {
        jobs[i] = Job{i, work, arg};
        HANDLE t = CreateThread(nullptr, 0, RunJob, &jobs[i], 0, nullptr);
        if (t == nullptr) {
            started = false;
            break;
        }
        threads.push_back(t);
    }
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    return started;
}
