// A first-fit allocator with boundary tags over one caller-supplied block.
//
// Layout: the manager record sits at the start of the block (aligned to
// NU_MEM_ALIGNMENT), followed by a run of chunks that covers the rest of the
// block. Every chunk starts with a 16-byte header {size | used bit, size of the
// physically previous chunk}; the payload follows the header and is therefore
// aligned like the chunk. Free chunks are kept in a doubly linked list whose
// links live in their payload; a freed chunk merges with free neighbours at once,
// so no two free chunks are ever adjacent.
#include "platform/nu_mem.h"

#include <algorithm>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

struct ChunkHeader {
  size_t sizeAndUsed;  // total size of the chunk in bytes, a multiple of 16; bit 0 = in use
  size_t prevSize;     // size of the chunk just before this one, 0 for the first chunk
};
static_assert(sizeof(ChunkHeader) <= NU_MEM_ALIGNMENT, "chunk header must fit in one alignment unit");

struct FreeLinks {
  ChunkHeader* next;
  ChunkHeader* prev;
};

constexpr size_t kHeaderSize = NU_MEM_ALIGNMENT;
constexpr size_t kMinChunk = kHeaderSize + ((sizeof(FreeLinks) + NU_MEM_ALIGNMENT - 1) & ~(NU_MEM_ALIGNMENT - 1));

size_t chunkSize(const ChunkHeader* c) { return c->sizeAndUsed & ~size_t{1}; }
bool chunkUsed(const ChunkHeader* c) { return (c->sizeAndUsed & 1) != 0; }

// Chunk addresses are multiples of NU_MEM_ALIGNMENT by construction.
ChunkHeader* chunkAt(char* p) { return static_cast<ChunkHeader*>(static_cast<void*>(p)); }
char* bytesOf(ChunkHeader* c) { return static_cast<char*>(static_cast<void*>(c)); }
FreeLinks* links(ChunkHeader* c) { return static_cast<FreeLinks*>(static_cast<void*>(bytesOf(c) + kHeaderSize)); }

uintptr_t alignUp(uintptr_t v) { return (v + NU_MEM_ALIGNMENT - 1) & ~uintptr_t{NU_MEM_ALIGNMENT - 1}; }

// Failure injection: counts down on each allocation; the allocation that brings
// it from 1 to 0 fails.
class FailCountdown {
 public:
  void arm(long n) { remaining_.store(n > 0 ? n : 0); }
  bool shouldFail() {
    long current = remaining_.load();
    while (current > 0) {
      if (remaining_.compare_exchange_weak(current, current - 1)) return current == 1;
    }
    return false;
  }

 private:
  std::atomic<long> remaining_{0};
};

FailCountdown g_heapFailure;

}  // namespace

struct NuMemManager {
  std::mutex mutex;
  char* begin;  // first chunk
  char* end;    // one past the last chunk
  ChunkHeader* freeHead;
  size_t bytesInUse;
  size_t peakBytesInUse;
  FailCountdown failure;

  ChunkHeader* nextOf(ChunkHeader* c) {
    char* n = bytesOf(c) + chunkSize(c);
    return n < end ? chunkAt(n) : nullptr;
  }
  ChunkHeader* prevOf(ChunkHeader* c) { return c->prevSize ? chunkAt(bytesOf(c) - c->prevSize) : nullptr; }
  void pushFree(ChunkHeader* c) {
    FreeLinks* l = links(c);
    l->prev = nullptr;
    l->next = freeHead;
    if (freeHead) links(freeHead)->prev = c;
    freeHead = c;
  }
  void unlinkFree(ChunkHeader* c) {
    FreeLinks* l = links(c);
    if (l->prev)
      links(l->prev)->next = l->next;
    else
      freeHead = l->next;
    if (l->next) links(l->next)->prev = l->prev;
  }
  void setSize(ChunkHeader* c, size_t size, bool used) {
    c->sizeAndUsed = size | (used ? 1 : 0);
    if (ChunkHeader* n = nextOf(c)) n->prevSize = size;
  }
  bool owns(const void* p) const {
    const char* q = static_cast<const char*>(p);
    return q >= begin + kHeaderSize && q < end;
  }
};

