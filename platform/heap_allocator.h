// An allocator for standard containers that takes its blocks from the general
// heap through the platform's memory functions, so that a failing heap can be
// simulated in tests. A failed allocation throws std::bad_alloc, as the
// standard allocator does.
#pragma once

#include <cstddef>
#include <new>

#include "platform/nu_mem.h"

template <typename T>
struct HeapAllocator {
  using value_type = T;

  HeapAllocator() = default;
  template <typename U>
  HeapAllocator(const HeapAllocator<U>&) {}  // NOLINT: rebinding must be implicit

  T* allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* block = NuMemAlloc(nullptr, count * sizeof(T));
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) { NuMemFree(nullptr, block); }

  template <typename U>
  bool operator==(const HeapAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const HeapAllocator<U>&) const {
    return false;
  }
};
