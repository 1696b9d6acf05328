// The convolution engine against the plain-loop reference on randomised
// shapes through every path (direct table kernels, one-dimensional kernels,
// the column-matrix product, the general direct convolution), the choice of
// path, and the argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cnn_test_maps.h"
#include "face/cnn/cnn_reference.h"
#include "face/cnn/kernels/column_convolution.h"
#include "face/cnn/kernels/conv_1d_kernels.h"
#include "face/cnn/kernels/conv_direct_general.h"
#include "face/cnn/kernels/conv_engine.h"
#include "face/cnn/kernels/direct_conv_kernels.h"
#include "face/cnn/kernels/plane_padding.h"
#include "platform/nu_mem.h"

namespace {

using cnntest::OwnedMap;
using cnntest::RandomFloats;
using cnntest::SameBits;

// Runs the convolution engine on seeded random data and compares its output with expected values.
// Problem turns a Shape into maps, weights and an argument record, CpuConvLayerForward fills the
// output map, and Reference computes the same layer with plain loops. Comparisons with the
// reference allow for rounding, while the tests of the chosen path demand equal bits from a kernel
// called directly. Refusal tests spoil a valid record and check the result code and, for most
// cases, that the output storage still holds its fill value.
struct Shape {
  // The tests fill this by position, so the order of the fields matters: {3, 4, 9, 11, 3, 3, 3, 3,
  // 1, 1, 1, 1, 1} is 3 channels to 4, 9 high and 11 wide, a 3x3 kernel, stride 3, dilation 1, pad
  // 1, one group.
  int32_t cin, cout, h, w;
  int32_t kh, kw, sh, sw, dh, dw;
  int32_t padH, padW, group;
};

// Holds the buffers and the argument record that points into them, so a copied Problem would still
// refer to the first one's data.
struct Problem {
  Shape s;
  // Declared before the maps because members are initialised in declaration order and out is sized
  // from these.
  int32_t outH, outW;
  OwnedMap in, out;
  std::vector<float> weights, bias;
  ConvLayerArgs args;

  // The output size is the number of kernel steps that fit the padded input. For height 9, pad 1,
  // kernel 3 and stride 3 it is (9 + 2 - 1 - 2) / 3 + 1 = 3, with the division rounding down.
  Problem(const Shape& shape, std::mt19937& rng)
      : s(shape),
        outH((s.h + 2 * s.padH - 1 - (s.kh - 1) * s.dh) / s.sh + 1),
        outW((s.w + 2 * s.padW - 1 - (s.kw - 1) * s.dw) / s.sw + 1),
        in(s.cin, s.h, s.w),
        out(s.cout, outH, outW) {
    in.Randomize(rng);
    weights = RandomFloats(rng, static_cast<size_t>(s.cout * (s.cin / s.group) * s.kh * s.kw));
    bias = RandomFloats(rng, static_cast<size_t>(s.cout));
    args.params = {s.kh, s.kw, s.sh, s.sw, s.dh, s.dw, 1, s.group, nullptr};
    // The border is enabled as soon as either direction has padding; without padding the input is
    // used as it is.
    args.border = {s.padH, s.padH, s.padW, s.padW, kBorderConstant, s.padH + s.padW > 0 ? 1 : 0, 0.0f};
    args.input = in.map();
    args.weights = {s.cout * s.cin, s.kh * s.kw, weights.data()};
    args.bias = {s.cout, bias.data()};
    args.output = out.map();
  }

  // Reads the input at the time of the call. The tests call it after the engine has run, so an
  // engine that changed its input would change the expected values too.
  std::vector<float> Reference() const {
    cnnref::Tensor t;
    const int64_t dims[4] = {1, s.cin, s.h, s.w};
    t.Shape(4, dims);
    for (int32_t c = 0; c < s.cin; ++c) {
      // Copied plane by plane, because the map's plane stride need not equal the spacing of the
      // reference's planes.
      for (int32_t i = 0; i < s.h * s.w; ++i) t.Plane(0, c, i) = in.data()[c * in.map().planeStride + i];
    }
    cnnref::Tensor r;
    cnnref::Convolve(t, s.group, s.cout, s.kh, s.kw, s.padH, s.padW, s.sh, s.sw, s.dh, s.dw, weights.data(),
                     bias.data(), &r);
    return cnnref::Logical(r);
  }
};

// The engine may add the products in another order than the reference, so the tolerance grows with
// the number of terms: 27 terms allow 1.54e-5, 1089 allow about 2.28e-4. A failed ASSERT leaves
// only this function, and the caller goes on.
void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, int32_t terms, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  const float tolerance = 1e-5f + 2e-7f * static_cast<float>(terms);
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i], want[i], tolerance) << what << " value " << i;
  }
}

