// Hints that bring memory into the caches ahead of the loads that need it,
// for loops that would otherwise wait on memory for most of their loads
// (rows read far apart, so that the hardware prefetchers see no stream in
// time). A hint changes no value.
#pragma once

#include <cstddef>

namespace qvx {

constexpr size_t kCacheLineBytes = 64;

// The `bytes` from p, into the outer caches.
inline void prefetchForRead(const void* p, size_t bytes) {
  const char* first = static_cast<const char*>(p);
  for (size_t b = 0; b < bytes; b += kCacheLineBytes) __builtin_prefetch(first + b, 0, 2);
}

}  // namespace qvx
