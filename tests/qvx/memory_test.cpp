/*
 * Checks the allocator under Mat and RefPtr, the optional caller hooks, and the use count that
 * decides how long hooks and thread pool live. A recording allocator is installed as the hooks, so
 * tests can compare each handed-out block with the raw one behind it and count what is still
 * alive. Refusals are provoked in the heap, in the hooks and by sizes that overflow 32 bits.
 * Installing adds a user and shutdown removes one; the last shutdown returns the pool to the hooks
 * before dropping them.
 */
#include "qvx/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/nu_mem.h"
#include "qvx/mat.h"
#include "qvx/parallel.h"
#include "qvx/ref_ptr.h"
#include "recording_allocator.h"
#include "support/qvx_failure.h"

namespace {

using qvx::ErrorCode;

class QvxMemory : public QvxStateTest {
 protected:
  // Checks the layout of one handed-out block against the raw block the
  // allocator returned for it.
  void expectLayout(const void* block, uint32_t size) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    const uintptr_t raw = reinterpret_cast<uintptr_t>(allocator_.lastRaw());
    EXPECT_EQ(address % 16, 0u) << "size " << size;
    // Four bytes are needed for the header and up to 15 more to reach a multiple of 16, which
    // gives 4 to 19. The 20 extra bytes requested cover the worst case.
    EXPECT_GE(address - raw, 4u);
    EXPECT_LE(address - raw, 19u);
    EXPECT_EQ(allocator_.lastRequest(), size + 20);
    EXPECT_LE(address + size, raw + allocator_.lastRequest());
    uint32_t header;
    // The four bytes below the block hold the low 32 bits of the raw address. That is enough to
    // find it again, because it lies at most 19 bytes further down.
    std::memcpy(&header, reinterpret_cast<const void*>(address - 4), 4);
    EXPECT_EQ(header, static_cast<uint32_t>(raw));
  }

  RecordingAllocator allocator_;
};

TEST_F(QvxMemory, EveryBlockIsAlignedAndInsideItsRawBlockForEveryRawOffset) {
  allocator_.install();
  for (uint32_t size : {0u, 1u, 3u, 4u, 15u, 16u, 17u, 100u, 4096u}) {
    // shift only counts the repeats and is not passed on, so any change in the raw offset comes
    // from the allocator.
    for (int shift = 0; shift < 16; ++shift) {
      void* block = qvx::alignedAlloc(size);
      expectLayout(block, size);
      std::memset(block, 0xA5, size);  // the sanitizer build checks the bounds
      const void* raw = allocator_.lastRaw();
      const int freesBefore = allocator_.frees();
      qvx::alignedFree(block);
      EXPECT_EQ(allocator_.frees(), freesBefore + 1);
      EXPECT_EQ(allocator_.find(raw), nullptr) << "the raw address was rebuilt";
    }
  }
  EXPECT_EQ(allocator_.unknownFrees(), 0);
  EXPECT_EQ(allocator_.liveBlocks(), 0u);
}

TEST_F(QvxMemory, MatBlocksComeFromTheHookWithTheCounterFirst) {
  allocator_.install();
  for (int shift = 0; shift < 16; ++shift) {
    qvx::Mat m(3, 5 + shift, QVX_8UC3);
    // The pixels follow 16 bytes that start with the counter, and the sum is rounded up to a
    // multiple of 4. With shift 0 that is 16 + 45 = 61, rounded to 64; with shift 1 it is 70,
    // rounded to 72.
    const uint32_t blockSize = (16 + 3 * 3 * (5 + shift) + 3) & ~3u;
    expectLayout(m.data - 16, blockSize);
    int32_t counter;
    std::memcpy(&counter, m.data - 16, 4);
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(m.refCount(), 1);
  }
  EXPECT_EQ(allocator_.liveBlocks(), 0u);
  EXPECT_EQ(allocator_.unknownFrees(), 0);
}

TEST_F(QvxMemory, FreeOfNullDoesNothing) {
  allocator_.install();
  qvx::alignedFree(nullptr);
  EXPECT_EQ(allocator_.frees(), 0);
}

TEST_F(QvxMemory, HeapRefusalReportsTheRequestWithItsHeader) {
  // No hooks are installed here, so the request goes to the platform heap, which is told to refuse
  // the next one. The message shows 100 + 20 bytes.
  NuMemTestFailNth(nullptr, 1);
  EXPECT_TRUE(
      qvxFails([] { qvx::alignedAlloc(100); }, 47, ErrorCode::InsufficientMemory, "    Failed to allocate 120 buffer"));
  void* block = qvx::alignedAlloc(100);  // the heap serves again
  qvx::alignedFree(block);
}

TEST_F(QvxMemory, HookRefusalReportsTheRequestWithItsHeader) {
  allocator_.install();
  // The Mat needs 16 + 100 = 116 bytes, and the allocator's own 20 make the 136 in the message.
  allocator_.failNth(1);
  EXPECT_TRUE(qvxFails([] { qvx::Mat m(10, 10, QVX_8UC1); }, 47, ErrorCode::InsufficientMemory,
                       "    Failed to allocate 136 buffer"));
  EXPECT_EQ(allocator_.liveBlocks(), 0u);
}

