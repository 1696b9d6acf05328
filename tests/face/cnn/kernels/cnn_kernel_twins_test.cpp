// Every vector kernel of the CPU network library against its scalar twin, bit
// for bit, over seeded random shapes that reach every tail and block boundary
// (odd widths, heights and channel counts, widths below one vector step).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cnn_test_maps.h"
#include "direct_kernel_twins.h"
#include "face/cnn/kernels/bias_planes.h"
#include "face/cnn/kernels/column_convolution.h"
#include "face/cnn/kernels/conv_1d_kernels.h"
#include "face/cnn/kernels/cpu_activation.h"
#include "face/cnn/kernels/cpu_inner_product.h"
#include "face/cnn/kernels/cpu_pooling.h"
#include "face/cnn/kernels/direct_conv_kernels.h"

namespace {

using cnntest::DirectKernelTwin;
using cnntest::kDirectKernelTwins;
using cnntest::OwnedMap;
using cnntest::RandomFloats;
using cnntest::SameBits;

// Runs 24 random shapes for each entry of the kernel table through the vector kernel and its
// scalar twin. Both outputs start from the same marker fill and are compared over their whole
// storage, so a vector kernel that writes into the gap after a plane differs from a twin that
// leaves it alone.
TEST(KernelTwins, DirectAndLineConvolutionsMatchTheirTwins) {
  std::mt19937 rng(1811);
  // The draws below take rng() modulo 12, 5 and 6, the lengths of these three arrays. Change a
  // modulus together with its array, or sizes go untested or the index runs past the end.
  const int32_t widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 13, 17, 29, 33};
  const int32_t heights[] = {1, 2, 3, 5, 6};
  const int32_t channels[] = {1, 2, 3, 4, 5, 9};
  for (const DirectKernelTwin& k : kDirectKernelTwins) {
    for (int trial = 0; trial < 24; ++trial) {
      const int32_t outW = widths[rng() % 12], outH = heights[rng() % 5];
      const int32_t cin = channels[rng() % 6], cout = channels[rng() % 6];
      // Inputs up to stride - 1 larger than the output needs: the output size rule truncates.
      const int32_t slack = k.stride > 1 ? static_cast<int32_t>(rng() % k.stride) : 0;
      // Works back from the output size to the input size. For outH 3, stride 2, dilation 1 and a
      // 3-row kernel this gives 2 * 2 + 2 + 1 = 7 rows; with a slack of 1 it is 8, and (8 - 3) / 2
      // + 1 still truncates to 3.
      const int32_t inH = (outH - 1) * k.stride + k.dilation * (k.kernelH - 1) + 1 + slack;
      const int32_t inW = (outW - 1) * k.stride + k.dilation * (k.kernelW - 1) + 1 + slack;
      OwnedMap in(cin, inH, inW);
      in.Randomize(rng);
      const std::vector<float> w = RandomFloats(rng, static_cast<size_t>(cout * cin * k.kernelH * k.kernelW));
      const std::vector<float> b = RandomFloats(rng, static_cast<size_t>(cout));
      const ConvWeights weights = {cout * cin, k.kernelH * k.kernelW, w.data()};
      const ConvBias bias = {cout, b.data()};
      // Draws 0, 1 or 2, so the twins must also agree on a value that is neither a plain off nor a
      // plain on.
      const int32_t biasTerm = static_cast<int32_t>(rng() % 3);
      OwnedMap vec(cout, outH, outW), twin(cout, outH, outW);
      k.vector(in.get(), &weights, &bias, biasTerm, vec.get());
      k.scalar(in.get(), &weights, &bias, biasTerm, twin.get());
      // ASSERT ends the whole test at the first mismatch, and the message carries the drawn shape
      // because it can't be read from the source.
      ASSERT_TRUE(SameBits(vec.storage(), twin.storage()))
          << k.name << " in " << cin << "x" << inH << "x" << inW << " out " << cout << "x" << outH << "x" << outW
          << " biasTerm " << biasTerm;
    }
  }
}

