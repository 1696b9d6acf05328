// The block pool and the paged candidate lists of the face modules.
#include "face/boxes/candidate_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "face/boxes/block_pool.h"
#include "support/block_manager.h"

namespace {

// 24 bytes, an int32_t and five floats, so a 1024-byte page holds 42 of them with 16 bytes left
// over.
struct Record {
  int32_t id;
  float value[5];
};

class CandidateListTest : public testing::Test {
 protected:
  void SetUp() override {
    pool_ = BlockPoolCreate(0, mgr_.get());
    ASSERT_NE(pool_, nullptr);
    list_ = CandidateListCreate(kCandidateListHeaderSize, sizeof(Record), pool_, mgr_.get());
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override {
    // The list has no release call of its own. Its memory goes back with the pool, which the zero
    // inUse below confirms.
    BlockPoolRelease(&pool_, mgr_.get());
    EXPECT_EQ(pool_, nullptr);
    EXPECT_EQ(mgr_.inUse(), 0u);
  }
  // Ids run up from `base`, so a record's position can be told from its id. A failed ASSERT here
  // leaves Fill but not the calling test.
  void Fill(int32_t n, int32_t base = 0) {
    for (int32_t i = 0; i < n; ++i) {
      const Record r{base + i, {}};
      ASSERT_NE(CandidateListAppend(list_, &r, mgr_.get()), nullptr);
    }
  }

  testsupport::BlockManager mgr_;
  BlockPool* pool_ = nullptr;
  CandidateList* list_ = nullptr;
};

TEST_F(CandidateListTest, RecordsStayInOrderAcrossPagesAndBlocks) {
  EXPECT_EQ(list_->recordsPerPage, 1024 / static_cast<int32_t>(sizeof(Record)));
  Fill(1000);  // several pages in several blocks
  ASSERT_EQ(list_->count, 1000);
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(CandidateListAt<Record>(list_, i)->id, i);
  // Backwards and at random after a walk.
  for (int32_t i = 999; i >= 0; i -= 7) ASSERT_EQ(CandidateListAt<Record>(list_, i)->id, i);
  // Negative positions count back from the end: with 1000 records -1 is the last and -1000 the
  // first, so 1000 and -1001 are the nearest positions outside on either side.
  EXPECT_EQ(CandidateListAt<Record>(list_, -1)->id, 999);
  EXPECT_EQ(CandidateListAt<Record>(list_, -1000)->id, 0);
  EXPECT_EQ(CandidateListGet(list_, 1000), nullptr);
  EXPECT_EQ(CandidateListGet(list_, -1001), nullptr);
  EXPECT_EQ(CandidateListGet(static_cast<CandidateList*>(nullptr), 0), nullptr);
}

TEST_F(CandidateListTest, AppendWithoutARecordStoresZeros) {
  auto* r = static_cast<Record*>(CandidateListAppend(list_, nullptr, mgr_.get()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->id, 0);
  EXPECT_EQ(r->value[4], 0.0f);
}

TEST_F(CandidateListTest, RefillingAfterAClearTakesNoNewMemory) {
  Fill(300);
  const size_t used = mgr_.inUse();
  // The head of the block chain changes when a block is added, so an equal pointer after each
  // refill means that the old blocks were reused. The ids shift by 1000 per round to tell fresh
  // records from stale ones.
  const uint8_t* newestBlock = pool_->chain;
  for (int round = 0; round < 3; ++round) {
    CandidateListClear(list_);
    EXPECT_EQ(list_->count, 0);
    EXPECT_EQ(CandidateListGet(list_, 0), nullptr);
    Fill(300, 1000 * round);
    EXPECT_EQ(mgr_.inUse(), used);
    EXPECT_EQ(pool_->chain, newestBlock);
    for (int32_t i = 0; i < 300; i += 13) ASSERT_EQ(CandidateListAt<Record>(list_, i)->id, 1000 * round + i);
  }
  CandidateListClear(nullptr);
}

TEST_F(CandidateListTest, AFailedAppendLeavesTheListAsItWas) {
  // The armed failure waits for the first append that needs a new block.
  NuMemTestFailNth(mgr_.get(), 1);
  // n counts the successful appends and ends as the index of the refused one. The limit of 10000
  // keeps the loop finite if the failure never strikes.
  int32_t n = 0;
  for (;; ++n) {
    const Record r{n, {}};
    if (CandidateListAppend(list_, &r, mgr_.get()) == nullptr) break;
    ASSERT_LT(n, 10000);
  }
  EXPECT_GT(n, 0);
  EXPECT_EQ(list_->count, n);
  EXPECT_EQ(CandidateListAt<Record>(list_, -1)->id, n - 1);
  // The failure strikes once, so the next append works. Its id of -1 differs from every id stored
  // before it, and the loop below checks that those are intact.
  const Record r{-1, {}};
  EXPECT_NE(CandidateListAppend(list_, &r, mgr_.get()), nullptr);
  EXPECT_EQ(list_->count, n + 1);
  for (int32_t i = 0; i < n; ++i) ASSERT_EQ(CandidateListAt<Record>(list_, i)->id, i);
  EXPECT_EQ(CandidateListAt<Record>(list_, -1)->id, -1);
}

TEST(CandidateListCreate, RefusesBadArguments) {
  testsupport::BlockManager mgr;
  BlockPool* pool = BlockPoolCreate(0, mgr.get());
  EXPECT_EQ(CandidateListCreate(64, 24, nullptr, mgr.get()), nullptr);
  // A header of 63 bytes is refused where 64 is accepted below, with the other arguments the same.
  EXPECT_EQ(CandidateListCreate(63, 24, pool, mgr.get()), nullptr);
  EXPECT_EQ(CandidateListCreate(64, 0, pool, mgr.get()), nullptr);
  EXPECT_EQ(CandidateListCreate(64, 8064, pool, mgr.get()), nullptr);  // no page of a block holds one
  CandidateList* list = CandidateListCreate(64, 24, pool, mgr.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->recordsPerPage, 42);
  EXPECT_EQ(list->first, 0);
  EXPECT_EQ(list->end, 0);
  // Arms a failure for the next allocation, which makes creating the second pool return null. The
  // final inUse check then also covers that failed creation.
  NuMemTestFailNth(mgr.get(), 1);
  BlockPool* other = BlockPoolCreate(0, mgr.get());
  EXPECT_EQ(other, nullptr);
  BlockPoolRelease(&pool, mgr.get());
  // The first release has set `pool` to null, so this one covers a pointer to a null pool, and the
  // next a null pointer.
  BlockPoolRelease(&pool, mgr.get());
  BlockPoolRelease(nullptr, mgr.get());
  EXPECT_EQ(mgr.inUse(), 0u);
}

TEST(BlockPool, PiecesAreCutFromBlocksOfTheRoundedSize) {
  testsupport::BlockManager mgr;
  BlockPool* pool = BlockPoolCreate(1001, mgr.get());
  ASSERT_NE(pool, nullptr);
  // 1001 is rounded up to the next multiple of 8, 126 * 8 = 1008.
  EXPECT_EQ(pool->blockSize, 1008);
  EXPECT_EQ(BlockPoolTake(pool, 1001, mgr.get()), nullptr);  // more than a block less its links
  // A request of 13 bytes takes 16, which puts the next piece 16 bytes further on. After the piece
  // of 8 the block has given out 24 bytes, too many for 1000 more.
  auto* a = static_cast<uint8_t*>(BlockPoolTake(pool, 13, mgr.get()));
  auto* b = static_cast<uint8_t*>(BlockPoolTake(pool, 8, mgr.get()));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(b - a, 16);
  EXPECT_NE(BlockPoolTake(pool, 1000, mgr.get()), nullptr);  // a second block
  EXPECT_NE(pool->chain, nullptr);
  BlockPoolRelease(&pool, mgr.get());
  EXPECT_EQ(mgr.inUse(), 0u);
  // A negative size falls back to the default, as a size to be rounded would not.
  pool = BlockPoolCreate(-3, mgr.get());
  EXPECT_EQ(pool->blockSize, kBlockPoolDefaultBlockSize);
  BlockPoolRelease(&pool, mgr.get());
}

}  // namespace
