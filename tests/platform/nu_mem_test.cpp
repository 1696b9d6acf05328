/*
 * Exercises an allocator that serves aligned blocks out of one buffer given by the caller, or from
 * the heap when the manager is null. The fixture creates a manager over a 1 MiB buffer for each
 * test and destroys it afterwards. Several tests end by checking that the bytes in use are back at
 * zero, which shows that each block was returned. NuMemTestFailNth makes a chosen allocation fail
 * on demand.
 */
#include "platform/nu_mem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

bool aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % NU_MEM_ALIGNMENT == 0; }

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 7 spare bytes cover the offset of 3, so the kBlock bytes passed on end inside the
    // vector.
    block_.resize(kBlock + 7);
    // An odd start shows that the manager aligns the block itself.
    mgr_ = NuMemMgrCreate(block_.data() + 3, kBlock);
    ASSERT_NE(mgr_, nullptr);
  }
  // The manager works inside block_, so it goes before the vector is freed.
  void TearDown() override { NuMemMgrDestroy(mgr_); }
  bool insideBlock(const void* p, size_t size) const {
    const char* c = static_cast<const char*>(p);
    return c >= block_.data() && c + size <= block_.data() + block_.size();
  }

  static constexpr size_t kBlock = 1 << 20;
  std::vector<char> block_;
  MemMgr mgr_ = nullptr;
};

TEST_F(ManagerTest, ServesAlignedBlocksInsideTheCallersBlock) {
  // A size of 0 also has to give a real block that can be freed.
  for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{1000}, size_t{65536}}) {
    void* p = NuMemAlloc(mgr_, size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_TRUE(aligned(p)) << size;
    EXPECT_TRUE(insideBlock(p, size)) << size;
    std::memset(p, 0xA5, size);
    NuMemFree(mgr_, p);
  }
  EXPECT_EQ(NuMemTestBytesInUse(mgr_), 0u);
}

TEST_F(ManagerTest, PeakBytesKeepTheHighWaterMark) {
  EXPECT_EQ(NuMemTestPeakBytesInUse(mgr_), 0u);
  void* a = NuMemAlloc(mgr_, 1000);
  void* b = NuMemAlloc(mgr_, 3000);
  const size_t both = NuMemTestBytesInUse(mgr_);
  // Only a lower bound, because the count may include more than the 4000 bytes requested.
  EXPECT_GE(both, 4000u);
  NuMemFree(mgr_, a);
  NuMemFree(mgr_, b);
  void* c = NuMemAlloc(mgr_, 100);
  // The 100 bytes of c neither raise nor reset the peak reached while a and b were both live.
  EXPECT_EQ(NuMemTestPeakBytesInUse(mgr_), both);
  NuMemFree(mgr_, c);
  EXPECT_EQ(NuMemTestPeakBytesInUse(nullptr), 0u);
}

TEST_F(ManagerTest, ReturnsNullWhenExhaustedAndRecoversAfterFree) {
  std::vector<void*> blocks;
  while (void* p = NuMemAlloc(mgr_, 4000)) blocks.push_back(p);
  EXPECT_GT(blocks.size(), 200u);
  // 1048576 / 4000 is 262 in whole blocks, so at most 262 can fit.
  EXPECT_LT(blocks.size(), kBlock / 4000 + 1);
  EXPECT_EQ(NuMemAlloc(mgr_, kBlock), nullptr);
  // Adding a header or rounding up such a size would wrap round to a small number; the request
  // must fail instead.
  EXPECT_EQ(NuMemAlloc(mgr_, SIZE_MAX), nullptr);
  EXPECT_EQ(NuMemAlloc(mgr_, SIZE_MAX - 8), nullptr);
  // Free every other block, then the rest: neighbours merge, so the whole span
  // is one chunk again and a large request succeeds.
  for (size_t i = 0; i < blocks.size(); i += 2) NuMemFree(mgr_, blocks[i]);
  // About half of the memory is free now, but in gaps of some 4000 bytes between live blocks.
  EXPECT_EQ(NuMemAlloc(mgr_, 9000), nullptr);
  for (size_t i = 1; i < blocks.size(); i += 2) NuMemFree(mgr_, blocks[i]);
  void* big = NuMemAlloc(mgr_, kBlock - 4096);
  EXPECT_NE(big, nullptr);
  NuMemFree(mgr_, big);
}

