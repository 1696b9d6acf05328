// Scratch space of n values: a fixed area on the stack when n fits, otherwise
// one 16-byte aligned alignedAlloc block, returned when the buffer goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "qvx/memory.h"

namespace qvx {

template <typename T, size_t StackCount>
class AutoBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "scratch values are raw storage");

 public:
  explicit AutoBuffer(size_t count) : data_(stack_) {
    if (count <= StackCount) return;
    const size_t bytes = count * sizeof(T);
    // Too large for a 32-bit request: alignedAlloc reports it as a failed allocation.
    heap_ = alignedAlloc(bytes / sizeof(T) != count || bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes));
    data_ = static_cast<T*>(heap_);
  }
  ~AutoBuffer() { alignedFree(heap_); }
  AutoBuffer(const AutoBuffer&) = delete;
  AutoBuffer& operator=(const AutoBuffer&) = delete;

  T* data() { return data_; }
  T& operator[](size_t i) { return data_[i]; }

 private:
  alignas(16) T stack_[StackCount];
  void* heap_ = nullptr;
  T* data_;
};

}  // namespace qvx
