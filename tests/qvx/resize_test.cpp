/*
 * Holds resize to its arithmetic by comparing it with slow reference versions that work out each
 * destination element straight from the source pixels. There is one reference for the bilinear
 * rule, one for weighted area means and one for means of whole blocks, and a test has to pick the
 * one that matches the path resize takes for its sizes. Results are compared exactly, except for
 * the weighted float means, which get a small tolerance. Short hand-worked rows pin down rounding
 * and sample positions, while random images, seeded by number so that they can be repeated, cover
 * sizes, depths and channels. The last tests deal with argument checks, resizing in place and the
 * split of rows among threads.
 */
#include "qvx/resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "qvx/resize_paths.h"
#include "qvx/row_stripes.h"
#include "support/qvx_failure.h"
#include "support/qvx_images.h"

namespace {

using qvx::ErrorCode;
using qvx::Mat;
using qvx::Size;
using qvxtest::matEqual;
using qvxtest::matNear;
using qvxtest::matOf;
using qvxtest::randomImage;
using qvxtest::valueAt;
using qvxtest::valuesOf;

// Starts from an empty destination, so resize has to create it with the right size and type.
Mat resized(const Mat& src, Size size, int interpolation) {
  Mat dst;
  qvx::resize(src, dst, size, interpolation);
  return dst;
}

// Lets an expected row be written inside an EXPECT macro: the preprocessor would split a bare
// braced list at its commas, but the call's parentheses hold it together.
std::vector<double> rowValues(std::initializer_list<double> v) { return v; }

// The bilinear rule written out per destination element: positions
// start + d * inv (start = 0.5 * inv - 0.5) clamped into the source,
// the left tap at most size - 2, 11-bit weights for 8U and double for 32F.
Mat referenceLinear(const Mat& src, Size size) {
  Mat dst(size.height, size.width, src.type());
  // Source pixels per destination pixel, so a value above 1 means shrinking on that axis.
  const double invX = static_cast<double>(src.cols) / size.width;
  const double invY = static_cast<double>(src.rows) / size.height;
  const int cn = src.channels();
  // Splits a position into a left tap and the weight of its right neighbour. With n = 2, position
  // 1.25 is clamped to 1, the tap is held at 0 and the weight becomes 1, so the last pixel is
  // reached through the right tap and never read past. A single pixel gets tap 0 and weight 0.
  const auto tap = [](double f, int n, int* i, double* a) {
    const double c = std::min(std::max(f, 0.0), n - 1.0);
    *i = n == 1 ? 0 : std::min(static_cast<int>(c), n - 2);
    *a = n == 1 ? 0 : c - *i;
  };
  for (int dy = 0; dy < size.height; ++dy) {
    int sy;
    double beta;
    tap((0.5 * invY - 0.5) + dy * invY, src.rows, &sy, &beta);
    // A source of one row has no lower neighbour, so both taps read the same row.
    const int sy1 = src.rows == 1 ? sy : sy + 1;
    for (int dx = 0; dx < size.width; ++dx) {
      int sx;
      double alpha;
      tap((0.5 * invX - 0.5) + dx * invX, src.cols, &sx, &alpha);
      const int sx1 = src.cols == 1 ? sx : sx + 1;
      for (int c = 0; c < cn; ++c) {
        const double p00 = valueAt(src, sy, sx, c), p01 = valueAt(src, sy, sx1, c);
        const double p10 = valueAt(src, sy1, sx, c), p11 = valueAt(src, sy1, sx1, c);
        double v;
        // Bytes go through whole-number weights out of 2048, first along the row, then between the
        // rows. The shift rounds down even for falling values: from 255 to 0 at weight 512,
        // -130560 >> 11 is -64, which gives 191 and not 192.
        if (src.depth() == QVX_8U) {
          const int a = static_cast<int>(std::lround(alpha * 2048));
          const int b = static_cast<int>(std::lround(beta * 2048));
          const int t0 = static_cast<int>(p00) + ((static_cast<int>(p01 - p00) * a) >> 11);
          const int t1 = static_cast<int>(p10) + ((static_cast<int>(p11 - p10) * a) >> 11);
          v = t0 + (((t1 - t0) * b) >> 11);
        } else {
          // The difference is narrowed to float before it is weighted in double. Keeping this
          // order matters, as the results are compared exactly.
          const double t0 = p00 + alpha * static_cast<float>(p01 - p00);
          const double t1 = p10 + alpha * static_cast<float>(p11 - p10);
          v = static_cast<float>(t0 + (t1 - t0) * beta);
        }
        qvxtest::setValue(dst, dy, dx, c, v);
      }
    }
  }
  return dst;
}

// Area weights of one axis written out: each destination cell's overlap with
// every source pixel, slivers below 0.001 dropped, divided by the cell width
// inside the source.
std::vector<std::vector<std::pair<int, float>>> referenceAreaWeights(int srcSize, int dstSize) {
  // For 5 pixels to 2 the scale is 2.5. Cell 0 spans 0 to 2.5 and overlaps pixels 0, 1 and 2 by 1,
  // 1 and 0.5, which gives the weights 0.4, 0.4 and 0.2.
  const double scale = static_cast<double>(srcSize) / dstSize;
  std::vector<std::vector<std::pair<int, float>>> cells(static_cast<size_t>(dstSize));
  for (int d = 0; d < dstSize; ++d) {
    const double from = d * scale, to = from + scale;
    // A cell that would run past the source is divided by the part inside it, so its weights still
    // add up to about 1.
    const double width = std::min(scale, srcSize - from);
    for (int s = 0; s < srcSize; ++s) {
      const double overlap = std::min<double>(to, s + 1) - std::max<double>(from, s);
      // The other weights are not scaled up to make good for a dropped sliver.
      if (overlap > 0.001) cells[static_cast<size_t>(d)].push_back({s, static_cast<float>(overlap / width)});
    }
  }
  return cells;
}

// The general area mean in single precision, sums in the table's order.
Mat referenceArea(const Mat& src, Size size) {
  Mat dst(size.height, size.width, src.type());
  const auto columns = referenceAreaWeights(src.cols, size.width);
  const auto rows = referenceAreaWeights(src.rows, size.height);
  for (int dy = 0; dy < size.height; ++dy) {
    for (int dx = 0; dx < size.width; ++dx) {
      for (int c = 0; c < src.channels(); ++c) {
        // Float addition depends on its order, so each source row is summed first and the row sums
        // are then combined from top to bottom. Summing in double or in another order could change
        // the last bit.
        float sum = 0;
        bool first = true;
        for (const auto& [sy, beta] : rows[static_cast<size_t>(dy)]) {
          float h = 0;
          for (const auto& [sx, alpha] : columns[static_cast<size_t>(dx)]) {
            h += alpha * static_cast<float>(valueAt(src, sy, sx, c));
          }
          sum = first ? beta * h : sum + beta * h;
          first = false;
        }
        // Bytes are rounded with halves away from zero and then clamped. Floats keep the sum as it
        // is.
        const double v =
            src.depth() == QVX_8U ? std::min(255.0, std::max(0.0, std::round(static_cast<double>(sum)))) : sum;
        qvxtest::setValue(dst, dy, dx, c, v);
      }
    }
  }
  return dst;
}

// The mean of every isx x isy block, counting only the pixels inside the
// source; 2 x 2 blocks of 1, 3 or 4 channels round (sum + 2) >> 2.
Mat referenceBlocks(const Mat& src, Size size, int isx, int isy) {
  Mat dst(size.height, size.width, src.type());
  const int cn = src.channels();
  for (int dy = 0; dy < size.height; ++dy) {
    for (int dx = 0; dx < size.width; ++dx) {
      for (int c = 0; c < cn; ++c) {
        // Holds the block's sum exactly whatever its size. The cast below drops fractions, so this
        // reference suits integer depths only.
        int64_t sum = 0;
        int count = 0;
        for (int y = dy * isy; y < std::min(src.rows, (dy + 1) * isy); ++y) {
          for (int x = dx * isx; x < std::min(src.cols, (dx + 1) * isx); ++x, ++count) {
            sum += static_cast<int64_t>(valueAt(src, y, x, c));
          }
        }
        double v;
        // A block cut by the edge is divided by the pixels it really has: a 2 x 2 block with one
        // column left divides by 2.
        if (count < isx * isy) {
          v = std::round(static_cast<float>(sum) / static_cast<float>(count));
        } else if (isx == 2 && isy == 2 && cn != 2 && cn <= 4) {
          // Halves go up, also below zero: a sum of -6 gives -4 >> 2 = -1, where std::round of
          // -1.5 would give -2.
          v = static_cast<double>((sum + 2) >> 2);
        } else {
          // Multiplies by the reciprocal in float and does not divide, because the two can differ
          // in the last bit and so in the rounding.
          v = std::round(static_cast<float>(sum) * (1.0f / static_cast<float>(isx * isy)));
        }
        qvxtest::setValue(dst, dy, dx, c, v);
      }
    }
  }
  return dst;
}

TEST(QvxResizeLinear, EnlargesTheTwoValueRowAsFixedPointAndAsFloat) {
  // The four positions are -0.25, 0.25, 0.75 and 1.25, clamped to 0 and 1 at the ends. Bytes cut
  // 63.75 and 191.25 down to 63 and 191, floats keep them. The area code is included because
  // enlarging with it follows the bilinear rule.
  for (int interpolation : {qvx::INTER_LINEAR, qvx::INTER_AREA}) {
    EXPECT_EQ(valuesOf(resized(matOf(1, 2, QVX_8UC1, {0, 255}), Size(4, 1), interpolation)),
              rowValues({0, 63, 191, 255}));
    EXPECT_EQ(valuesOf(resized(matOf(1, 2, QVX_32FC1, {0, 255}), Size(4, 1), interpolation)),
              rowValues({0, 63.75, 191.25, 255}));
  }
}

TEST(QvxResizeLinear, ShrinksAlongOneAxisWithHalfWeights) {
  // The scale is 2, so the samples lie at 0.5 and 2.5, midway between 10 and 20 and between 30 and
  // 40.
  EXPECT_EQ(valuesOf(resized(matOf(1, 4, QVX_8UC1, {10, 20, 30, 40}), Size(2, 1), qvx::INTER_LINEAR)),
            rowValues({15, 35}));
}

TEST(QvxResizeLinear, AgreesWithTheRuleWrittenOutOverSizesAndChannels) {
  struct Case {
    int rows, cols, dstRows, dstCols;
  };
  // Single rows and columns, enlarging, shrinking and one of each. No case halves both sides,
  // since that would take the block mean and not the rule written out above.
  const Case cases[] = {{1, 1, 3, 5},  {1, 7, 1, 3},  {7, 1, 3, 1},    {1, 2, 4, 9},    {5, 5, 9, 7},
                        {13, 9, 4, 5}, {6, 10, 4, 3}, {17, 23, 40, 9}, {31, 3, 11, 12}, {8, 8, 7, 8}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    for (int depth : {QVX_8U, QVX_32F}) {
      for (int cn = 1; cn <= 4; ++cn) {
        const Mat src = randomImage(c.rows, c.cols, qvx::makeType(depth, cn), seed++);
        // Size takes the width first, while the cases list rows first.
        const Size size(c.dstCols, c.dstRows);
        EXPECT_TRUE(matEqual(resized(src, size, qvx::INTER_LINEAR), referenceLinear(src, size)))
            << c.rows << "x" << c.cols << " -> " << c.dstRows << "x" << c.dstCols << " depth " << depth << " cn " << cn;
      }
    }
  }
}

TEST(QvxResizeLinear, OneColumnOrOneRowIsRepeated) {
  const Mat column = matOf(3, 1, QVX_8UC1, {7, 100, 250});
  // The height stays at 3, so only the missing right neighbour of the single column is put to the
  // test.
  const Mat wide = resized(column, Size(5, 3), qvx::INTER_LINEAR);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(valueAt(wide, y, x, 0), valueAt(column, y, 0, 0));
  }
  const Mat row = matOf(1, 3, QVX_32FC1, {1.5, -2, 9});
  const Mat tall = resized(row, Size(3, 4), qvx::INTER_LINEAR);
  // Exact equality holds because both taps read the same row, so the vertical difference is zero
  // at every weight.
  for (int y = 0; y < 4; ++y) EXPECT_EQ(valuesOf(Mat(tall, qvx::Rect(0, y, 3, 1))), rowValues({1.5, -2, 9}));
}

