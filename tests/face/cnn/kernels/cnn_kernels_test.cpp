// The CPU kernels' own rules on the cases they name: plane borders, column
// matrices, bias planes, the general direct convolution, pooling windows,
// windowed and global pooling, inner product, activation and the direct
// kernels' fills.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cnn_test_maps.h"
#include "face/cnn/kernels/bias_planes.h"
#include "face/cnn/kernels/column_matrix.h"
#include "face/cnn/kernels/conv_direct_general.h"
#include "face/cnn/kernels/cpu_activation.h"
#include "face/cnn/kernels/cpu_inner_product.h"
#include "face/cnn/kernels/cpu_pooling.h"
#include "face/cnn/kernels/direct_conv_kernels.h"
#include "face/cnn/kernels/plane_padding.h"
#include "face/cnn/kernels/pool_windows.h"

namespace {

using cnntest::OwnedMap;
using cnntest::RandomFloats;
using cnntest::SameBits;

// Returns n consecutive whole numbers beginning at from. Small whole numbers are exact in float,
// which lets the tests compare results with ==.
std::vector<float> Iota(int32_t n, float from = 1.0f) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = from + static_cast<float>(i);
  return v;
}

// Checks a padded plane value by value for both border modes, then the result codes: 290 for a
// null source or destination, 292 for an unknown mode or a negative side.
TEST(PadPlanes, ConstantAndReplicatedBorders) {
  const std::vector<float> src = Iota(9);  // a 3 x 3 plane
  // 40 floats leave room for the largest destination plane used below, 28 floats, and the 99.0f
  // filler shows whether a call wrote anything.
  std::vector<float> dst(40, 99.0f);
  const ConvPadding none = {0, 0, 0, 0, kBorderConstant, 1, 0.0f};
  EXPECT_EQ(PadPlanes(src.data(), 1, 3, 3, 12, &none, 12, dst.data()), 0);
  EXPECT_EQ(dst, std::vector<float>(40, 99.0f));  // nothing to do, nothing written

  // Two rows on top and one column at the left turn 3 x 3 into 5 x 4, exactly the 20 floats of the
  // destination plane. The corner repeats the source's first value.
  const ConvPadding replicate = {2, 0, 1, 0, kBorderReplicate, 1, 0.0f};
  ASSERT_EQ(PadPlanes(src.data(), 1, 3, 3, 12, &replicate, 20, dst.data()), 0);
  const std::vector<float> expected = {1, 1, 2, 3, 1, 1, 2, 3, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9};
  EXPECT_EQ(std::vector<float>(dst.begin(), dst.begin() + 20), expected);

  // The zeros of both signs are here because they compare equal with ==; only the byte comparison
  // below tells whether the sign of the border value survived.
  for (float value : {-2.5f, 0.0f, -0.0f}) {
    const ConvPadding constant = {1, 1, 1, 1, kBorderConstant, 1, value};
    ASSERT_EQ(PadPlanes(src.data(), 1, 3, 3, 12, &constant, 28, dst.data()), 0);
    for (int32_t r = 0; r < 5; ++r) {
      for (int32_t c = 0; c < 5; ++c) {
        const float v = dst[static_cast<size_t>(r * 5 + c)];
        const bool border = r == 0 || r == 4 || c == 0 || c == 4;
        if (border) {
          ASSERT_EQ(std::memcmp(&v, &value, sizeof v), 0) << r << "," << c;  // bit for bit
        } else {
          // The source sits one row and one column in: position (1, 1) holds src[0] and (3, 3)
          // holds src[8].
          ASSERT_EQ(v, src[static_cast<size_t>((r - 1) * 3 + c - 1)]);
        }
      }
    }
  }
  // The first two records carry a mode that is neither constant nor replicate, the third a
  // negative side with an otherwise usable mode.
  const ConvPadding modes[] = {{1, 1, 1, 1, 2, 1, 0.0f}, {1, 1, 1, 1, -1, 1, 0.0f}, {1, -1, 1, 1, 0, 1, 0.0f}};
  for (const ConvPadding& bad : modes) EXPECT_EQ(PadPlanes(src.data(), 1, 3, 3, 12, &bad, 28, dst.data()), 292);
  EXPECT_EQ(PadPlanes(nullptr, 1, 3, 3, 12, &replicate, 28, dst.data()), 290);
  EXPECT_EQ(PadPlanes(src.data(), 1, 3, 3, 12, &replicate, 28, nullptr), 290);
}

