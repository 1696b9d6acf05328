#include "refocus/image/time_ms.h"

#include <sys/time.h>

int64_t GetTimeMs() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return int64_t{now.tv_sec} * 1000 + int64_t{now.tv_usec} / 1000;
}
