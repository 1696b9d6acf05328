/*
 * Reads the two system clocks as 64-bit milliseconds, widening the seconds before multiplying so
 * the product cannot overflow a 32-bit type.
 */
#include "refocus/image/time_ms.h"

#include <sys/time.h>
#include <time.h>

int64_t GetTimeMs() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return int64_t{now.tv_sec} * 1000 + int64_t{now.tv_usec} / 1000;
}

int64_t GetMonotonicTimeMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + int64_t{now.tv_nsec} / 1000000 + 1;
}