// Builds the column matrix twice, through Im2Col and through Im2ColGeneral, and requires equal
// bits. The cases vary stride, dilation and border, and one row is also checked against the input
// itself, so that an error shared by both builds can show.
TEST(Im2Col, FastPathsGiveTheGeneralMatrix) {
  std::mt19937 rng(31);
  struct Case {
    int32_t sh, sw, dh, dw, pad, enabled;
  };
  const Case cases[] = {{1, 1, 1, 1, 0, 0}, {2, 2, 1, 1, 1, 1}, {1, 2, 1, 1, 1, 1},
                        {3, 3, 1, 1, 0, 0}, {2, 2, 2, 2, 2, 1}, {1, 1, 3, 2, 1, 1}};
  for (const Case& c : cases) {
    for (int32_t width : {3, 9, 17, 40}) {
      OwnedMap in(2, 7, width);
      in.Randomize(rng);
      const ConvPadding pad = {c.pad, c.pad, c.pad, c.pad, kBorderConstant, c.enabled, 0.0f};
      // The border counts only when it is enabled. With pad 2, stride 2 and dilation 2, a width of
      // 3 grows to 7, the three taps span 5, and (7 - 5) / 2 + 1 gives 2 positions.
      const int32_t outH = WindowCount(7 + 2 * c.pad * c.enabled, 3, c.sh, c.dh);
      const int32_t outW = WindowCount(width + 2 * c.pad * c.enabled, 3, c.sw, c.dw);
      // Exactly the matrix, so that a write past it is caught.
      std::vector<float> a(static_cast<size_t>(2 * 9 * outH * outW)), b(a.size());
      ASSERT_EQ(Im2Col(in.data(), 2, 7, width, in.map().planeStride, 3, 3, c.sh, c.sw, &pad, c.dh, c.dw, a.data()), 0);
      ASSERT_EQ(
          Im2ColGeneral(in.data(), 2, 7, width, in.map().planeStride, 3, 3, c.sh, c.sw, &pad, c.dh, c.dw, b.data()), 0);
      EXPECT_TRUE(SameBits(a, b)) << c.sh << "," << c.sw << " width " << width;
      // Row (c, i, j) holds the input under tap (i, j) for every output position.
      if (c.enabled == 0 && outW > 1) {
        // Row 16 of the 18 belongs to channel 1 and tap (2, 1). Its element 1 is output position
        // (0, 1), which reads input row 2 * dh and column sw + dw. A single output column has no
        // such position, hence the outW > 1 condition; width 3 without a border is that case.
        const size_t row = (1 * 9 + 2 * 3 + 1) * static_cast<size_t>(outH * outW);
        EXPECT_EQ(a[row + 1], in.at(1, 2 * c.dh, 1 * c.sw + c.dw)) << width;
      }
    }
  }
  const ConvPadding pad = {0, 0, 0, 0, kBorderConstant, 0, 0.0f};
  // One float is all the storage behind the two calls below, so the null check has to come before
  // anything is read or written by the stated sizes.
  float one = 0.0f;
  EXPECT_EQ(Im2Col(nullptr, 1, 3, 3, 12, 3, 3, 1, 1, &pad, 1, 1, &one), 514);
  EXPECT_EQ(Im2ColGeneral(&one, 1, 1, 1, 4, 1, 1, 1, 1, &pad, 1, 1, nullptr), 514);
}

// Each plane has 7 * 3 = 21 values in a stride of 24. The values become 1.5, 0 and 3 in the three
// planes, while floats 21 to 23 stay 1.
TEST(AddBiasPlanes, AddsToTheValuesAndLeavesThePlaneGaps) {
  OwnedMap m(3, 3, 7, 24, 1.0f);
  const float bias[3] = {0.5f, -1.0f, 2.0f};
  AddBiasPlanes(m.data(), 3, 7, 3, 24, bias);
  for (int32_t c = 0; c < 3; ++c) {
    for (int32_t i = 0; i < 24; ++i) EXPECT_EQ(m.data()[c * 24 + i], i < 21 ? 1.0f + bias[c] : 1.0f) << c << " " << i;
  }
}

