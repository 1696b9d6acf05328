/*
 * Checks the generator's first outputs from a private state, then compares RandomBelow with a
 * mirror, which must be synced before it can predict the shared sequence.
 */
#include "refine/grain/random_below.h"

#include <gtest/gtest.h>

#include "random_below_mirror.h"

namespace {

TEST(RandomBelow, SequenceStartsFromTheFixedState) {
  MultiplyWithCarryState s = kRandomBelowStart;
  const uint32_t first[] = {0x8515AC43u, 0x42ADC972u, 0x53CCE727u, 0x6EA6FA3Du, 0xE3919D28u, 0x0B9BC3E1u};
  for (uint32_t x : first) EXPECT_EQ(MultiplyWithCarryNext(s), x);
}

TEST(RandomBelow, ContinuesTheProcessWideSequenceModuloN) {
  RandomBelowMirror mirror;
  ASSERT_TRUE(mirror.sync());
  for (uint32_t n : {100u, 1u, 7u, 100u, 0x80000000u, 3u}) EXPECT_EQ(RandomBelow(n), mirror.next(n)) << n;
}

TEST(RandomBelow, ZeroBoundReturnsZeroAndStillAdvances) {
  RandomBelowMirror mirror;
  ASSERT_TRUE(mirror.sync());
  EXPECT_EQ(RandomBelow(0), 0u);
  // The mirror steps once as well, because the call with bound 0 used up a value.
  mirror.next(1);
  EXPECT_EQ(RandomBelow(1000), mirror.next(1000));
}

}  // namespace
