// The NEON row kernels of the resize against their scalar twins, byte for
// byte, over widths that cross every vector step and tail. Source rows end at
// a guard page, so that a kernel reading past a row faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qvx/quarter_mean_rows.h"
#include "support/guarded_buffer.h"
#include "support/random_bytes.h"

namespace {

// A guarded copy of `bytes`.
class GuardedRow {
 public:
  explicit GuardedRow(const std::vector<uint8_t>& bytes) : buffer_(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), buffer_.data());
  }
  const uint8_t* data() const { return buffer_.data(); }

 private:
  GuardedBuffer buffer_;
};

std::vector<uint8_t> quarterMeansOf(const std::vector<uint8_t>& top, const std::vector<uint8_t>& bottom,
                                    int32_t count, int cn, bool neon) {
  const GuardedRow a(top), b(bottom);
  GuardedBuffer out(static_cast<size_t>(count) * cn);
  if (neon) {
    qvx::quarterMeanRow(a.data(), b.data(), out.data(), count, cn);
  } else {
    qvx::quarterMeanRowScalar(a.data(), b.data(), out.data(), count, cn);
  }
  return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

TEST(QvxQuarterMeanRows, NeonEqualsScalarForEveryWidthAndChannelCount) {
  uint32_t seed = 1;
  for (int cn : {1, 3, 4}) {
    for (int32_t count = 0; count <= 70; ++count) {
      const size_t bytes = 2 * static_cast<size_t>(count) * cn;
      const std::vector<uint8_t> top = RandomBytes(bytes, seed++), bottom = RandomBytes(bytes, seed++);
      ASSERT_EQ(quarterMeansOf(top, bottom, count, cn, true), quarterMeansOf(top, bottom, count, cn, false))
          << "cn " << cn << ", " << count << " pixels";
    }
  }
}

// Every pair of values in the top row of a block, against bottom pairs at
// the edges of the rounding (the kernels of several channels round on bytes).
TEST(QvxQuarterMeanRows, EveryTopPairRoundsAsTheSumDoes) {
  const uint8_t edges[] = {0, 1, 2, 3, 127, 128, 253, 254, 255};
  for (int cn : {1, 3, 4}) {
    const int32_t count = 65536 / cn + 1;  // each (p, q) at least once in every channel position
    std::vector<uint8_t> top(2 * static_cast<size_t>(count) * cn), bottom(top.size());
    for (int32_t block = 0; block < count * cn; ++block) {
      const int32_t s = 2 * (block / cn) * cn + block % cn;
      top[s] = static_cast<uint8_t>(block & 0xFF);
      top[s + cn] = static_cast<uint8_t>((block >> 8) & 0xFF);
    }
    for (uint8_t left : edges) {
      for (uint8_t right : edges) {
        for (int32_t block = 0; block < count * cn; ++block) {
          const int32_t s = 2 * (block / cn) * cn + block % cn;
          bottom[s] = left;
          bottom[s + cn] = right;
        }
        ASSERT_EQ(quarterMeansOf(top, bottom, count, cn, true), quarterMeansOf(top, bottom, count, cn, false))
            << "cn " << cn << ", bottom " << int(left) << " " << int(right);
      }
    }
  }
}

}  // namespace