// Recomputes each output from the definition of the convolution and compares. Then an output one
// column too narrow must give code 4 and keep its marker fill, which shows that the size is
// checked before the first write.
TEST(ConvDirectGeneral, AnyStridesAndDilationsByTheFormula) {
  std::mt19937 rng(41);
  OwnedMap in(2, 9, 11);
  in.Randomize(rng);
  const std::vector<float> w = RandomFloats(rng, 3 * 2 * 3);
  const std::vector<float> b = {0.25f, -0.5f, 1.0f};
  const ConvWeights weights = {6, 3, w.data()};
  const ConvBias bias = {3, b.data()};
  const ConvPadding pad = {0, 0, 0, 0, kBorderConstant, 0, 0.0f};
  // A 1 x 3 kernel, strides (1, 2), dilations (2, 1): 9 x 5 outputs.
  for (int32_t biasTerm : {1, 0, 2}) {
    // The output width is (11 - 3) / 2 + 1 = 5. The row dilation of 2 has no effect on the height,
    // because the kernel has a single row: 9 rows stay 9.
    const ConvParams params = {1, 3, 1, 2, 2, 1, biasTerm, 1, nullptr};
    OwnedMap out(3, 9, 5, 48, -3.0f);
    ASSERT_EQ(ConvDirectGeneral(in.get(), &weights, &bias, &params, &pad, out.get()), 0);
    for (int32_t o = 0; o < 3; ++o) {
      for (int32_t y = 0; y < 9; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
          // Only a bias term of exactly 1 adds the bias; 0 and 2 both start the sum from zero.
          float want = biasTerm == 1 ? b[static_cast<size_t>(o)] : 0.0f;
          for (int32_t c = 0; c < 2; ++c) {
            for (int32_t j = 0; j < 3; ++j)
              want += w[static_cast<size_t>((o * 2 + c) * 3 + j)] * in.at(c, y, x * 2 + j);
          }
          // A tolerance is used because the kernel may add the products in another order than this
          // loop, and float sums depend on the order.
          ASSERT_NEAR(out.at(o, y, x), want, 1e-5f);
        }
      }
      for (int32_t i = 45; i < 48; ++i) EXPECT_EQ(out.data()[o * 48 + i], -3.0f);  // the plane gap keeps its values
    }
  }
  const ConvParams params = {1, 3, 1, 2, 2, 1, 1, 1, nullptr};
  OwnedMap wrong(3, 9, 4);
  EXPECT_EQ(ConvDirectGeneral(in.get(), &weights, &bias, &params, &pad, wrong.get()), 4);
  for (float v : wrong.storage()) ASSERT_EQ(v, -7.0f);
}

TEST(PoolWindows, MaximumAndAverageOverTapTables) {
  OwnedMap in(1, 4, 4);
  const std::vector<float> values = Iota(16);
  std::memcpy(in.data(), values.data(), sizeof(float) * 16);
  for (int32_t method : {0, 1, 2}) {
    OwnedMap out(1, 2, 2);
    PoolParams p = {};
    p.stride = 2, p.kernel = 2, p.method = method;
    const int32_t result = PoolWindows(in.get(), &p, out.get());
    if (method == 2) {
      // An unknown method is refused with 36 before the output is touched.
      EXPECT_EQ(result, 36);
      for (float v : out.storage()) EXPECT_EQ(v, -7.0f);
      continue;
    }
    ASSERT_EQ(result, 0);
    // The first window covers 1, 2, 5 and 6 of the 4 x 4 plane: the maximum is 6 and the mean 14 /
    // 4 = 3.5.
    EXPECT_EQ(out.at(0, 0, 0), method == kPoolMax ? 6.0f : 3.5f);
  }
  // With only negative inputs, a maximum that started from zero would return 0 instead of -0.5.
  OwnedMap negative(1, 2, 2, 4, -5.0f);
  negative.at(0, 1, 0) = -0.5f;
  OwnedMap out(1, 1, 1);
  PoolParams p = {};
  p.stride = 2, p.kernel = 2, p.method = kPoolMax;
  ASSERT_EQ(PoolWindows(negative.get(), &p, out.get()), 0);
  EXPECT_EQ(out.at(0, 0, 0), -0.5f);
}

