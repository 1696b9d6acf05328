// Every buffer the image library owns comes from alignedAlloc: 16-byte aligned
// blocks from the general heap, or from a custom allocator that the first user
// installs with init. init and shutdown count the library's users.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace qvx {

// Hooks of a custom allocator; `context` is passed first to both (for example a
// memory manager handle). The size asked of the allocator includes the
// library's 20 bytes of alignment header.
using AllocFunction = void* (*)(void* context, uint32_t size);
using FreeFunction = void (*)(void* context, void* block);

// A 16-byte aligned block of `size` bytes; never null: failure throws
// ErrorCode::InsufficientMemory after the report of line 47.
void* alignedAlloc(uint32_t size);

// Returns a block of alignedAlloc to the allocator that served it; null is
// ignored. The same hooks must still be installed.
void alignedFree(void* block);

// Counts one user. The first user (count 0) chooses the hooks (nulls mean the
// general heap); every further user must pass the same three values, else
// ErrorCode::BadInvokeLogic is thrown and nothing changes.
void init(AllocFunction allocFunction, FreeFunction freeFunction, void* context);

// Uncounts one user. When no user is left (also when there was none), releases
// the library's thread pool and removes the hooks.
void shutdown();

// Number of init calls not yet matched by shutdown.
int useCount();

// An object in alignedAlloc storage; the storage is returned if the
// constructor throws.
template <typename T, typename... Args>
T* newAligned(Args&&... args) {
  void* storage = alignedAlloc(sizeof(T));
  try {
    return new (storage) T(std::forward<Args>(args)...);
  } catch (...) {
    alignedFree(storage);
    throw;
  }
}

// Destroys an object of newAligned and returns its storage. Through a pointer to
// a polymorphic base, the storage of the whole object is returned.
template <typename T>
void deleteAligned(T* object) {
  if (!object) return;
  void* storage;
  if constexpr (std::is_polymorphic_v<T>) {
    storage = dynamic_cast<void*>(object);
  } else {
    storage = object;
  }
  object->~T();
  alignedFree(storage);
}

}  // namespace qvx
