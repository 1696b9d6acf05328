// The millisecond wall clock that the engine times its stages with.
#pragma once

#include <cstdint>

// Milliseconds since the epoch (gettimeofday; microseconds truncated).
int64_t GetTimeMs();