// Random sizes around one kernel shape: odd and even sizes, every pad 0..2, one
// to five channels, plain, grouped and depthwise.
void RunAround(int32_t kh, int32_t kw, int32_t sh, int32_t sw, int32_t dh, int32_t dw, std::mt19937& rng, int trials) {
  for (int t = 0; t < trials; ++t) {
    Shape s;
    s.kh = kh, s.kw = kw, s.sh = sh, s.sw = sw, s.dh = dh, s.dw = dw;
    s.padH = static_cast<int32_t>(rng() % 3);
    // Square kernels with equal strides get equal pads; other shapes draw the two pads separately.
    s.padW = kh == kw && sh == sw ? s.padH : static_cast<int32_t>(rng() % 3);
    const int32_t kind = static_cast<int32_t>(rng() % 3);
    const int32_t base = 1 + static_cast<int32_t>(rng() % 5);
    if (kind == 0) {
      s.group = 1, s.cin = base, s.cout = 1 + static_cast<int32_t>(rng() % 6);
    } else if (kind == 1) {
      // Each channel is its own group, so every output sees a single input plane.
      s.group = base, s.cin = s.cout = base;  // depthwise (plain for one channel)
    } else {
      // Both channel counts are doubled so that two groups always divide them.
      s.group = 2, s.cin = 2 * base, s.cout = 2 * (1 + static_cast<int32_t>(rng() % 3));
    }
    // The smallest input that the padded kernel still fits. A 3-wide kernel at dilation 8 spans
    // 17, so pad 2 needs at least 13; for small kernels the value can fall below 1, hence the max.
    const int32_t minH = (kh - 1) * dh + 1 - 2 * s.padH, minW = (kw - 1) * dw + 1 - 2 * s.padW;
    s.h = std::max(1, minH) + static_cast<int32_t>(rng() % 11);
    // Nineteen successive widths cover every remainder of a division by 4, 8 or 16, so row ends
    // that do not fill a vector are among the possible cases.
    s.w = std::max(1, minW) + static_cast<int32_t>(rng() % 19);
    Problem p(s, rng);
    if (p.outH < 1 || p.outW < 1) continue;
    ASSERT_EQ(CpuConvLayerForward(&p.args), 0) << kh << "x" << kw << " s" << sh << "," << sw << " d" << dh << "," << dw
                                               << " pad " << s.padH << "," << s.padW << " group " << s.group;
    // The terms are those of one output value: input channels per group times the kernel's area.
    ExpectNear(p.out.values(), p.Reference(), s.cin / s.group * kh * kw, "convolution");
  }
}

TEST(ConvEngine, TableKernelsEqualTheReferenceOnRandomShapes) {
  std::mt19937 rng(101);
  // Each row is kernel size, stride and dilation, used for both directions.
  const int32_t table[][3] = {{1, 1, 1}, {1, 2, 1}, {2, 1, 1}, {3, 1, 1}, {3, 1, 2}, {3, 1, 4}, {3, 1, 8},
                              {3, 2, 1}, {4, 4, 1}, {5, 1, 1}, {5, 2, 1}, {7, 1, 1}, {7, 2, 1}};
  for (const auto& k : table) RunAround(k[0], k[0], k[1], k[1], k[2], k[2], rng, 12);
}

TEST(ConvEngine, LineKernelsEqualTheReferenceOnRandomShapes) {
  std::mt19937 rng(202);
  for (int32_t k : {3, 5, 7}) {
    RunAround(1, k, 1, 1, 1, 1, rng, 10);
    RunAround(k, 1, 1, 1, 1, 1, rng, 10);
  }
}

TEST(ConvEngine, ColumnPathEqualsTheReferenceOnRandomShapes) {
  std::mt19937 rng(303);
  // Each row is kernel height and width, stride height and width, then dilation height and width.
  const int32_t shapes[][6] = {
      {3, 3, 3, 3, 1, 1},  // stride without a table entry
      {9, 9, 1, 1, 1, 1},  // kernel above 7
      {1, 7, 2, 2, 1, 1},  // one-dimensional at stride 2
      {1, 7, 1, 1, 2, 2},  // one-dimensional with dilation
      {3, 3, 1, 1, 1, 2},  // different dilations
      {3, 3, 1, 1, 9, 9},  // dilation above 8
      {3, 3, 1, 1, 3, 3},  // no entry for dilation 3
      {2, 3, 1, 2, 1, 1},  // rectangular
      {6, 6, 2, 2, 1, 1},  // zero-extended stride-2 kernels of the detector
      {4, 4, 2, 2, 1, 1}, {5, 5, 4, 4, 1, 1},
  };
  for (const auto& k : shapes) RunAround(k[0], k[1], k[2], k[3], k[4], k[5], rng, 8);
}