TEST(QvxResizeLinear, RowsWiderThanSixteenBitOffsetsAreServed) {
  // 3000 three-channel floats: the last taps lie 36000 bytes into the row.
  const Mat src = randomImage(2, 3000, QVX_32FC3, 5, -100, 100);
  EXPECT_TRUE(matEqual(resized(src, Size(2001, 3), qvx::INTER_LINEAR), referenceLinear(src, Size(2001, 3))));
  // Three-byte pixels need 12000 columns to reach the same 36000 bytes, which is more than a
  // signed 16-bit offset can hold (32767).
  const Mat bytes = randomImage(2, 12000, QVX_8UC3, 6);
  EXPECT_TRUE(matEqual(resized(bytes, Size(7001, 1), qvx::INTER_LINEAR), referenceLinear(bytes, Size(7001, 1))));
}

TEST(QvxResizeLinear, FloatResultsAreClampedToTheFiniteRange) {
  const float big = 3.4e38f;
  const Mat src = matOf(1, 2, QVX_32FC1, {big, big});
  // Two equal values near the float limit have a difference of zero, so they must come through
  // unchanged and not overflow on the way.
  for (double v : valuesOf(resized(src, Size(3, 1), qvx::INTER_LINEAR))) EXPECT_EQ(v, big);
  const Mat dst = resized(matOf(1, 2, QVX_32FC1, {-INFINITY, INFINITY}), Size(1, 1), qvx::INTER_LINEAR);
  // The expected value is the largest finite float: the clamp has to turn the NaN into a finite
  // number as well.
  EXPECT_EQ(valueAt(dst, 0, 0, 0), 3.4028234663852886e38);  // the difference of infinities is NaN
}

