#pragma once
// The processor time the calling thread has used: what its own work cost,
// without the time a loaded machine keeps it waiting for a core.

#include <time.h>

#include <chrono>

inline std::chrono::nanoseconds threadTime() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}