TEST_F(QvxMemory, ASizeWhoseHeaderWouldWrapIsAFailedAllocation) {
  allocator_.install();
  // Adding 20 to this size gives exactly 2^32, which wraps to 0. Without a check, a tiny block
  // would be handed out for a huge request.
  EXPECT_TRUE(qvxFails([] { qvx::alignedAlloc(UINT32_MAX - 19); }, 47, ErrorCode::InsufficientMemory,
                       "    Failed to allocate -1 buffer"));
  EXPECT_TRUE(qvxFails([] { qvx::alignedAlloc(UINT32_MAX); }, 47, ErrorCode::InsufficientMemory,
                       "    Failed to allocate -1 buffer"));
  EXPECT_EQ(allocator_.allocations(), 0) << "a wrapping size never reaches the allocator";
  // The largest size that does not wrap is asked of the allocator in full.
  EXPECT_TRUE(qvxFails([] { qvx::alignedAlloc(UINT32_MAX - 20); }, 47, ErrorCode::InsufficientMemory,
                       "    Failed to allocate -1 buffer"));
  EXPECT_EQ(allocator_.allocations(), 1);
  EXPECT_EQ(allocator_.lastRequest(), 0u) << "nothing was served";
}

TEST_F(QvxMemory, AMatTooLargeForThirtyTwoBitsIsAFailedAllocation) {
  // 65536 x 65536 bytes: the element count wraps to 0 in 32 bits.
  EXPECT_TRUE(qvxFails([] { qvx::Mat m(65536, 65536, QVX_8UC1); }, 47, ErrorCode::InsufficientMemory,
                       "    Failed to allocate -1 buffer"));
  qvx::Mat m;
  // The element count fits, but 600000000 * 8 bytes is 4800000000 and would wrap to 505032704, a
  // size an allocator might really serve.
  EXPECT_TRUE(qvxFails([&] { m.create(1, 600000000, QVX_64FC1); }, 47, ErrorCode::InsufficientMemory,
                       "    Failed to allocate -1 buffer"));
  EXPECT_TRUE(m.empty());
}

TEST_F(QvxMemory, InitTwiceWithTheSameValuesCountsTwoUsers) {
  allocator_.install();
  // A second install with equal values is accepted and adds a user, so two shutdowns are needed to
  // undo it.
  allocator_.install();
  EXPECT_EQ(qvx::useCount(), 2);

  qvx::parallel_for_(0, 8, [](int32_t) {});  // the pool is built through the hooks
  const int poolBlocks = static_cast<int>(allocator_.liveBlocks());
  EXPECT_EQ(poolBlocks, 3) << "the RefPtr block, the pool and its counter";

  qvx::shutdown();
  EXPECT_EQ(qvx::useCount(), 1);
  EXPECT_EQ(allocator_.liveBlocks(), 3u) << "the first shutdown keeps the pool";
  void* block = qvx::alignedAlloc(8);
  EXPECT_EQ(allocator_.liveBlocks(), 4u) << "and the hooks";
  qvx::alignedFree(block);

  qvx::shutdown();
  EXPECT_EQ(qvx::useCount(), 0);
  EXPECT_EQ(allocator_.liveBlocks(), 0u) << "the last shutdown returns the pool to its allocator";
  EXPECT_EQ(allocator_.unknownFrees(), 0);
  // The count is taken after the last shutdown; a further allocation that leaves it unchanged must
  // have gone elsewhere than to the hooks.
  const int allocations = allocator_.allocations();
  qvx::alignedFree(qvx::alignedAlloc(8));
  EXPECT_EQ(allocator_.allocations(), allocations) << "the hooks are gone";
}

TEST_F(QvxMemory, InitWithOtherValuesWhileInUseFailsAndChangesNothing) {
  RecordingAllocator other;
  allocator_.install();
  // The functions are the same and only the context differs, which is enough for a refusal: blocks
  // from one context could otherwise be returned to another.
  EXPECT_TRUE(qvxFails([&] { qvx::init(&RecordingAllocator::allocate, &RecordingAllocator::release, &other); }, 67,
                       ErrorCode::BadInvokeLogic, "    Please use same custom memory manager for multiple instances"));
  EXPECT_TRUE(qvxFails([] { qvx::init(nullptr, nullptr, nullptr); }, 67, ErrorCode::BadInvokeLogic,
                       "    Please use same custom memory manager for multiple instances"));
  EXPECT_EQ(qvx::useCount(), 1);
  qvx::alignedFree(qvx::alignedAlloc(8));
  EXPECT_EQ(allocator_.allocations(), 1) << "the first hooks stay installed";

  qvx::shutdown();
  other.install();  // with no user left, a new first user chooses again
  EXPECT_EQ(qvx::useCount(), 1);
  qvx::alignedFree(qvx::alignedAlloc(8));
  EXPECT_EQ(other.allocations(), 1);
}