TEST(QvxResizeLinear, OtherDepthsFailUnlessTheyHalve) {
  for (int type : {QVX_16UC1, QVX_8SC1, QVX_32SC1, QVX_64FC1}) {
    const Mat src = randomImage(6, 8, type, 3);
    Mat dst;
    // 8 columns to 3 is no whole factor, so the bilinear path is taken, and it has no function for
    // these depths.
    EXPECT_TRUE(qvxAsserts([&] { qvx::resize(src, dst, Size(3, 6), qvx::INTER_LINEAR); }, 184, "func != 0"));
    EXPECT_EQ(dst.size(), Size(3, 6)) << "created before the check";
  }
  // 64 x 48 to 32 x 24 is the 2 x 2 block mean, open to 16U, 16S and 64F.
  for (int type : {QVX_16UC1, QVX_16SC1, QVX_64FC1, QVX_8UC1, QVX_32FC1}) {
    const Mat src = randomImage(48, 64, type, 4, 0, 200);
    const Mat halved = resized(src, Size(32, 24), qvx::INTER_LINEAR);
    // A tolerance of 0 asks for identical results, so both codes must end in the same block mean
    // when both sides halve.
    EXPECT_TRUE(matNear(halved, resized(src, Size(32, 24), qvx::INTER_AREA), 0)) << type;
  }
}

