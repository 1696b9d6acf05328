/*
 * Replaces the global new[] and delete[] with malloc and free, failing the one call that takes a
 * shared atomic countdown from 1 to 0.
 */
#include "array_new_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_arrayNewCountdown{0};

bool ArrayNewShouldFail() {
  long current = g_arrayNewCountdown.load();
  while (current > 0) {
    if (g_arrayNewCountdown.compare_exchange_weak(current, current - 1)) return current == 1;
  }
  return false;
}
}  // namespace

void FailNthArrayNew(long n) { g_arrayNewCountdown = n; }

void* operator new[](std::size_t size) {
  // malloc(0) may return null, which would pass for a failure, so one byte is asked for.
  void* p = ArrayNewShouldFail() ? nullptr : std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