// The output size is rounded up: (64 - 3) / 2 = 30.5 becomes 31, plus 1 gives 32. An output of 31
// rows is refused with 36 and left untouched.
TEST(WindowPool, SizesBordersAndScaleFactors) {
  // 3 x 3 stride 2 without a border on 64 x 64: 32 x 32; the last windows read a replicated row and column.
  OwnedMap in(1, 64, 64, 0, 0.0f);
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) in.at(0, y, x) = (y == 63 || x == 63) ? 50.0f : 1.0f;
  }
  PoolParams p = {};
  p.stride = 2, p.kernel = 3, p.method = kPoolMax;
  OwnedMap out(1, 32, 32);
  ASSERT_EQ(WindowPool(in.get(), &p, out.get()), 0);
  // Window 31 starts at 62 and covers 62, 63 and the replicated 64, so it sees the 50s. Window 30
  // covers 60 to 62 and sees only ones.
  EXPECT_EQ(out.at(0, 31, 31), 50.0f);
  EXPECT_EQ(out.at(0, 30, 30), 1.0f);
  OwnedMap shorter(1, 31, 32);
  EXPECT_EQ(WindowPool(in.get(), &p, shorter.get()), 36);
  for (float v : shorter.storage()) ASSERT_EQ(v, -7.0f);
  p.kernel = 2, p.stride = 3;
  OwnedMap any(1, 21, 21);
  EXPECT_EQ(WindowPool(in.get(), &p, any.get()), 36);

  // Average 3 x 3 stride 2 over 9.0: groups of four scale by 0.11111, the rest divide by 9.
  OwnedMap nines(1, 13, 13, 0, 9.0f);
  p = {};
  p.stride = 2, p.kernel = 3, p.method = kPoolAverage;
  OwnedMap avg(1, 6, 6);
  ASSERT_EQ(WindowPool(nines.get(), &p, avg.get()), 0);
  // The window sums to 81 and the output row has 6 columns: columns 0 to 3 form the group of four
  // and give about 8.99991, while column 4 falls in the rest and gives exactly 9. Exact comparison
  // pins this split, so regrouping the columns changes results.
  EXPECT_EQ(avg.at(0, 2, 3), 81.0f * 0.11111f);
  EXPECT_EQ(avg.at(0, 2, 4), 9.0f);
  p.stride = 1;
  OwnedMap avg1(1, 11, 11);
  ASSERT_EQ(WindowPool(nines.get(), &p, avg1.get()), 0);
  // Stride 1 uses a factor with one more digit in its grouped columns, so the same sum of 81 gives
  // about 8.999991 here.
  EXPECT_EQ(avg1.at(0, 0, 0), 81.0f * 0.111111f);
  // The last column multiplies in double and rounds to float once, at the end; a float product
  // could differ in the last bit.
  EXPECT_EQ(avg1.at(0, 0, 10), static_cast<float>(81.0 * 0.11111));
  // A border enabled on the layer's side: constant zeros.
  p = {};
  p.stride = 2, p.kernel = 3, p.method = kPoolMax;
  p.border = {1, 1, 1, 1, kBorderConstant, 1, 0.0f};
  OwnedMap minus(1, 4, 4, 0, -1.0f);
  // The border makes the plane 6 x 6, and (6 - 3) / 2 = 1.5 rounds up to 2, plus 1 gives 3. The
  // corner window mixes border zeros with -1, so its maximum is 0.
  OwnedMap bordered(1, 3, 3);
  ASSERT_EQ(WindowPool(minus.get(), &p, bordered.get()), 0);
  EXPECT_EQ(bordered.at(0, 0, 0), 0.0f);
}