// Kernels that hold the weights of a chunk of input channels at a time:
// channel counts across the chunk boundaries.
TEST(KernelTwins, ManyInputChannelsCrossTheWeightChunks) {
  std::mt19937 rng(1812);
  // Picks entries by their position in the table, so reordering the table changes which kernels
  // run here. The input sizes below use neither stride nor dilation and therefore suit entries
  // where both are 1.
  const DirectKernelTwin chunked[] = {kDirectKernelTwins[0], kDirectKernelTwins[13], kDirectKernelTwins[18]};
  for (const DirectKernelTwin& k : chunked) {
    // The counts lie just below, on and just above 32 and 64, then leave uneven remainders: 70 is
    // 2 * 32 + 6 and 131 is 4 * 32 + 3.
    for (int32_t cin : {31, 32, 33, 63, 64, 65, 70, 131}) {
      const int32_t outH = 3, outW = 9, cout = 5;
      OwnedMap in(cin, outH + k.kernelH - 1, outW + k.kernelW - 1);
      in.Randomize(rng);
      const std::vector<float> w = RandomFloats(rng, static_cast<size_t>(cout * cin * k.kernelH * k.kernelW));
      const std::vector<float> b = RandomFloats(rng, static_cast<size_t>(cout));
      const ConvWeights weights = {cout * cin, k.kernelH * k.kernelW, w.data()};
      const ConvBias bias = {cout, b.data()};
      OwnedMap vec(cout, outH, outW), twin(cout, outH, outW);
      k.vector(in.get(), &weights, &bias, 1, vec.get());
      k.scalar(in.get(), &weights, &bias, 1, twin.get());
      ASSERT_TRUE(SameBits(vec.storage(), twin.storage())) << k.name << " with " << cin << " input channels";
    }
  }
}

// Multiplies an m x k matrix by a k x n matrix into m x n values. The sizes sit on and beyond the
// thresholds: N is 1000 and 1027, K is 1000 and 1203, while 9 x 100 x 130 stays below both.
TEST(KernelTwins, ColumnProductMatchesItsTwinInEveryLoopOrder) {
  std::mt19937 rng(77);
  struct Size {
    int32_t m, k, n;
  };
  // Register blocks, row strips (N >= 1000), k outermost (K >= 1000), remainders of rows and columns.
  const Size sizes[] = {{6, 27, 10},  {4, 9, 4},    {1, 16, 3},    {5, 27, 1000}, {3, 16, 1027},
                        {7, 1000, 9}, {2, 1203, 5}, {9, 100, 130}, {1, 1, 1}};
  for (const Size& s : sizes) {
    const std::vector<float> a = RandomFloats(rng, static_cast<size_t>(s.m * s.k));
    const std::vector<float> b = RandomFloats(rng, static_cast<size_t>(s.k * s.n));
    // The result starts from random values, not zeros, so that the twins must also agree on how
    // they treat what the output already holds.
    std::vector<float> p = RandomFloats(rng, static_cast<size_t>(s.m * s.n));
    // The copy has to be taken before the first product runs, since that call changes p.
    std::vector<float> q = p;
    ColumnProduct(a.data(), b.data(), s.m, s.k, s.n, p.data());
    ColumnProduct_C(a.data(), b.data(), s.m, s.k, s.n, q.data());
    EXPECT_TRUE(SameBits(p, q)) << s.m << "x" << s.k << "x" << s.n;
  }
}

TEST(KernelTwins, PoolingPathsMatchTheirTwins) {
  std::mt19937 rng(5);
  const struct {
    int32_t method, kernel, stride;
  } paths[] = {{kPoolMax, 2, 2},     {kPoolMax, 3, 2},     {kPoolMax, 3, 1},    {kPoolMax, 5, 1},
               {kPoolAverage, 2, 2}, {kPoolAverage, 3, 2}, {kPoolAverage, 3, 1}};
  for (const auto& p : paths) {
    // A missing path must stop the test here, because the pointer is dereferenced in the loop
    // below.
    const PoolRowPath* path = FindPoolRowPath(p.method, p.kernel, p.stride);
    ASSERT_NE(path, nullptr);
    for (int32_t outW = 1; outW <= 14; ++outW) {
      // The shortest row that still holds outW windows: 4 outputs at stride 2 with a kernel of 3
      // need 3 * 2 + 3 = 9 floats. One output row reads as many input rows as the kernel is high.
      const int32_t pitch = (outW - 1) * p.stride + p.kernel;
      // Exactly the rows the windows use, so that a read past them is caught.
      std::vector<float> rows = RandomFloats(rng, static_cast<size_t>(pitch * p.kernel), -3.0f, 3.0f);
      std::vector<float> a(static_cast<size_t>(outW)), b(static_cast<size_t>(outW));
      path->vector(rows.data(), pitch, outW, a.data());
      path->scalar(rows.data(), pitch, outW, b.data());
      EXPECT_TRUE(SameBits(a, b)) << p.method << " " << p.kernel << "x" << p.kernel << "S" << p.stride << " width "
                                  << outW;
    }
  }
}

TEST(KernelTwins, PlaneSumsAndMaximaMatchTheirTwins) {
  std::mt19937 rng(9);
  for (int32_t n : {1, 2, 3, 7, 8, 9, 15, 16, 17, 25, 64, 100, 333}) {
    // The storage is rounded up to a multiple of 4 floats: n = 9 gets 12, the last three holding
    // the -7.0f marker, which would shift a sum that ran past n.
    OwnedMap m(1, 1, n);
    m.Randomize(rng, -5.0f, 5.0f);
    EXPECT_EQ(PlaneSum(m.data(), n), PlaneSum_C(m.data(), n)) << n;
    EXPECT_EQ(PlaneMax(m.data(), n), PlaneMax_C(m.data(), n)) << n;
  }
}

