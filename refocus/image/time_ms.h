// The millisecond clocks that the engine times its stages with.
#pragma once

#include <cstdint>

// Milliseconds since the epoch (gettimeofday; microseconds truncated).
int64_t GetTimeMs();

// Milliseconds of a clock that only moves forward (CLOCK_MONOTONIC), for
// intervals: setting the wall clock does not make results look older or
// newer. Never 0, so that 0 can stand for "no time yet".
int64_t GetMonotonicTimeMs();