extern "C" {

MemMgr NuMemMgrCreate(void* block, size_t size) {
  if (!block) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  if (size > UINTPTR_MAX - start) return nullptr;
  const uintptr_t limit = start + size;
  const uintptr_t managerAt = alignUp(start);
  const uintptr_t chunksAt = alignUp(managerAt + sizeof(NuMemManager));
  if (chunksAt > limit) return nullptr;
  const size_t span = (limit - chunksAt) & ~size_t{NU_MEM_ALIGNMENT - 1};
  if (span < kMinChunk) return nullptr;

  auto* mgr = new (reinterpret_cast<void*>(managerAt)) NuMemManager();
  mgr->begin = reinterpret_cast<char*>(chunksAt);
  mgr->end = mgr->begin + span;
  mgr->freeHead = nullptr;
  mgr->bytesInUse = 0;
  mgr->peakBytesInUse = 0;
  auto* first = chunkAt(mgr->begin);
  first->prevSize = 0;
  first->sizeAndUsed = span;
  mgr->pushFree(first);
  return mgr;
}

void NuMemMgrDestroy(MemMgr mgr) {
  if (mgr) mgr->~NuMemManager();
}

void* NuMemAlloc(MemMgr mgr, size_t size) {
  if (!mgr) {
    if (g_heapFailure.shouldFail()) return nullptr;
    void* p = nullptr;
    if (posix_memalign(&p, NU_MEM_ALIGNMENT, size ? size : 1) != 0) return nullptr;
    return p;
  }
  if (size > SIZE_MAX - kMinChunk - NU_MEM_ALIGNMENT) return nullptr;
  size_t need = kHeaderSize + ((size + NU_MEM_ALIGNMENT - 1) & ~size_t{NU_MEM_ALIGNMENT - 1});
  if (need < kMinChunk) need = kMinChunk;

  std::lock_guard<std::mutex> lock(mgr->mutex);
  if (mgr->failure.shouldFail()) return nullptr;
  for (ChunkHeader* c = mgr->freeHead; c; c = links(c)->next) {
    const size_t have = chunkSize(c);
    if (have < need) continue;
    mgr->unlinkFree(c);
    if (have - need >= kMinChunk) {
      mgr->setSize(c, need, true);
      auto* rest = chunkAt(bytesOf(c) + need);
      rest->prevSize = need;
      mgr->setSize(rest, have - need, false);
      mgr->pushFree(rest);
    } else {
      mgr->setSize(c, have, true);
    }
    mgr->bytesInUse += chunkSize(c) - kHeaderSize;
    mgr->peakBytesInUse = std::max(mgr->peakBytesInUse, mgr->bytesInUse);
    return bytesOf(c) + kHeaderSize;
  }
  return nullptr;
}

void NuMemFree(MemMgr mgr, void* p) {
  if (!p) return;
  if (!mgr) {
    std::free(p);
    return;
  }
  std::lock_guard<std::mutex> lock(mgr->mutex);
  if (!mgr->owns(p)) std::abort();  // a block of another manager: memory is already corrupt
  auto* c = chunkAt(static_cast<char*>(p) - kHeaderSize);
  if (!chunkUsed(c)) std::abort();  // double free
  size_t size = chunkSize(c);
  mgr->bytesInUse -= size - kHeaderSize;

  if (ChunkHeader* next = mgr->nextOf(c); next && !chunkUsed(next)) {
    mgr->unlinkFree(next);
    size += chunkSize(next);
  }
  if (ChunkHeader* prev = mgr->prevOf(c); prev && !chunkUsed(prev)) {
    mgr->unlinkFree(prev);
    size += chunkSize(prev);
    c = prev;
  }
  mgr->setSize(c, size, false);
  mgr->pushFree(c);
}

void NuMemSet(void* dst, int value, size_t size) {
  if (size) std::memset(dst, value, size);
}

void NuMemCpy(void* dst, const void* src, size_t size) {
  if (size) std::memmove(dst, src, size);
}

}  // extern "C"

void NuMemTestFailNth(MemMgr mgr, long n) {
  if (mgr)
    mgr->failure.arm(n);
  else
    g_heapFailure.arm(n);
}

size_t NuMemTestBytesInUse(MemMgr mgr) {
  if (!mgr) return 0;
  std::lock_guard<std::mutex> lock(mgr->mutex);
  return mgr->bytesInUse;
}

size_t NuMemTestPeakBytesInUse(MemMgr mgr) {
  if (!mgr) return 0;
  std::lock_guard<std::mutex> lock(mgr->mutex);
  return mgr->peakBytesInUse;
}
