/* run_threads.h - the scan's calls into its platform: one worker per item at
 * once, and a clock. */
#ifndef TOOLS_MORBEL_SCAN_RUN_THREADS_H
#define TOOLS_MORBEL_SCAN_RUN_THREADS_H

#include <cstddef>

/* Calls work(i, arg) for i in 0..count-1, each on its own thread, and returns
 * when all have returned. False if a thread could not be started (the
 * workers that did start have finished by then). */
bool RunConcurrently(std::size_t count, void (*work)(std::size_t index, void *arg), void *arg);

/* Milliseconds on a clock that only moves forward, for the times the scan
 * prints. */
long long MonotonicMs();

#endif