TEST(ConvEngine, LargeColumnMatricesTakeTheRowStripAndLongDotOrders) {
  std::mt19937 rng(404);
  // N = 32 * 32 = 1024 output positions; K = 1089 rows of the column matrix.
  const Shape wide = {3, 5, 38, 38, 3, 3, 1, 1, 3, 3, 0, 0, 1};
  // 121 channels * 9 kernel values give the 1089 rows, while the output is only (8 + 2 - 1 - 6) +
  // 1 = 4 on a side, 16 positions. Dilation 3 keeps both shapes away from the direct kernels.
  const Shape deep = {121, 3, 8, 8, 3, 3, 1, 1, 3, 3, 1, 1, 1};
  for (const Shape& s : {wide, deep}) {
    Problem p(s, rng);
    ASSERT_EQ(CpuConvLayerForward(&p.args), 0);
    ExpectNear(p.out.values(), p.Reference(), s.cin * 9, "long column matrix");
  }
}

TEST(ConvEngine, WithoutColumnScratchTheGeneralDirectConvolutionComputesTheSlice) {
  std::mt19937 rng(505);
  // Built before the failure is armed, so that none of its own allocations can be the one that
  // fails.
  Problem p({3, 4, 9, 11, 3, 3, 3, 3, 1, 1, 1, 1, 1}, rng);
  NuMemTestFailNth(nullptr, 1);  // the column scratch
  const int32_t result = CpuConvLayerForward(&p.args);
  // Disarmed before the assertion, because a failed ASSERT returns at once and would leave the
  // failure armed for later tests.
  NuMemTestFailNth(nullptr, 0);
  ASSERT_EQ(result, 0);
  ExpectNear(p.out.values(), p.Reference(), 27, "general direct");
}

// The engine's choice, seen bit for bit: its output equals the expected
// kernel's twin on the bordered copy.
TEST(ConvEngine, SelectsTheKernelTheShapeNames) {
  std::mt19937 rng(606);
  struct Case {
    Shape s;
    // Called directly on the same data; equal bits then show that the engine took this kernel, as
    // another order of additions would usually round differently.
    DirectConvKernel twin;
  };
  const Case cases[] = {
      {{4, 3, 64, 64, 3, 3, 1, 1, 1, 1, 1, 1, 1}, CpuConv3x3S1_C},
      {{2, 2, 17, 21, 3, 3, 1, 1, 2, 2, 2, 2, 1}, CpuConv3x3S1D2_C},
      {{3, 5, 12, 13, 3, 3, 2, 2, 1, 1, 1, 1, 1}, CpuConv3x3S2_C},
      {{5, 6, 9, 7, 1, 1, 1, 1, 1, 1, 0, 0, 1}, CpuConv1x1S1_C},
      {{2, 3, 9, 10, 1, 7, 1, 1, 1, 1, 0, 3, 1}, CpuConv1x7S1_C},
      {{2, 3, 9, 10, 5, 1, 1, 1, 1, 1, 2, 0, 1}, CpuConv5x1S1_C},
      {{1, 1, 16, 16, 4, 4, 4, 4, 1, 1, 0, 0, 1}, CpuConv4x4S4_C},
  };
  for (const Case& c : cases) {
    Problem p(c.s, rng);
    ASSERT_EQ(CpuConvLayerForward(&p.args), 0);
    FeatureMap bordered;
    // The direct kernels take no padding argument, so the margins must already be part of the map
    // they read.
    ASSERT_EQ(MakeBorderedCopy(&p.args.input, &p.args.border, &bordered), 0);
    OwnedMap expected(c.s.cout, p.outH, p.outW);
    c.twin(&bordered, &p.args.weights, &p.args.bias, 1, expected.get());
    // The copy's data belongs to the test and is released here, once the twin has run.
    AlignedFree16(bordered.data);
    EXPECT_TRUE(SameBits(p.out.values(), expected.values())) << c.s.kh << "x" << c.s.kw;
  }
  // A shape without a direct kernel runs the column-matrix product.
  Problem p({3, 2, 10, 10, 3, 3, 3, 3, 1, 1, 1, 1, 1}, rng);
  ASSERT_EQ(CpuConvLayerForward(&p.args), 0);
  OwnedMap expected(2, p.outH, p.outW);
  // 27 rows, 3 channels * 9 kernel values, for each of the 4 x 4 output positions, plus 64 floats
  // of slack.
  std::vector<float> columns(static_cast<size_t>(27 * p.outH * p.outW + 64));
  // A copy, so that the scratch pointer set next does not enter the engine's own arguments.
  ConvParams params = p.args.params;
  params.colBuffer = columns.data();
  // Takes the plain input together with the border, unlike the direct kernels above, which read a
  // bordered copy.
  ASSERT_EQ(ColumnConvolution(&p.args.input, &p.args.weights, &p.args.bias, &params, &p.args.border, expected.get()),
            0);
  EXPECT_TRUE(SameBits(p.out.values(), expected.values()));
}