TEST(QvxResizeNearest, PicksTheCentreAlignedSourcePixel) {
  // A destination pixel reads the source at floor((x + 0.5) * scale). For 4 to 2 that is floor(1)
  // and floor(3), hence the second and fourth values. For 3 to 2 it is floor(0.75) and
  // floor(2.25), hence the first and third.
  EXPECT_EQ(valuesOf(resized(matOf(1, 4, QVX_8UC1, {1, 2, 3, 4}), Size(2, 1), qvx::INTER_NEAREST)), rowValues({2, 4}));
  EXPECT_EQ(valuesOf(resized(matOf(1, 2, QVX_8UC1, {1, 2}), Size(4, 1), qvx::INTER_NEAREST)), rowValues({1, 1, 2, 2}));
  EXPECT_EQ(valuesOf(resized(matOf(1, 3, QVX_8UC1, {1, 2, 3}), Size(2, 1), qvx::INTER_NEAREST)), rowValues({1, 3}));
}

TEST(QvxResizeNearest, CopiesWholePixelsOfEverySize) {
  // The types differ in channel count and element width, so that pixels of many byte sizes have to
  // be copied whole.
  for (int type : {QVX_8UC1, QVX_8UC3, QVX_MAKETYPE(QVX_8U, 5), QVX_16UC3, QVX_32FC3, QVX_64FC1,
                   QVX_MAKETYPE(QVX_DEPTH7, 2), QVX_MAKETYPE(QVX_64F, 3), QVX_8SC1}) {
    const Mat src = randomImage(5, 7, type, 9, 0, 100);
    const Mat dst = resized(src, Size(11, 3), qvx::INTER_NEAREST);
    for (int y = 0; y < 3; ++y) {
      // For 5 rows to 3 this picks rows 0, 2 and 4. The minimum keeps the index on the last row.
      const int sy = std::min(4, static_cast<int>(std::floor((y + 0.5) * 5 / 3)));
      for (int x = 0; x < 11; ++x) {
        const int sx = std::min(6, static_cast<int>(std::floor((x + 0.5) * 7 / 11)));
        for (int c = 0; c < src.channels(); ++c) ASSERT_EQ(valueAt(dst, y, x, c), valueAt(src, sy, sx, c)) << type;
      }
    }
  }
}

TEST(QvxResizeArea, AveragesBlocksOfIntegerFactors) {
  const Mat src = matOf(4, 4, QVX_8UC1, {1, 2, 10, 10, 1, 2, 10, 11, 0, 0, 255, 255, 0, 1, 255, 254});
  // The block sums are 6, 41, 1 and 1019. Adding 2 and shifting right by 2 gives 2, 10, 0 and 255.
  EXPECT_EQ(valuesOf(resized(src, Size(2, 2), qvx::INTER_AREA)), rowValues({2, 10, 0, 255}));
  // 3 x 3 blocks: sum * 0.11111111 in single precision, rounded half away.
  Mat six = randomImage(6, 6, QVX_8UC1, 12);
  EXPECT_TRUE(matEqual(resized(six, Size(2, 2), qvx::INTER_AREA), referenceBlocks(six, Size(2, 2), 3, 3)));
}

TEST(QvxResizeArea, TwoByTwoSignedBlocksRoundDownOnlyWithOneThreeOrFourChannels) {
  // The sum is -6, and (-6 + 2) >> 2 is -1.
  EXPECT_EQ(valuesOf(resized(matOf(2, 2, QVX_16SC1, {-1, -2, -1, -2}), Size(1, 1), qvx::INTER_AREA)), rowValues({-1}));
  // The channels are interleaved, so the first holds the same four values as above. With two
  // channels the mean of -1.5 is rounded away from zero to -2, and the constant second channel
  // shows that the channels stay apart.
  const Mat two = matOf(2, 2, qvx::makeType(QVX_16S, 2), {-1, 5, -2, 5, -1, 5, -2, 5});
  EXPECT_EQ(valuesOf(resized(two, Size(1, 1), qvx::INTER_AREA)), rowValues({-2, 5}));
}

TEST(QvxResizeArea, DoubleBlocksUseTheSinglePrecisionReciprocal) {
  const Mat ones = matOf(3, 3, QVX_64FC1, {1, 1, 1, 1, 1, 1, 1, 1, 1});
  // One ninth rounded to float is slightly too large, and nine times that is not exactly 1. A
  // reciprocal in double would give 1 here.
  EXPECT_EQ(valuesOf(resized(ones, Size(1, 1), qvx::INTER_AREA)), rowValues({1.0000000074505806}));
}

