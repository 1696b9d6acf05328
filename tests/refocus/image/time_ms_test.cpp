/*
 * Brackets each clock call between two direct readings of the matching standard clock, so the
 * result is checked without a fixed expected time.
 */
#include "refocus/image/time_ms.h"

#include <gtest/gtest.h>

#include <chrono>

TEST(GetTimeMs, ReadsTheWallClockInMilliseconds) {
  const auto since = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const int64_t before = since();
  const int64_t now = GetTimeMs();
  const int64_t after = since();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(GetMonotonicTimeMs, FollowsTheSteadyClockAndIsNeverZero) {
  const auto since = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  const int64_t before = since();
  const int64_t now = GetMonotonicTimeMs();
  const int64_t after = since();
  EXPECT_GE(now, before);
  // The spare millisecond lets a clock still at 0 give a positive result.
  EXPECT_LE(now, after + 1);
  EXPECT_GT(now, 0);
}