TEST(ConvEngine, RefusesArgumentsItCannotRunAndWritesNothing) {
  std::mt19937 rng(707);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(ConvLayerArgs&);
    int32_t result;
  };
  const Case cases[] = {
      {"output one row short", [](ConvLayerArgs& a) { a.output.height -= 1; }, kConvBadShape},
      {"output one column wide", [](ConvLayerArgs& a) { a.output.width += 1; }, kConvBadShape},
      {"group 2 over 3 channels", [](ConvLayerArgs& a) { a.params.group = 2; }, kConvBadShape},
      {"group 0", [](ConvLayerArgs& a) { a.params.group = 0; }, kConvBadShape},
      {"stride 0", [](ConvLayerArgs& a) { a.params.strideW = 0; }, kConvBadShape},
      {"dilation 0", [](ConvLayerArgs& a) { a.params.dilationH = 0; }, kConvBadShape},
      {"negative margin", [](ConvLayerArgs& a) { a.border.left = -1; }, kConvBadShape},
      {"kernel 0", [](ConvLayerArgs& a) { a.params.kernelH = 0; }, kConvBadShape},
      {"null input", [](ConvLayerArgs& a) { a.input.data = nullptr; }, kConvBadRecord},
      {"null weights", [](ConvLayerArgs& a) { a.weights.data = nullptr; }, kConvBadRecord},
      {"bias switched on without data", [](ConvLayerArgs& a) { a.bias.data = nullptr; }, kConvBadRecord},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case, so that one case's change does not carry over to the next. The shape
    // itself is valid, which leaves the change as the only reason to refuse.
    Problem p({3, 4, 64, 64, 3, 3, 1, 1, 1, 1, 1, 1, 1}, rng);
    c.change(p.args);
    EXPECT_EQ(CpuConvLayerForward(&p.args), c.result) << c.what;
    // The whole storage must still hold the fill value -7, not just the values that carry data.
    for (float v : p.out.storage()) ASSERT_EQ(v, -7.0f) << c.what;
  }
  // An even kernel with a dilation above 1, and a dilated kernel wider than the input.
  Problem even({2, 2, 8, 8, 2, 2, 1, 1, 2, 2, 0, 0, 1}, rng);
  EXPECT_EQ(CpuConvLayerForward(&even.args), kConvBadShape);
  // Built undilated to get a valid 1 x 1 output map; with dilation 2 the size formula would give
  // (3 - 1 - 4) + 1 = -1. The kernel then spans 5 over an input of 3.
  Problem wide({1, 1, 3, 3, 3, 3, 1, 1, 1, 1, 0, 0, 1}, rng);
  wide.args.params.dilationH = wide.args.params.dilationW = 2;
  wide.args.output.height = wide.args.output.width = 1;
  EXPECT_EQ(CpuConvLayerForward(&wide.args), kConvBadShape);
}

TEST(ConvEngine, BorderNotEnabledMeansTheInputItselfAndTheOutputMustFitIt) {
  std::mt19937 rng(808);
  // Margins count in the check, but without `enabled` no copy is made: the
  // table kernel's working map is the input, whose output size differs.
  Problem p({2, 2, 10, 10, 3, 3, 1, 1, 1, 1, 1, 1, 1}, rng);
  p.args.border.enabled = 0;
  EXPECT_EQ(CpuConvLayerForward(&p.args), kConvBadShape);
  // At stride 3 the padded size is 4 x 4 and the bare input gives 3 x 3, so the column path has a
  // mismatch to refuse as well.
  Problem q({2, 2, 10, 10, 3, 3, 3, 3, 1, 1, 1, 1, 1}, rng);  // the column path
  q.args.border.enabled = 0;
  EXPECT_EQ(CpuConvLayerForward(&q.args), kConvBadShape);
  for (float v : q.out.storage()) ASSERT_EQ(v, -7.0f);
}

}  // namespace
