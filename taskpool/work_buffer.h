// Typed arrays inside a caller's work buffer of bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// The kernels keep 16-bit arrays in their work buffers.
inline bool WorkBufferAligned(const uint8_t* work) {
  return reinterpret_cast<uintptr_t>(work) % alignof(uint16_t) == 0;
}

// The array of T at `byteOffset`; the caller has checked the alignment.
template <typename T>
T* WorkArray(uint8_t* work, size_t byteOffset) {
  return static_cast<T*>(static_cast<void*>(work + byteOffset));
}
