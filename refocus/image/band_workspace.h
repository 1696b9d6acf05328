// Splitting a kernel's output rows into bands on a task pool: the caller-owned
// workspace that keeps the band records and task ids of a call, which
// RunBandTasks (taskpool/banded_run.h) then runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/nu_mem.h"
#include "taskpool/banded_run.h"
#include "taskpool/task_pool.h"

// Set mm and pool, clear the rest, use the record for any number of kernel
// calls (one at a time), then BandWorkspaceRelease.
struct BandWorkspace {
  MemMgr mm;              // where argBuffer (and scratch) come from
  TaskPool* pool;         // null: the bands run on the calling thread
  void* argBuffer;        // band records, then task ids, of one call
  int32_t argBufferSize;  // bytes
  uint8_t* scratch;       // per-band rows of the kernels that need them
};

// argBuffer with room for at least `bytes`: reused when large enough, else
// replaced by a new block from ws->mm. Null when that cannot be had (the
// workspace then holds no buffer).
void* BandWorkspaceReserve(BandWorkspace* ws, size_t bytes);

// Frees argBuffer and scratch on ws->mm and clears them.
void BandWorkspaceRelease(BandWorkspace* ws);

// A workspace for the length of one call, released on every way out; with
// no manager and no pool its bands run on the calling thread from the heap.
class ScopedBandWorkspace {
 public:
  explicit ScopedBandWorkspace(MemMgr mm = nullptr, TaskPool* pool = nullptr) : ws_{mm, pool, nullptr, 0, nullptr} {}
  ~ScopedBandWorkspace() { BandWorkspaceRelease(&ws_); }
  ScopedBandWorkspace(const ScopedBandWorkspace&) = delete;
  ScopedBandWorkspace& operator=(const ScopedBandWorkspace&) = delete;
  BandWorkspace* get() { return &ws_; }

 private:
  BandWorkspace ws_;
};

// Rows [BandRowStart, BandRowEnd) of band k out of `bands`, with `perBand`
// rows in all but the last, which ends at `total`.
inline int32_t BandRowStart(int32_t k, int32_t perBand) { return k * perBand; }
inline int32_t BandRowEnd(int32_t k, int32_t bands, int32_t perBand, int32_t total) {
  return k + 1 == bands ? total : (k + 1) * perBand;
}

// The records of `count` bands of type Band followed by their ids, in ws's
// argBuffer; false when the buffer cannot be grown.
template <typename Band>
bool ReserveBands(BandWorkspace* ws, int32_t count, Band** bands, int32_t** ids) {
  const size_t recordBytes = sizeof(Band) * static_cast<size_t>(count);
  void* buffer = BandWorkspaceReserve(ws, recordBytes + sizeof(int32_t) * static_cast<size_t>(count));
  if (!buffer) return false;
  *bands = static_cast<Band*>(buffer);
  *ids = static_cast<int32_t*>(static_cast<void*>(static_cast<uint8_t*>(buffer) + recordBytes));
  return true;
}
