/* run_threads.cpp (native) - std::thread. */
#include "tools/morbel-scan/run_threads.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

bool RunConcurrently(std::size_t count, void (*work)(std::size_t, void *), void *arg) {
    std::vector<std::thread> threads;
    bool started = true;
    for (std::size_t i = 0; i < count; ++i) {
        try {
            threads.emplace_back(work, i, arg);
        } catch (const std::system_error &) {
            started = false;
            break;
        }
    }
    for (std::thread &t : threads) {
        t.join();
    }
    return started;
}

long long MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
