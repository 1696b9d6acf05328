// A custom allocator for qvx::init that records every block it serves. Raw
// addresses step through all 16 offsets from a 16-byte boundary, so that the
// library's alignment header meets every case.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "qvx/memory.h"

class RecordingAllocator {
 public:
  struct Block {
    void* base;
    uint32_t request;
  };

  ~RecordingAllocator() {
    for (auto& entry : live_) std::free(entry.second.base);
  }

  static void* allocate(void* context, uint32_t size) { return static_cast<RecordingAllocator*>(context)->take(size); }
  static void release(void* context, void* raw) { static_cast<RecordingAllocator*>(context)->give(raw); }

  // Installs this allocator as the library's (one user).
  void install() { qvx::init(&allocate, &release, this); }

  // The next `n`-th request (1 = the next one) returns null.
  void failNth(int n) { failCountdown_ = n; }

  int allocations() const { return allocations_; }
  int frees() const { return frees_; }
  int unknownFrees() const { return unknownFrees_; }
  size_t liveBlocks() const { return live_.size(); }
  // The block whose raw address is `raw`, or null.
  const Block* find(const void* raw) const {
    auto it = live_.find(reinterpret_cast<uintptr_t>(raw));
    return it == live_.end() ? nullptr : &it->second;
  }
  const void* lastRaw() const { return lastRaw_; }
  uint32_t lastRequest() const { return lastRequest_; }

 private:
  void* take(uint32_t size) {
    ++allocations_;
    if (failCountdown_ > 0 && --failCountdown_ == 0) return nullptr;
    if (size > (1u << 30)) return nullptr;
    const unsigned shift = nextShift_++ % 16;
    void* base = nullptr;
    if (posix_memalign(&base, 16, size + 16) != 0) return nullptr;
    char* raw = static_cast<char*>(base) + shift;
    live_[reinterpret_cast<uintptr_t>(raw)] = Block{base, size};
    lastRaw_ = raw;
    lastRequest_ = size;
    return raw;
  }
  void give(void* raw) {
    ++frees_;
    auto it = live_.find(reinterpret_cast<uintptr_t>(raw));
    if (it == live_.end()) {
      ++unknownFrees_;
      return;
    }
    std::free(it->second.base);
    live_.erase(it);
  }

  std::map<uintptr_t, Block> live_;
  int allocations_ = 0;
  int frees_ = 0;
  int unknownFrees_ = 0;
  int failCountdown_ = 0;
  unsigned nextShift_ = 0;
  const void* lastRaw_ = nullptr;
  uint32_t lastRequest_ = 0;
};

// Brings the library back to no user, no pool and no hooks.
inline void resetQvx() {
  while (qvx::useCount() > 0) qvx::shutdown();
  qvx::shutdown();
}

// Tests that install hooks or depend on the pool start and end with none.
class QvxStateTest : public ::testing::Test {
 protected:
  void SetUp() override { resetQvx(); }
  void TearDown() override { resetQvx(); }
};