TEST(QvxResizeArea, WeighsPartlyCoveredPixels) {
  // The first cell is 0.4 * 10 + 0.4 * 20 + 0.2 * 30 = 18, the second 0.2 * 30 + 0.4 * 40 + 0.4 *
  // 50 = 42.
  EXPECT_EQ(valuesOf(resized(matOf(1, 5, QVX_8UC1, {10, 20, 30, 40, 50}), Size(2, 1), qvx::INTER_AREA)),
            rowValues({18, 42}));
  // Room for every source pixel once and for two partly covered pixels in each destination cell.
  // Only 6 entries are filled here.
  qvx::AreaWeight table[5 + 2 * 2];
  ASSERT_EQ(qvx::buildAreaWeights(5, 2, 1, table, 0, 2.5), 6);
  // Pixel 2 is listed twice because the border between the cells, at 2.5, runs through it.
  const int src[6] = {0, 1, 2, 2, 3, 4};
  const int dst[6] = {0, 0, 0, 1, 1, 1};
  const float weight[6] = {0.4f, 0.4f, 0.2f, 0.2f, 0.4f, 0.4f};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(table[k].srcIndex, src[k]);
    EXPECT_EQ(table[k].dstIndex, dst[k]);
    EXPECT_FLOAT_EQ(table[k].weight, weight[k]);
  }
}

TEST(QvxResizeArea, AgreesWithTheRulesWrittenOutOverSizesAndChannels) {
  struct Case {
    int rows, cols, dstRows, dstCols;
  };
  const Case cases[] = {{1, 7, 1, 3},   {7, 1, 2, 1}, {5, 5, 2, 3},  {13, 9, 4, 5},  {20, 30, 3, 7},
                        {17, 23, 9, 9}, {9, 9, 3, 3}, {12, 8, 3, 2}, {10, 12, 5, 6}, {33, 16, 11, 8}};
  uint32_t seed = 50;
  for (const Case& c : cases) {
    for (int cn = 1; cn <= 4; ++cn) {
      const Mat src = randomImage(c.rows, c.cols, qvx::makeType(QVX_8U, cn), seed++);
      const Size size(c.dstCols, c.dstRows);
      // Both sides need a whole factor for the block mean. 7 columns to 3 fails on one axis and so
      // takes the weighted reference, while 33 x 16 to 11 x 8 uses blocks 2 wide and 3 high.
      const bool blocks = c.cols % c.dstCols == 0 && c.rows % c.dstRows == 0;
      const Mat expected =
          blocks ? referenceBlocks(src, size, c.cols / c.dstCols, c.rows / c.dstRows) : referenceArea(src, size);
      EXPECT_TRUE(matEqual(resized(src, size, qvx::INTER_AREA), expected))
          << c.rows << "x" << c.cols << " -> " << c.dstRows << "x" << c.dstCols << " cn " << cn;
    }
  }
  const Mat floats = randomImage(13, 17, QVX_32FC3, 7, -1, 1);
  // Float results are not rounded to whole numbers, so a small difference between the sums is
  // allowed.
  EXPECT_TRUE(matNear(resized(floats, Size(5, 4), qvx::INTER_AREA), referenceArea(floats, Size(5, 4)), 1e-6));
}

TEST(QvxResizeArea, BlockMeansOfEveryIntegerDepthAndChannelCount) {
  struct Case {
    int type, rows, cols, dstRows, dstCols;
  };
  // The sums outgrow the element type: four 16-bit values reach 262140, and a 17 x 17 block of
  // bytes reaches 73695, more than 16 bits can hold.
  const Case cases[] = {{QVX_16UC1, 8, 12, 4, 6},
                        {QVX_16UC3, 8, 12, 4, 6},
                        {QVX_MAKETYPE(QVX_16S, 3), 6, 8, 3, 4},
                        {QVX_MAKETYPE(QVX_16S, 4), 9, 9, 3, 3},
                        {QVX_16UC3, 12, 12, 3, 3},
                        {QVX_8UC3, 34, 34, 2, 2},
                        {QVX_8UC1, 51, 17, 3, 1},
                        {QVX_8UC4, 20, 20, 10, 10},
                        {QVX_MAKETYPE(QVX_16U, 2), 8, 8, 4, 4}};
  uint32_t seed = 80;
  for (const Case& c : cases) {
    const bool signedDepth = qvx::typeDepth(c.type) == QVX_16S;
    // Uses the full range of each depth, so that extreme sums occur and signed blocks meet
    // negative rounding.
    const Mat src = randomImage(c.rows, c.cols, c.type, seed++, signedDepth ? -32768 : 0,
                                qvx::typeDepth(c.type) == QVX_8U ? 255
                                : signedDepth                    ? 32767
                                                                 : 65535);
    const Size size(c.dstCols, c.dstRows);
    EXPECT_TRUE(matEqual(resized(src, size, qvx::INTER_AREA),
                         referenceBlocks(src, size, c.cols / c.dstCols, c.rows / c.dstRows)))
        << "type " << c.type << " " << c.rows << "x" << c.cols;
  }
}

