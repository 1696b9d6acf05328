// The NEON row kernels of the resize against their scalar twins, byte for
// byte, over widths that cross every vector step and tail. Source rows end at
// a guard page, so that a kernel reading past a row faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "qvx/area_cell_rows.h"
#include "qvx/bilinear_tap_rows.h"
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

std::vector<uint8_t> quarterMeansOf(const std::vector<uint8_t>& top, const std::vector<uint8_t>& bottom, int32_t count,
                                    int cn, bool neon) {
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

// Left taps of `count` destination pixels ascending over a source of `cols`
// pixels of cn channels, from the first pixel to the last possible one.
std::vector<int32_t> ascendingTaps(int32_t count, int32_t cols, int cn, std::mt19937& rng) {
  std::uniform_int_distribution<int32_t> tap(0, std::max(0, cols - 2));
  std::vector<int32_t> pixels(static_cast<size_t>(count));
  for (int32_t& p : pixels) p = tap(rng);
  std::sort(pixels.begin(), pixels.end());
  if (count > 0) {
    pixels.front() = 0;
    pixels.back() = std::max(0, cols - 2);
  }
  for (int32_t& p : pixels) p *= cn;
  return pixels;
}

TEST(QvxBilinearTapRows, NeonEqualsScalarForEveryWidthAndChannelCount) {
  std::mt19937 rng(7);
  uint32_t seed = 100;
  for (int cn = 1; cn <= 5; ++cn) {
    for (int32_t cols : {2, 3, 5, 9, 17, 40}) {
      const GuardedRow row(RandomBytes(static_cast<size_t>(cols) * cn, seed++));
      for (int32_t count = 1; count <= 42; ++count) {
        const std::vector<int32_t> pixels = ascendingTaps(count, cols, cn, rng);
        std::vector<int16_t> expected(static_cast<size_t>(count) * cn), actual(expected.size());
        qvx::gatherTapsScalar(row.data(), pixels.data(), cn, cn, expected.data(), count);
        qvx::gatherTaps(row.data(), pixels.data(), cn, cn, actual.data(), count, cols * cn);
        ASSERT_EQ(actual, expected) << "cn " << cn << ", " << cols << " columns, " << count << " pixels";
      }
    }
  }
}

TEST(QvxBilinearTapRows, OneColumnTakesBothTapsFromIt) {
  const GuardedRow row(RandomBytes(3, 5));
  const std::vector<int32_t> pixels(11, 0);
  std::vector<int16_t> taps(33);
  qvx::gatherTaps(row.data(), pixels.data(), 0, 3, taps.data(), 11, 3);
  for (size_t j = 0; j < taps.size(); ++j) {
    const uint8_t v = row.data()[j % 3];
    EXPECT_EQ(taps[j], static_cast<int16_t>(v | (v << 8))) << j;
  }
}

TEST(QvxBilinearTapRows, PairsOfRowsEqualTwoSingleRows) {
  std::mt19937 rng(8);
  uint32_t seed = 300;
  for (int32_t cols : {2, 7, 40}) {
    const GuardedRow a(RandomBytes(static_cast<size_t>(cols), seed++)),
        b(RandomBytes(static_cast<size_t>(cols), seed++));
    for (int32_t count = 1; count <= 42; ++count) {
      const std::vector<int32_t> pixels = ascendingTaps(count, cols, 1, rng);
      std::vector<int16_t> expected0(static_cast<size_t>(count)), expected1(expected0.size());
      std::vector<int16_t> actual0(expected0.size()), actual1(expected0.size());
      qvx::gatherTapPairsScalar(a.data(), b.data(), pixels.data(), expected0.data(), expected1.data(), count);
      qvx::gatherTapPairs(a.data(), b.data(), pixels.data(), actual0.data(), actual1.data(), count);
      ASSERT_EQ(actual0, expected0) << cols << " columns, " << count << " pixels";
      ASSERT_EQ(actual1, expected1) << cols << " columns, " << count << " pixels";
    }
  }
}

// Cells of 1 to `size` taps on ascending pixels of a row of `cols` pixels,
// padded as the area resize pads them.
struct Cells {
  int32_t size;
  std::vector<int32_t> index;
  std::vector<float> weight;
  std::vector<int32_t> count;
  qvx::ColumnCells view() const { return {size, index.data(), weight.data(), count.data()}; }
};

Cells randomCells(int32_t cells, int32_t size, int32_t cols, int cn, std::mt19937& rng) {
  std::uniform_int_distribution<int32_t> taps(1, size), pixel(0, cols - 1);
  std::uniform_real_distribution<float> weight(0.001f, 1.0f);
  Cells c{size, {}, {}, {}};
  for (int32_t d = 0; d < cells; ++d) {
    std::vector<int32_t> pixels(static_cast<size_t>(taps(rng)));
    for (int32_t& p : pixels) p = pixel(rng);
    std::sort(pixels.begin(), pixels.end());
    if (d == cells - 1) pixels.back() = cols - 1;
    c.count.push_back(static_cast<int32_t>(pixels.size()));
    for (int32_t k = 0; k < size; ++k) {
      const bool tap = k < static_cast<int32_t>(pixels.size());
      c.index.push_back((tap ? pixels[k] : pixels.back()) * cn);
      c.weight.push_back(tap ? weight(rng) : 0.0f);
    }
  }
  return c;
}

// The vector sums over the float copy of a 16-bit signed row (guarded: one
// value beyond the row, one beyond the cells) against the scalar sums of the
// integers themselves, bit for bit.
TEST(QvxAreaCellRows, NeonEqualsScalarForThreeAndFourChannels) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int32_t> value(-32768, 32767);
  for (int cn : {3, 4}) {
    for (int32_t cols : {1, 2, 7, 40}) {
      for (int32_t size : {1, 2, 3, 6}) {
        const int32_t length = cols * cn, dw = 1 + cols / 2;
        std::vector<int16_t> row(static_cast<size_t>(length));
        for (int16_t& v : row) v = static_cast<int16_t>(value(rng));
        GuardedBuffer values((static_cast<size_t>(length) + 1) * sizeof(float));
        float* floats = values.as<float>();
        for (int32_t i = 0; i < length; ++i) floats[i] = row[static_cast<size_t>(i)];
        floats[length] = 0;
        const Cells cells = randomCells(dw, size, cols, cn, rng);
        std::vector<float> expected(static_cast<size_t>(dw) * cn);
        if (cn == 3) {
          qvx::cellSumsScalar<int16_t, float, 3>(row.data(), cells.view(), 0, dw, expected.data());
        } else {
          qvx::cellSumsScalar<int16_t, float, 4>(row.data(), cells.view(), 0, dw, expected.data());
        }
        GuardedBuffer out((expected.size() + 1) * sizeof(float));
        qvx::cellSumsOfWholeNumbersNeon(floats, cells.view(), cn, dw, out.as<float>());
        ASSERT_EQ(std::memcmp(out.data(), expected.data(), expected.size() * sizeof(float)), 0)
            << "cn " << cn << ", " << cols << " columns, cells of up to " << size;
      }
    }
  }
}

}  // namespace
