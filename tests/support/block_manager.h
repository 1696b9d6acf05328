// A memory manager over a block of its own, for tests that count or fail a
// subsystem's allocations.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/nu_mem.h"

namespace testsupport {

class BlockManager {
 public:
  explicit BlockManager(size_t bytes = 4 << 20) : block_(bytes), mgr_(NuMemMgrCreate(block_.data(), block_.size())) {}
  ~BlockManager() { NuMemMgrDestroy(mgr_); }
  BlockManager(const BlockManager&) = delete;
  BlockManager& operator=(const BlockManager&) = delete;

  MemMgr get() const { return mgr_; }
  size_t inUse() const { return NuMemTestBytesInUse(mgr_); }

 private:
  std::vector<unsigned char> block_;
  MemMgr mgr_;
};

}  // namespace testsupport