TEST(KernelTwins, InnerProductMatchesItsTwinInBothForms) {
  std::mt19937 rng(13);
  struct Shape {
    int32_t c, h, w, outputs;
  };
  // Several shapes leave a gap after each plane, so the planar form has to step by the plane
  // stride: 3 x 3 planes hold 9 values in 12 floats, 1 x 1 planes hold 1 in 4.
  const Shape shapes[] = {{64, 3, 3, 128}, {5, 1, 1, 3}, {3, 5, 5, 7}, {1, 1, 9, 2}, {2, 4, 4, 1}, {7, 2, 3, 5}};
  for (const Shape& s : shapes) {
    OwnedMap in(s.c, s.h, s.w);
    in.Randomize(rng);
    const int32_t k = s.c * s.h * s.w;
    const std::vector<float> w = RandomFloats(rng, static_cast<size_t>(k * s.outputs));
    std::vector<float> b = RandomFloats(rng, static_cast<size_t>(s.outputs));
    const IpWeights weights = {s.outputs, k, w.data()};
    const CnnVector bias = {s.outputs, b.data()};
    for (int32_t form : {kInnerProductPlanar, kInnerProductFlat}) {
      // The flat form takes the same values without the plane gaps. This vector must outlive both
      // kernel calls, as flat only points into it.
      std::vector<float> dense = in.values();
      const CnnVector flat = {k, dense.data()};
      // The kernel receives an untyped pointer, and form alone says whether a FeatureMap or a
      // CnnVector lies behind it, so the two must be chosen together.
      const void* input = form == kInnerProductPlanar ? static_cast<const void*>(in.get()) : &flat;
      std::vector<float> a(static_cast<size_t>(s.outputs)), t(static_cast<size_t>(s.outputs));
      CnnVector outA = {s.outputs, a.data()}, outT = {s.outputs, t.data()};
      // Checking the result code matters: both outputs start as zeros, and two refused calls would
      // otherwise compare equal.
      ASSERT_EQ(InnerProductKernel(input, &weights, &bias, 1, form, &outA), 0);
      ASSERT_EQ(InnerProductKernel_C(input, &weights, &bias, 1, form, &outT), 0);
      EXPECT_TRUE(SameBits(a, t)) << "form " << form << " " << s.c << "x" << s.h << "x" << s.w;
    }
  }
}

TEST(KernelTwins, ActivationAndBiasPlanesMatchTheirTwins) {
  std::mt19937 rng(21);
  for (int32_t n : {1, 3, 4, 5, 8, 13, 31, 64}) {
    for (float slope : {0.0f, 0.1f, -0.5f, 1.0f}) {
      OwnedMap src(1, 1, n), a(1, 1, n), b(1, 1, n);
      src.Randomize(rng);
      ScalePlaneNegative(n, 1, slope, src.data(), a.data());
      ScalePlaneNegative_C(n, 1, slope, src.data(), b.data());
      EXPECT_TRUE(SameBits(a.storage(), b.storage())) << n << " slope " << slope;
      OwnedMap inPlaceA(1, 1, n), inPlaceB(1, 1, n);
      // Copies the gap floats as well, so both in-place buffers start with identical storage and
      // any later difference comes from the kernels.
      for (size_t i = 0; i < src.floats(); ++i) inPlaceA.data()[i] = inPlaceB.data()[i] = src.data()[i];
      ScalePlaneNegativeInPlace(n, 1, slope, inPlaceA.data());
      ScalePlaneNegativeInPlace_C(n, 1, slope, inPlaceB.data());
      EXPECT_TRUE(SameBits(inPlaceA.storage(), inPlaceB.storage())) << n << " slope " << slope;
    }
    // Three planes make the plane stride count: n = 5 gives a stride of 8, so the second plane
    // starts at float 8, not 5. The bias is added in place, hence the copy into b first.
    OwnedMap a(3, 1, n), b(3, 1, n);
    a.Randomize(rng);
    for (size_t i = 0; i < a.floats(); ++i) b.data()[i] = a.data()[i];
    const std::vector<float> bias = RandomFloats(rng, 3);
    AddBiasPlanes(a.data(), 3, n, 1, a.map().planeStride, bias.data());
    AddBiasPlanes_C(b.data(), 3, n, 1, b.map().planeStride, bias.data());
    EXPECT_TRUE(SameBits(a.storage(), b.storage())) << n;
  }
}

}  // namespace