TEST_F(QvxMemory, ShutdownWithoutUserStillReleasesThePoolAndClearsTheHooks) {
  qvx::parallel_for_(0, 4, [](int32_t) {});
  // There is no user to remove, and the count must stay at 0 instead of going negative.
  qvx::shutdown();
  EXPECT_EQ(qvx::useCount(), 0);
  // The pool was released: with hooks installed now, a new pool comes from them.
  allocator_.install();
  qvx::parallel_for_(0, 4, [](int32_t) {});
  // Had the earlier pool survived, parallel_for_ would have reused it and the hooks would hold no
  // blocks.
  EXPECT_EQ(allocator_.liveBlocks(), 3u);
  qvx::shutdown();
  EXPECT_EQ(allocator_.liveBlocks(), 0u);
}

// A hook that is not thread-safe, as a memory manager over one block is not:
// the library must never enter it from two threads at once.
struct SerialProbe {
  // Counts the calls currently inside either hook. allocate and release share it, so an allocation
  // overlapping a release is noticed too.
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  RecordingAllocator allocator;

  static void* allocate(void* context, uint32_t size) {
    auto* probe = static_cast<SerialProbe*>(context);
    // fetch_add returns the value before the addition, so anything but 0 means another call was
    // already inside.
    if (probe->inside.fetch_add(1) != 0) probe->overlaps.fetch_add(1);
    // Giving up the time slice while inside makes an overlap more likely to show if the library
    // does not serialise the calls.
    std::this_thread::yield();
    void* raw = RecordingAllocator::allocate(&probe->allocator, size);
    probe->inside.fetch_sub(1);
    return raw;
  }
  static void release(void* context, void* raw) {
    auto* probe = static_cast<SerialProbe*>(context);
    if (probe->inside.fetch_add(1) != 0) probe->overlaps.fetch_add(1);
    std::this_thread::yield();
    RecordingAllocator::release(&probe->allocator, raw);
    probe->inside.fetch_sub(1);
  }
};

TEST_F(QvxMemory, HookCallsAreSerialisedAcrossThreads) {
  SerialProbe probe;
  qvx::init(&SerialProbe::allocate, &SerialProbe::release, &probe);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        qvx::Mat a(4, 4 + i % 7, QVX_8UC1);
        // b shares a's block, so each pass makes two allocations: the Mat and the plain block.
        qvx::Mat b = a;
        qvx::alignedFree(qvx::alignedAlloc(static_cast<uint32_t>(i)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Removes the hooks while probe still exists, since they hold its address as their context.
  qvx::shutdown();
  EXPECT_EQ(probe.overlaps.load(), 0);
  EXPECT_EQ(probe.allocator.allocations(), 4 * 500 * 2);
  EXPECT_EQ(probe.allocator.liveBlocks(), 0u);
}

struct Counted {
  explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
  virtual ~Counted() { --*alive_; }
  int* alive_;
};
struct OtherBase {
  virtual ~OtherBase() = default;
  double padding = 0;
};
// Its Counted part does not start where the object does.
struct Derived : OtherBase, Counted {
  explicit Derived(int* alive) : Counted(alive) {}
};

TEST_F(QvxMemory, RefPtrDestroysWithItsLastReferenceAndReturnsBothBlocks) {
  allocator_.install();
  int alive = 0;
  {
    qvx::RefPtr<Counted> first = qvx::RefPtr<Counted>::make<Derived>(&alive);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(allocator_.liveBlocks(), 2u) << "object and counter";
    // The Counted part lies behind OtherBase, so the pointer RefPtr hands out is not the start of
    // the storage. Freeing that address would show up as an unknown free.
    EXPECT_NE(static_cast<void*>(first.get()), static_cast<void*>(dynamic_cast<Derived*>(first.get())));
    qvx::RefPtr<Counted> second = first;
    EXPECT_EQ(first.useCount(), 2);
    first.release();
    EXPECT_FALSE(first);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(second.useCount(), 1);
  }
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(allocator_.liveBlocks(), 0u);
  EXPECT_EQ(allocator_.unknownFrees(), 0) << "the whole object's storage was returned";
}

TEST_F(QvxMemory, RefPtrWithoutACounterBlockDestroysItsObject) {
  allocator_.install();
  int alive = 0;
  allocator_.failNth(2);  // the object is served, its counter is not
  // The counter takes 4 bytes, and 20 more for the allocator give the 24 in the message. The
  // object already exists at that point and has to be destroyed and its block returned.
  EXPECT_TRUE(qvxFails([&] { qvx::RefPtr<Counted>::make(&alive); }, 47, ErrorCode::InsufficientMemory,
                       "    Failed to allocate 24 buffer"));
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(allocator_.liveBlocks(), 0u);
}

}  // namespace
