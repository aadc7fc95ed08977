// The module's one clock: CLOCK_MONOTONIC, which no change of the wall clock
// moves. Every wait bound, hold-off, request budget and log-rate window
// reads it.
#pragma once

#include <cstdint>
#include <ctime>

inline int64_t MonotonicUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

inline int64_t MonotonicMs() { return MonotonicUs() / 1000; }