// The vectorOutput flag decides what the untyped output is: a CnnVector with one float per channel
// when 1, a FeatureMap when 0. Flag and pointer must change together, as they do below.
TEST(GlobalPool, MeansMaximaAndUnknownMethods) {
  // Each 1 x 1 plane is followed by three zeros; a mean taken over the whole stride would give 7 /
  // 4 = 1.75 instead of 7.
  OwnedMap one(2, 1, 1, 4, 0.0f);
  one.at(0, 0, 0) = 7.0f, one.at(1, 0, 0) = -2.0f;
  float result[2] = {0.0f, 0.0f};
  CnnVector v = {2, result};
  PoolParams p = {};
  p.global = 1, p.vectorOutput = 1, p.method = kPoolAverage;
  ASSERT_EQ(GlobalPool(one.get(), &p, &v), 0);
  EXPECT_EQ(result[0], 7.0f);
  EXPECT_EQ(result[1], -2.0f);

  OwnedMap three(1, 1, 3, 4, 0.0f);
  three.at(0, 0, 0) = -4.0f, three.at(0, 0, 1) = 2.5f, three.at(0, 0, 2) = 1.0f;
  three.data()[3] = 100.0f;  // the float after the plane's values
  OwnedMap out(1, 1, 1, 4, -1.0f);
  p.vectorOutput = 0, p.method = kPoolMax;
  ASSERT_EQ(GlobalPool(three.get(), &p, out.get()), 0);
  EXPECT_EQ(out.at(0, 0, 0), 2.5f);
  // Unlike PoolWindows, which answers 36, global pooling returns 0 for this method and leaves the
  // output as it was.
  p.method = 2;
  OwnedMap untouched(1, 1, 1, 4, -1.0f);
  EXPECT_EQ(GlobalPool(three.get(), &p, untouched.get()), 0);
  EXPECT_EQ(untouched.at(0, 0, 0), -1.0f);
  // The vector claims three values for a map of two channels, and the mismatch is refused with 36.
  CnnVector wrongCount = {3, result};
  p.vectorOutput = 1;
  EXPECT_EQ(GlobalPool(one.get(), &p, &wrongCount), 36);
}

TEST(InnerProductKernel, PlanarInputsReadThePlaneStrideAndCountsMustFit) {
  // Planes of one value lie 8 floats apart with 100.0f between them, so reading the input as a
  // dense vector would spoil the sums at once.
  OwnedMap in(3, 1, 1, 8, 100.0f);
  in.at(0, 0, 0) = 1.0f, in.at(1, 0, 0) = 2.0f, in.at(2, 0, 0) = 3.0f;
  const float w[6] = {1, 1, 1, 0.5f, -1, 2};
  float b[2] = {10, 20};
  float out[2] = {0, 0};
  const IpWeights weights = {2, 3, w};
  CnnVector bias = {2, b}, output = {2, out};
  ASSERT_EQ(InnerProductKernel(in.get(), &weights, &bias, 1, kInnerProductPlanar, &output), 0);
  // The first output is 1 + 2 + 3 + 10 = 16, the second 0.5 - 2 + 6 + 20 = 24.5. With the bias
  // switched off, the first drops to 6.
  EXPECT_EQ(out[0], 16.0f);
  EXPECT_EQ(out[1], 24.5f);
  ASSERT_EQ(InnerProductKernel(in.get(), &weights, &bias, 0, kInnerProductPlanar, &output), 0);
  EXPECT_EQ(out[0], 6.0f);
  // Claims 2 * 4 weights where w holds 6, so the count must be checked against the 3 input values
  // before the weights are read. A bias shorter than the outputs and an unknown form get the same
  // code, 132.
  const IpWeights longer = {2, 4, w};
  EXPECT_EQ(InnerProductKernel(in.get(), &longer, &bias, 1, kInnerProductPlanar, &output), 132);
  CnnVector shortBias = {1, b};
  EXPECT_EQ(InnerProductKernel(in.get(), &weights, &shortBias, 1, kInnerProductPlanar, &output), 132);
  EXPECT_EQ(InnerProductKernel(in.get(), &weights, &bias, 1, 2, &output), 132);
}

