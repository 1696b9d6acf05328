#include "qvx/memory.h"

#include <cstring>
#include <mutex>

#include "platform/nu_mem.h"
#include "qvx/error.h"
#include "qvx/parallel.h"

namespace qvx {
namespace {

// The allocator is asked for this much more than the caller's size: room to
// move the block to the next multiple of 16 and the header word before it.
constexpr uint32_t kHeaderSlack = 20;
constexpr uintptr_t kAlignment = 16;

struct MemoryHooks {
  AllocFunction allocFunction = nullptr;
  FreeFunction freeFunction = nullptr;
  void* context = nullptr;
  std::mutex mutex;  // serialises every hook call and every change of the record
  int useCount = 0;
};

MemoryHooks& hooks() {
  static MemoryHooks record;
  return record;
}

void* allocateRaw(uint32_t request) {
  MemoryHooks& h = hooks();
  {
    // The hook is looked up and called under one lock, so that a hook being
    // removed can never be called half-installed.
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.allocFunction) return h.allocFunction(h.context, request);
  }
  return NuMemAlloc(nullptr, request);
}

void freeRaw(void* raw) {
  MemoryHooks& h = hooks();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.freeFunction) {
      h.freeFunction(h.context, raw);
      return;
    }
  }
  NuMemFree(nullptr, raw);
}

}  // namespace

void* alignedAlloc(uint32_t size) {
  // A size whose header would wrap the 32-bit request is refused outright (a
  // wrapped request would hand out a block far smaller than asked for); the
  // report shows the request saturated at 2^32 - 1.
  if (size > UINT32_MAX - kHeaderSlack) {
    reportFailure(47, ErrorCode::InsufficientMemory, "    Failed to allocate %d buffer", static_cast<int>(UINT32_MAX));
  }
  const uint32_t request = size + kHeaderSlack;
  void* raw = allocateRaw(request);
  if (!raw) {
    reportFailure(47, ErrorCode::InsufficientMemory, "    Failed to allocate %d buffer", static_cast<int>(request));
  }
  const uintptr_t rawAddress = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (rawAddress + kHeaderSlack - 1) & ~(kAlignment - 1);
  // Only the low 32 bits of the raw address are kept: the gap to the aligned
  // address (4 to 19 bytes) rebuilds the rest on any word size.
  const uint32_t rawLow = static_cast<uint32_t>(rawAddress);
  std::memcpy(reinterpret_cast<void*>(aligned - sizeof(rawLow)), &rawLow, sizeof(rawLow));
  return reinterpret_cast<void*>(aligned);
}

void alignedFree(void* block) {
  if (!block) return;
  const uintptr_t aligned = reinterpret_cast<uintptr_t>(block);
  uint32_t rawLow;
  std::memcpy(&rawLow, reinterpret_cast<const void*>(aligned - sizeof(rawLow)), sizeof(rawLow));
  const uint32_t gap = static_cast<uint32_t>(aligned) - rawLow;
  freeRaw(reinterpret_cast<void*>(aligned - gap));
}

void init(AllocFunction allocFunction, FreeFunction freeFunction, void* context) {
  MemoryHooks& h = hooks();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    const bool same = allocFunction == h.allocFunction && freeFunction == h.freeFunction && context == h.context;
    if (h.useCount == 0 || same) {
      h.allocFunction = allocFunction;
      h.freeFunction = freeFunction;
      h.context = context;
      ++h.useCount;
      return;
    }
  }
  reportFailure(67, ErrorCode::BadInvokeLogic, "    Please use same custom memory manager for multiple instances");
}

void shutdown() {
  MemoryHooks& h = hooks();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.useCount >= 1) --h.useCount;
    if (h.useCount != 0) return;
  }
  // The pool's blocks go back through alignedFree, which takes the mutex when a
  // free hook is installed: release it unlocked and before the hooks go away.
  releaseThreadPool();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.allocFunction = nullptr;
  h.freeFunction = nullptr;
  h.context = nullptr;
}

int useCount() {
  MemoryHooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.useCount;
}

}  // namespace qvx