TEST(QvxResizeArea, WholeAndCutBlocksOverSizesDepthsAndChannels) {
  // Rows of whole blocks of up to four channels take vector loops; blocks cut
  // by the source's edge (the last column and row here) and wider pixels are
  // summed one by one.
  struct Blocks {
    int isx, isy;
  };
  const Blocks grids[] = {{2, 2}, {2, 3}, {3, 2}, {4, 4}, {5, 1}, {1, 3}, {8, 2}};
  uint32_t seed = 400;
  for (int depth : {QVX_8U, QVX_16U, QVX_16S}) {
    const double lo = depth == QVX_16S ? -32768 : 0, hi = depth == QVX_8U ? 255 : depth == QVX_16U ? 65535 : 32767;
    for (int cn = 1; cn <= 5; ++cn) {
      for (const Blocks& g : grids) {
        // For blocks more than one pixel wide these are a row of whole blocks, a last block with a
        // single column, and a last block that lacks one column.
        for (int cols : {g.isx * 9, g.isx * 9 + 1, g.isx * 17 - 1}) {
          const int rows = g.isy * 3 + 1;
          const Mat src = randomImage(rows, cols, qvx::makeType(depth, cn), seed++, lo, hi);
          // Rounds up, so that a cut block still gets a destination pixel.
          const Size size((cols + g.isx - 1) / g.isx, (rows + g.isy - 1) / g.isy);
          const double origin[2] = {0, 0};
          Mat dst;
          // The core is called with the block factors spelled out, because the rounded-up size
          // alone is not a whole divisor of the source.
          qvx::resizeCore(src, dst, origin, size, qvx::INTER_AREA, g.isx, g.isy);
          ASSERT_TRUE(matEqual(dst, referenceBlocks(src, size, g.isx, g.isy)))
              << "depth " << depth << " cn " << cn << " blocks " << g.isx << "x" << g.isy << ", " << cols << " columns";
        }
      }
    }
  }
}

TEST(QvxResizeArea, LargeSixteenBitBlocksSumInSinglePrecisionFourAtATime) {
  // 17 x 17 pixels near 65535 sum beyond 2^24, where the order of the float
  // additions shows: groups of four offsets (row by row) added as integers.
  const Mat src = randomImage(17, 34, QVX_16UC1, 90, 60000, 65535);
  const Mat dst = resized(src, Size(2, 1), qvx::INTER_AREA);
  for (int dx = 0; dx < 2; ++dx) {
    std::vector<int> values;
    for (int y = 0; y < 17; ++y) {
      // The values are collected row by row within one block, since the grouping below depends on
      // their order.
      for (int x = 0; x < 17; ++x) values.push_back(static_cast<int>(valueAt(src, y, dx * 17 + x, 0)));
    }
    float sum = 0;
    size_t k = 0;
    // 289 values make 72 groups and one value left over. Four 16-bit values add up to at most
    // 262140, which float holds exactly, so rounding happens only when a group joins the running
    // sum.
    for (; k + 4 <= values.size(); k += 4)
      sum += static_cast<float>(values[k] + values[k + 1] + values[k + 2] + values[k + 3]);
    for (; k < values.size(); ++k) sum += static_cast<float>(values[k]);
    // The clamp covers a product that float rounding has pushed above the largest 16-bit value.
    const double expected = std::min(65535.0, std::round(static_cast<double>(sum * (1.0f / 289))));
    EXPECT_EQ(valueAt(dst, 0, dx, 0), expected) << dx;
  }
}

TEST(QvxResizeArea, EnlargingAlongAnAxisIsBilinear) {
  const Mat src = randomImage(48, 64, QVX_8UC1, 21);
  // The width halves while the height doubles. One enlarged axis is enough to make the whole
  // resize bilinear.
  EXPECT_TRUE(matEqual(resized(src, Size(32, 96), qvx::INTER_AREA), resized(src, Size(32, 96), qvx::INTER_LINEAR)));
  const Mat small = randomImage(2, 2, QVX_8UC1, 22);
  EXPECT_TRUE(matEqual(resized(small, Size(4, 4), qvx::INTER_AREA), resized(small, Size(4, 4), qvx::INTER_LINEAR)));
}