TEST_F(ManagerTest, RandomAllocationsKeepTheirContents) {
  std::mt19937 rng(7);
  struct Live {
    unsigned char* p;
    size_t size;
    unsigned char fill;
  };
  std::vector<Live> live;
  // Two steps in three allocate up to 2999 bytes, far more than is freed, so the buffer fills up
  // and the null path runs too. The fixed seed repeats the same sequence on every run.
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || rng() % 3 != 0) {
      const size_t size = rng() % 3000;
      auto* p = static_cast<unsigned char*>(NuMemAlloc(mgr_, size));
      if (!p) continue;
      ASSERT_TRUE(aligned(p));
      const auto fill = static_cast<unsigned char>(rng());
      std::memset(p, fill, size);
      live.push_back({p, size, fill});
    } else {
      const size_t k = rng() % live.size();
      // A block that overlapped this one would have overwritten part of its fill.
      for (size_t i = 0; i < live[k].size; ++i) ASSERT_EQ(live[k].p[i], live[k].fill);
      NuMemFree(mgr_, live[k].p);
      live.erase(live.begin() + static_cast<long>(k));
    }
  }
  for (const Live& l : live) NuMemFree(mgr_, l.p);
  EXPECT_EQ(NuMemTestBytesInUse(mgr_), 0u);
}

TEST_F(ManagerTest, IsSafeAcrossThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < 5000; ++i) {
        const size_t size = 1 + rng() % 512;
        auto* p = static_cast<unsigned char*>(NuMemAlloc(mgr_, size));
        if (!p) continue;
        std::memset(p, t, size);
        // Each thread writes its own number, so a block handed to two threads at once would show
        // foreign bytes.
        for (size_t k = 0; k < size; ++k) ASSERT_EQ(p[k], t);
        NuMemFree(mgr_, p);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(NuMemTestBytesInUse(mgr_), 0u);
}

TEST_F(ManagerTest, FailsTheNthAllocationOnce) {
  // Counts from this call: the third allocation fails, and the fourth works again because the
  // failure is used up.
  NuMemTestFailNth(mgr_, 3);
  void* a = NuMemAlloc(mgr_, 10);
  void* b = NuMemAlloc(mgr_, 10);
  void* c = NuMemAlloc(mgr_, 10);
  void* d = NuMemAlloc(mgr_, 10);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  NuMemFree(mgr_, a);
  NuMemFree(mgr_, b);
  NuMemFree(mgr_, d);
}

TEST(NuMemHeap, NullManagerUsesTheHeapAndCanBeMadeToFail) {
  void* p = NuMemAlloc(nullptr, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(aligned(p));
  NuMemFree(nullptr, p);
  NuMemFree(nullptr, nullptr);
  // The heap path also accepts an injected failure, and it hits the very next allocation.
  NuMemTestFailNth(nullptr, 1);
  EXPECT_EQ(NuMemAlloc(nullptr, 100), nullptr);
  p = NuMemAlloc(nullptr, 100);
  EXPECT_NE(p, nullptr);
  NuMemFree(nullptr, p);
}

TEST(NuMemManagerCreate, RejectsMissingOrTinyBlocks) {
  char small[64];
  EXPECT_EQ(NuMemMgrCreate(nullptr, 1 << 20), nullptr);
  // 64 bytes can't hold the manager, so creation fails rather than writing past the block.
  EXPECT_EQ(NuMemMgrCreate(small, sizeof small), nullptr);
  NuMemMgrDestroy(nullptr);
}

TEST(NuMemFunctions, SetAndCopyBytes) {
  unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  NuMemCpy(a + 2, a, 4);  // overlapping copies behave like memmove
  // A plain forward byte copy would read bytes it had just written and give 1, 2, 1, 2, 1, 2, 7,
  // 8.
  const unsigned char moved[8] = {1, 2, 1, 2, 3, 4, 7, 8};
  EXPECT_EQ(std::memcmp(a, moved, 8), 0);
  NuMemSet(a, 9, 3);
  EXPECT_EQ(a[0], 9);
  EXPECT_EQ(a[2], 9);
  // Set by the copy above, and proof that NuMemSet stopped after three bytes.
  EXPECT_EQ(a[3], 2);
}

}  // namespace