// A slope vector must hold either one shared slope or one per channel; 8 slopes for 16 channels
// give 68. Negative values are multiplied by the slope and positive ones pass through.
TEST(ActivationKernels, SlopesCountsAndInPlace) {
  std::mt19937 rng(51);
  OwnedMap in(16, 3, 5);
  in.Randomize(rng);
  in.at(0, 0, 0) = -2.0f, in.at(0, 0, 1) = 3.0f;
  float slopes[16];
  for (int32_t c = 0; c < 16; ++c) slopes[c] = 0.1f;
  CnnVector eight = {8, slopes}, one = {1, slopes}, all = {16, slopes};
  OwnedMap out(16, 3, 5);
  EXPECT_EQ(ActivatePlanes(in.get(), &eight, out.get()), 68);
  ASSERT_EQ(ActivatePlanes(in.get(), &one, out.get()), 0);
  EXPECT_FLOAT_EQ(out.at(0, 0, 0), -0.2f);
  EXPECT_EQ(out.at(0, 0, 1), 3.0f);
  OwnedMap inPlace(16, 3, 5);
  std::memcpy(inPlace.data(), in.data(), in.floats() * sizeof(float));
  ASSERT_EQ(ActivatePlanes(inPlace.get(), &all, inPlace.get()), 0);
  // Sixteen equal slopes applied in place must give the same bits as the one shared slope written
  // to a separate map.
  EXPECT_TRUE(SameBits(inPlace.values(), out.values()));
  float zero = 0.0f;
  CnnVector relu = {1, &zero};
  ASSERT_EQ(ActivatePlanes(in.get(), &relu, out.get()), 0);
  EXPECT_EQ(out.at(0, 0, 0), 0.0f);
  // Plain multiplication of -2 by 0 would yield -0.0f, which the == check above accepts; the sign
  // bit check requires positive zero.
  EXPECT_FALSE(std::signbit(out.at(0, 0, 0)));
  EXPECT_EQ(ActivatePlanes(nullptr, &relu, out.get()), 66);
  // This copy shares the data pointer of in without owning it. Clearing the pointer affects the
  // copy alone, so in still frees its own storage.
  FeatureMap empty = in.map();
  empty.data = nullptr;
  EXPECT_EQ(ActivatePlanes(&empty, &relu, out.get()), 67);
  OwnedMap narrow(16, 3, 4);
  EXPECT_EQ(ActivatePlanes(in.get(), &relu, narrow.get()), 68);
}

// Covers the edges of the channel loops: without input channels the output is just the fill, and
// without output channels nothing is written.
TEST(DirectKernels, FillsAndEmptyChannelCounts) {
  const float b[2] = {1.5f, -2.5f};
  const float w[8] = {};
  const ConvWeights weights = {2, 1, w};
  const ConvBias bias = {2, b};
  for (int32_t biasTerm : {1, 0, 2}) {
    OwnedMap in(0, 3, 3, 12);
    OwnedMap out(2, 3, 3, 12);
    CpuConv3x3S1(in.get(), &weights, &bias, biasTerm, out.get());  // no input channel: the fill alone
    for (int32_t o = 0; o < 2; ++o) {
      // The loop runs over all 12 floats of the stride, so the fill also covers the 3 gap floats
      // after the 9 values, unlike AddBiasPlanes, which leaves the gap alone.
      for (int32_t i = 0; i < 12; ++i) ASSERT_EQ(out.data()[o * 12 + i], biasTerm == 1 ? b[o] : 0.0f);
    }
  }
  OwnedMap in(1, 5, 5);
  OwnedMap none(0, 3, 3, 12);
  CpuConv3x3S1(in.get(), &weights, &bias, 1, none.get());
  for (float v : none.storage()) EXPECT_EQ(v, -7.0f);
  // 1x1 stride 2 keeps rows and columns 0, 2 and 4 of a 5 x 5 input.
  const std::vector<float> values = Iota(25);
  std::memcpy(in.data(), values.data(), sizeof(float) * 25);
  const float unit = 1.0f;
  const ConvWeights identity = {1, 1, &unit};
  OwnedMap sub(1, 3, 3);
  // A unit weight without bias makes the output a plain copy of the sampled inputs, so a wrong row
  // or column step shows directly in the values.
  CpuConv1x1S2(in.get(), &identity, &bias, 0, sub.get());
  EXPECT_EQ(sub.values(), (std::vector<float>{1, 3, 5, 11, 13, 15, 21, 23, 25}));
}

}  // namespace