TEST(QvxResizeArea, ChoosesBlocksOnlyForExactIntegerFactors) {
  // Five channels show the path: the block mean takes them, the weighted one not.
  const int five = QVX_MAKETYPE(QVX_8U, 5);
  const Mat src = randomImage(48, 64, five, 23);
  const Mat blocks = resized(src, Size(16, 12), qvx::INTER_AREA);
  EXPECT_TRUE(matEqual(blocks, referenceBlocks(src, Size(16, 12), 4, 4)));
  // The image is made twice from the same seed, so both sides of the comparison see the same
  // pixels.
  EXPECT_TRUE(matEqual(resized(randomImage(6, 6, five, 24), Size(3, 3), qvx::INTER_AREA),
                       referenceBlocks(randomImage(6, 6, five, 24), Size(3, 3), 2, 2)));
  Mat dst;
  // 48 rows to 16 is a whole factor but 64 columns to 21 is not, so the weighted path is taken and
  // refuses five channels.
  EXPECT_TRUE(qvxAsserts([&] { qvx::resize(src, dst, Size(21, 16), qvx::INTER_AREA); }, 644, "func != 0 && cn <= 4"));
  EXPECT_TRUE(qvxAsserts([&] { qvx::resize(randomImage(6, 6, five, 24), dst, Size(4, 4), qvx::INTER_AREA); }, 644,
                         "func != 0 && cn <= 4"));
}

TEST(QvxResizeArea, SignedBytesAndIntegersAreRefusedOnBothPaths) {
  for (int type : {QVX_8SC1, QVX_32SC1}) {
    const Mat src = randomImage(6, 6, type, 25, 0, 100);
    Mat dst;
    EXPECT_TRUE(qvxAsserts([&] { qvx::resize(src, dst, Size(3, 3), qvx::INTER_AREA); }, 413, "func != 0"));
    EXPECT_TRUE(qvxAsserts([&] { qvx::resize(src, dst, Size(4, 4), qvx::INTER_AREA); }, 644, "func != 0 && cn <= 4"));
    // Nearest only copies pixels, so it needs no arithmetic for the depth and accepts both types.
    EXPECT_NO_THROW(qvx::resize(src, dst, Size(4, 4), qvx::INTER_NEAREST));
  }
}

TEST(QvxResizeArea, HalvingAnOddSideByFactorAveragesTheCutBlocks) {
  // 0.5 of 101 columns gives 51: the last blocks hold one column (or row).
  for (int interpolation : {qvx::INTER_LINEAR, qvx::INTER_AREA}) {
    for (int cn : {1, 2, 3}) {
      const Mat src = randomImage(7, 101, qvx::makeType(QVX_8U, cn), 26 + cn);
      Mat dst;
      qvx::resize(src, dst, 0.5, 0.5, interpolation);
      // 101 * 0.5 = 50.5 becomes 51 and 7 * 0.5 = 3.5 becomes 4.
      ASSERT_EQ(dst.size(), Size(51, 4));
      EXPECT_TRUE(matEqual(dst, referenceBlocks(src, Size(51, 4), 2, 2))) << cn;
    }
  }
  const Mat floats = matOf(3, 3, QVX_32FC1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  Mat dst;
  qvx::resize(floats, dst, 0.5, 0.5, qvx::INTER_AREA);
  // Only the first block is whole: (1 + 2 + 4 + 5) / 4 = 3. The others average what is left: 3 and
  // 6, 7 and 8, and 9 alone.
  EXPECT_EQ(valuesOf(dst), rowValues({3, 4.5, 7.5, 9}));
}

TEST(QvxResize, ByFactorsSamplesWithTheFactorsNotTheRoundedSize) {
  Mat src(11, 11, QVX_8UC1);
  for (int y = 0; y < 11; ++y) {
    // Each pixel holds its own column number, so the result shows directly which columns were
    // read.
    for (int x = 0; x < 11; ++x) src.at<uint8_t>(y, x) = static_cast<uint8_t>(x);
  }
  Mat dst;
  qvx::resize(src, dst, 0.4, 0.4, qvx::INTER_NEAREST);
  ASSERT_EQ(dst.size(), Size(4, 4));
  // The samples lie at 1.25, 3.75, 6.25 and 8.75. With the rounded size, 11 / 4 = 2.75, the second
  // and fourth would read columns 4 and 9.
  EXPECT_EQ(valuesOf(Mat(dst, qvx::Rect(0, 0, 4, 1))), rowValues({1, 3, 6, 8}));  // inverse scale 2.5, not 2.75
}

TEST(QvxResize, SizesAndFactorsAreChecked) {
  const Mat src = randomImage(2, 2, QVX_8UC1, 30);
  Mat dst;
  // 2 * 0.2 = 0.4 rounds to an empty destination, although both factors are valid.
  EXPECT_TRUE(qvxAsserts([&] { qvx::resize(src, dst, 0.2, 0.2, qvx::INTER_LINEAR); }, 745, "dsize.area() > 0"));
  // NaN has to fail too, which a test for greater than zero ensures, as every comparison with NaN
  // is false.
  for (double f : {0.0, -1.0, std::nan("")}) {
    EXPECT_TRUE(qvxAsserts([&] { qvx::resize(src, dst, f, 1.0, qvx::INTER_LINEAR); }, 742,
                           "ssize.area() > 0 && fx > 0 && fy > 0"));
    EXPECT_TRUE(qvxAsserts([&] { qvx::resize(src, dst, 1.0, f, qvx::INTER_LINEAR); }, 742,
                           "ssize.area() > 0 && fx > 0 && fy > 0"));
  }
  EXPECT_TRUE(qvxAsserts([&] { qvx::resize(Mat(), dst, 2.0, 2.0, qvx::INTER_LINEAR); }, 742,
                         "ssize.area() > 0 && fx > 0 && fy > 0"));
  // -2 times -3 is positive, so a plain product of the sides would let the last size pass. It must
  // be refused like the others.
  for (Size size : {Size(0, 3), Size(3, 0), Size(-2, -3)}) {
    EXPECT_TRUE(qvxAsserts([&] { qvx::resize(src, dst, size, qvx::INTER_LINEAR); }, 730,
                           "ssize.area() > 0 && dsize.area() > 0"));
  }
  EXPECT_TRUE(qvxAsserts([&] { qvx::resize(Mat(), dst, Size(2, 2), qvx::INTER_LINEAR); }, 730,
                         "ssize.area() > 0 && dsize.area() > 0"));
  // The source is 2 wide, so an offset of 2 is the first one outside it.
  const double outside[2] = {2, 0};
  EXPECT_TRUE(qvxAsserts([&] { qvx::resizeCore(src, dst, outside, Size(2, 2), qvx::INTER_LINEAR, 1, 1); }, 662,
                         "ssize.cast<double>().contains(soffset)"));
  const double none[2] = {0, 0};
  EXPECT_TRUE(qvxAsserts([&] { qvx::resizeCore(src, dst, none, Size(0, 2), qvx::INTER_LINEAR, 1, 1); }, 661,
                         "ssize.area() > 0 && dsize.area() > 0"));
}

TEST(QvxResize, TheSameSizeCopiesForEveryCodeAndOtherCodesFail) {
  const Mat src = randomImage(5, 6, QVX_16SC1, 31, -300, 300);
  for (int interpolation : {0, 1, 2, 3, -7}) {
    // Equal sizes are copied before the code is looked at, so even unknown codes and a depth
    // without a bilinear function succeed.
    EXPECT_TRUE(matEqual(resized(src, Size(6, 5), interpolation), src)) << interpolation;
  }
  Mat dst;
  EXPECT_TRUE(qvxFails([&] { qvx::resize(src, dst, Size(3, 5), 3); }, 720, ErrorCode::BadArgument,
                       "    Unknown interpolation method"));
  // The destination has already been given its new size when the unknown code is refused, so a
  // caller cannot count on its old contents after this failure.
  EXPECT_EQ(dst.size(), Size(3, 5));
}

TEST(QvxResize, DestinationMayBeTheSourceMat) {
  for (int interpolation : {qvx::INTER_NEAREST, qvx::INTER_LINEAR, qvx::INTER_AREA}) {
    const Mat src = randomImage(9, 13, QVX_8UC3, 32);
    Mat same;
    // A separate copy of the pixels, so that src stays intact for the comparison after same has
    // been overwritten.
    src.copyTo(same);
    qvx::resize(same, same, Size(5, 4), interpolation);
    EXPECT_TRUE(matEqual(same, resized(src, Size(5, 4), interpolation)));
  }
}

TEST(QvxResize, BandsHoldAboutSixtyFiveThousandPixelsWhateverTheThreadCount) {
  const bool pooled = qvx::getNumThreads() >= 2;
  // 40000 pixels stay in one band, 160000 / 65536 = 2.4 gives 2 and 1000000 / 65536 = 15.3 gives
  // 15. Two threads are enough to get all 15, and a single thread always gets one band.
  EXPECT_EQ(qvx::rowBandCount(200, 200), 1);
  EXPECT_EQ(qvx::rowBandCount(400, 400), pooled ? 2 : 1);
  EXPECT_EQ(qvx::rowBandCount(1000, 1000), pooled ? 15 : 1);
  EXPECT_EQ(qvx::rowBandCount(7, 1000000), pooled ? 7 : 1) << "never more bands than rows";
}

TEST(QvxResize, StripesHoldAboutSixtyFiveThousandDestinationPixels) {
  const int threads = qvx::getNumThreads();
  EXPECT_EQ(qvx::rowStripeCount(200, 200), 1);
  EXPECT_EQ(qvx::rowStripeCount(400, 400), std::min(2, threads));
  // Unlike the bands, the stripes are limited by the thread count, so 4 threads get 4 and not 15.
  EXPECT_EQ(qvx::rowStripeCount(1000, 1000), std::min(15, threads));
  EXPECT_EQ(qvx::rowStripeCount(1, 1000000), 1) << "never more stripes than rows";
  // One row over four stripes leaves some of them empty, and the walk below has to hold for those
  // as well.
  for (int rows : {1, 2, 7, 100}) {
    for (int count = 1; count <= 4; ++count) {
      int covered = 0;
      for (int i = 0; i < count; ++i) {
        int begin, end;
        qvx::stripeRows(rows, i, count, &begin, &end);
        // Each stripe begins where the one before it ended. Together with the final check this
        // proves that no row is skipped or handled twice.
        EXPECT_EQ(begin, covered);
        covered = end;
      }
      EXPECT_EQ(covered, rows);
    }
  }
}

}  // namespace
