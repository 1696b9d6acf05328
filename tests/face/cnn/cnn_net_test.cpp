// Tensors, build, forward pass and release of both library versions: sizing,
// the description checks (every count, id and run against its array), every
// allocation failure, and the tracker's 12-net against the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "cnn_reference.h"
#include "cnn_test_nets.h"
#include "face/cnn/cnn_net.h"
#include "support/block_manager.h"

namespace {

using cnntest::BuiltNet;
using cnntest::VersionA;
using cnntest::VersionB;
using cpunetdesc::CpuNetDescWriter;

// A reshape works out the row stride and storage from the shape, and it replaces the block only
// when the capacity is too small. The tensor starts zeroed, so the first call in each pass of the
// loop has to allocate.
TEST(CnnTensor, ReshapeSizesEachDimensionCountAndKeepsALargeEnoughBlock) {
  testsupport::BlockManager mm;
  struct Case {
    int32_t ndims;
    int32_t dims[4];
    int32_t rowStride;
    int32_t storage;
  };
  // With three or four dimensions the row is the product of those after the second, rounded up to
  // a multiple of four floats, which is 16 bytes. So 5 x 5 = 25 becomes 28, and three channels
  // take 84; 10 becomes 12, and two channels take 24. A two-dimensional shape is not rounded: 6
  // stays 6.
  const Case cases[] = {{4, {1, 3, 5, 5}, 28, 84}, {3, {1, 2, 10, 0}, 12, 24}, {2, {1, 6, 0, 0}, 6, 6}};
  for (const Case& c : cases) {
    CnnTensor t = {};
    t.ndims = c.ndims;
    for (int32_t k = 0; k < 4; ++k) t.dims[k] = c.dims[k];
    EXPECT_EQ(CnnTensorReshape(mm.get(), &t), 0);
    EXPECT_EQ(t.rowStride, c.rowStride) << c.ndims;
    EXPECT_EQ(t.capacity, c.storage) << c.ndims;
    EXPECT_EQ(CnnTensorStorage(&t), c.storage) << c.ndims;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.data) % 16, 0u);
    if (c.ndims == 4) {
      // A smaller shape keeps the block and its contents.
      float* block = t.data;
      block[40] = 3.5f;
      // The new shape needs 3 x 16 = 48 floats, which fit in the 84 already held. Capacity
      // therefore keeps describing the block and not the shape, and the float at index 40 shows
      // that nothing was moved or cleared.
      t.dims[2] = t.dims[3] = 4;
      EXPECT_EQ(CnnTensorReshape(mm.get(), &t), 0);
      EXPECT_EQ(t.rowStride, 16);
      EXPECT_EQ(t.capacity, 84);
      EXPECT_EQ(t.data, block);
      EXPECT_EQ(t.data[40], 3.5f);
    }
    CnnAlignedFree(mm.get(), t.data);
  }
  EXPECT_EQ(mm.inUse(), 0u);
}

// The return value alone doesn't tell whether a tensor has storage: an oversized shape gives 0
// with a null block and zero capacity. Code that goes on to use the data has to ask
// CnnTensorHolds.
TEST(CnnTensor, ReshapeOfAShapeTooLargeLeavesNoBlock) {
  testsupport::BlockManager mm;
  CnnTensor t = {};
  t.ndims = 4;
  t.dims[0] = 1, t.dims[1] = 4, t.dims[2] = 3, t.dims[3] = 3;
  CnnTensorReshape(mm.get(), &t);
  ASSERT_NE(t.data, nullptr);
  // The product is 2^20 x 2^10 x 2^10 = 2^40 elements, far beyond a 32-bit count. The block of the
  // earlier 4 x 3 x 3 shape is given back on the way, which is why the test frees nothing itself.
  t.dims[1] = 1 << 20, t.dims[2] = 1 << 10, t.dims[3] = 1 << 10;
  EXPECT_EQ(CnnTensorReshape(mm.get(), &t), 0);
  EXPECT_EQ(t.data, nullptr);
  EXPECT_EQ(t.capacity, 0);
  EXPECT_FALSE(CnnTensorHolds(&t));
  EXPECT_EQ(mm.inUse(), 0u);
}

// The end of a range is exclusive, and both ends are clamped to the dimensions that exist: (1, 3)
// gives 3 x 5 = 15, (-2, 2) counts as (0, 2) and gives 1 x 3 = 3, and (3, 9) stops after the 7. An
// empty range gives 1, the empty product, and so does a tensor with no dimensions.
TEST(CnnTensor, CountsOverRangesOfDims) {
  CnnTensor t = {};
  t.ndims = 4;
  t.dims[0] = 1, t.dims[1] = 3, t.dims[2] = 5, t.dims[3] = 7;
  EXPECT_EQ(CnnTensorCount(&t), 105);
  EXPECT_EQ(CnnTensorCountRange(&t, 1, 3), 15);
  EXPECT_EQ(CnnTensorCountRange(&t, -2, 2), 3);
  EXPECT_EQ(CnnTensorCountRange(&t, 3, 9), 7);
  EXPECT_EQ(CnnTensorCountRange(&t, 2, 2), 1);
  EXPECT_EQ(CnnTensorCountFrom(&t, 2), 35);
  t.ndims = 0;
  EXPECT_EQ(CnnTensorCount(&t), 1);
  EXPECT_EQ(CnnAlignUp(17, 16), 32u);
  EXPECT_EQ(CnnAlignUp(32, 16), 32u);
}

// The 12-net as the writer gives it, with weights of its own.
struct Net12Data {
  std::vector<float> desc, weights;
  // The fixed seed gives every test the same weights for a given version, so a failure can be
  // repeated.
  explicit Net12Data(cpunetdesc::Version v) {
    std::mt19937 rng(12);
    const CpuNetDescWriter w = cnntest::Net12(rng, v);
    desc = w.Description();
    weights = w.Weights();
  }
};

// Each typed test runs once per version. V supplies the net type, the writer's format and the
// build, forward, tensor and release calls, so a test body names neither version unless their
// behaviour differs.
template <class V>
class CnnNetVersions : public ::testing::Test {};
using Versions = ::testing::Types<VersionA, VersionB>;
TYPED_TEST_SUITE(CnnNetVersions, Versions);

TYPED_TEST(CnnNetVersions, Net12BuildsWithExactlyItsWeightsAndMatchesTheReference) {
  // The manager is declared before the net because locals are destroyed in reverse order, and the
  // net's memory has to go back to a manager that still exists.
  testsupport::BlockManager mm;
  const Net12Data data(TypeParam::kWriter);
  EXPECT_EQ(data.desc.size(), 121u);  // the description length of the built-in 12-net
  EXPECT_EQ(data.weights.size(), 6632u);
  BuiltNet<TypeParam> net(mm.get(), data.desc, data.weights, 3, 12, 12);
  ASSERT_EQ(net.result(), 0);
  // The first convolution turns 3 x 12 x 12 into 10 x 10 x 10.
  const CnnTensor* c1 = net.tensor(1);
  EXPECT_EQ(c1->dims[1], 10);
  EXPECT_EQ(c1->dims[2], 10);
  EXPECT_EQ(c1->dims[3], 10);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> px(0, 255);
  // The order matters for version B: 31 makes the tensors grow from the build size, then 17 has to
  // give right results in storage left over from the larger pass.
  for (int32_t side : {12, 31, 17}) {
    std::vector<float> input(static_cast<size_t>(3 * side * side));
    for (float& v : input) v = static_cast<float>(px(rng));
    // The build size holds 3 x 12 x 12 = 432 floats. Sides 31 and 17 need 2883 and 867, so version
    // A refuses both and is compared with the reference at side 12 only.
    const bool grows = side * side * 3 > 3 * 12 * 12;
    const int32_t result = net.Forward(input, 3, side, side, 1);
    if (grows && std::is_same<TypeParam, VersionA>::value) {
      EXPECT_EQ(result, 2);  // version A does not grow its input tensor
      continue;
    }
    ASSERT_EQ(result, 0) << side;
    const auto ref = cnnref::Run(data.desc, data.weights, input, 3, side, side);
    for (int32_t index : {6, 7}) {
      const std::vector<float> got = cnnref::Logical(*net.tensor(index));
      const std::vector<float> want = cnnref::Logical(ref[static_cast<size_t>(index)]);
      // The sizes are asserted first because the loop below indexes both vectors by the length of
      // one.
      ASSERT_EQ(got.size(), want.size()) << side;
      for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-4f) << side << " tensor " << index;
    }
  }
}

// The build is repeated with its first, second, third and later allocation failing, until n passes
// the number it makes and it succeeds. Each failure must return 4, leave the net pointer null and
// give back whatever had been allocated before it.
TYPED_TEST(CnnNetVersions, EveryFailedAllocationGivesFourAndLeavesNothingBehind) {
  testsupport::BlockManager mm;
  const Net12Data data(TypeParam::kWriter);
  int32_t result = 4;
  long n = 1;
  // The bound of 500 ends the loop if the build never succeeds.
  for (; result == 4 && n < 500; ++n) {
    NuMemTestFailNth(mm.get(), n);
    typename TypeParam::Net* net = nullptr;
    result = TypeParam::Build(mm.get(), &net, data.desc, data.weights, 3, 12, 12);
    // Zero disarms the failure, so that a count not yet reached can't hit a later allocation.
    NuMemTestFailNth(mm.get(), 0);
    if (result == 4) {
      EXPECT_EQ(net, nullptr);
      ASSERT_EQ(mm.inUse(), 0u) << "failing allocation " << n;
    } else {
      ASSERT_EQ(result, 0);
      TypeParam::Release(mm.get(), net);
    }
  }
  // n is stepped once more after the build that succeeds, so a value above 20 means that at least
  // 19 different allocations were made to fail.
  EXPECT_GT(n, 20);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(mm.inUse(), 0u);
}

TYPED_TEST(CnnNetVersions, GetTensorFindsTableIndicesOnly) {
  testsupport::BlockManager mm;
  const Net12Data data(TypeParam::kWriter);
  BuiltNet<TypeParam> net(mm.get(), data.desc, data.weights, 3, 12, 12);
  ASSERT_EQ(net.result(), 0);
  // The 12-net has eight tensors, so 0 to 7 are valid and -1 and 8 are the nearest indices
  // outside. A null net also gives a null tensor.
  EXPECT_EQ(net.tensor(-1), nullptr);
  EXPECT_EQ(net.tensor(8), nullptr);
  ASSERT_NE(net.tensor(0), nullptr);
  EXPECT_EQ(net.tensor(0), &net.get()->tensors[0]);
  EXPECT_EQ(net.tensor(0)->dims[1], 3);  // the Input layer's output
  EXPECT_EQ(TypeParam::Tensor(nullptr, 0), nullptr);
}

TYPED_TEST(CnnNetVersions, WeightRunsMustLieInsideTheWeightsArray) {
  testsupport::BlockManager mm;
  const Net12Data data(TypeParam::kWriter);
  // One float less is enough to push the last run past the end.
  std::vector<float> shorter(data.weights.begin(), data.weights.end() - 1);
  BuiltNet<TypeParam> missing(mm.get(), data.desc, shorter, 3, 12, 12);
  EXPECT_EQ(missing.result(), 2);
  std::vector<float> longer = data.weights;
  longer.resize(longer.size() + 10 * 128 + 10, 1.0f);  // floats after the last run are not read
  BuiltNet<TypeParam> trailing(mm.get(), data.desc, longer, 3, 12, 12);
  EXPECT_EQ(trailing.result(), 0);
  // The weights fit three input channels only.
  BuiltNet<TypeParam> fourChannels(mm.get(), data.desc, data.weights, 4, 12, 12);
  EXPECT_EQ(fourChannels.result(), 2);
}

// A network whose inner product fits one input size only.
std::vector<float> InnerProductNet(CpuNetDescWriter& w) {
  const int32_t in = w.NewTensor(), conv = w.NewTensor(), fc = w.NewTensor();
  w.Input(1.0f, {0.0f}, in);
  cpunetdesc::ConvSpec c;
  c.numOutput = 2;
  c.kernelW = c.kernelH = 3;
  w.Convolution(c, in, conv, std::vector<float>(2 * 27, 0.5f));
  w.InnerProduct(3, 1, conv, fc, std::vector<float>(3 * 2 * 22 * 22, 0.25f), {1.0f, 2.0f, 3.0f});
  return w.Description();
}

TYPED_TEST(CnnNetVersions, InnerProductWeightsFitTheBuildSizeOnly) {
  testsupport::BlockManager mm;
  CpuNetDescWriter w(TypeParam::kWriter);
  const std::vector<float> desc = InnerProductNet(w);
  BuiltNet<TypeParam> fits(mm.get(), desc, w.Weights(), 3, 24, 24);
  ASSERT_EQ(fits.result(), 0);
  EXPECT_EQ(fits.tensor(2)->ndims, 2);
  EXPECT_EQ(fits.tensor(2)->dims[1], 3);
  // At 26 x 26 the convolution gives 2 x 24 x 24 = 1152 values, so three outputs would need 3456
  // weights where 2904 are present.
  BuiltNet<TypeParam> larger(mm.get(), desc, w.Weights(), 3, 26, 26);
  EXPECT_EQ(larger.result(), 2);  // its run would pass the end of the weights
  // A reshaping pass at another size leaves the inner product's output as it was.
  std::vector<float> input(3 * 24 * 24, 1.0f);
  ASSERT_EQ(fits.Forward(input, 3, 24, 24, 0), 0);
  const float first = fits.tensor(2)->data[0];
  // With an input of ones each convolution output is 27 x 0.5 = 13.5. The inner product adds 968 x
  // 0.25 x 13.5 = 3267 to its first bias of 1, giving 3268. The wide tolerance leaves room for
  // rounding in a sum of that length.
  EXPECT_NEAR(first, 1.0f + 0.25f * 2 * 22 * 22 * 13.5f, 1.0f);
  std::vector<float> smaller(3 * 20 * 20, 2.0f);
  if (std::is_same<TypeParam, VersionB>::value) {
    // The 20 x 20 input leaves 2 x 18 x 18 = 648 values where the weights expect 968. The pass
    // still returns 0, so a zero result doesn't show that the inner product's output belongs to
    // the latest input.
    ASSERT_EQ(fits.Forward(smaller, 3, 20, 20, 1), 0);
    EXPECT_EQ(fits.tensor(2)->data[0], first);
  }
}

TYPED_TEST(CnnNetVersions, ForwardRefusesInputsThatDoNotFitTheShapes) {
  testsupport::BlockManager mm;
  const Net12Data data(TypeParam::kWriter);
  BuiltNet<TypeParam> net(mm.get(), data.desc, data.weights, 3, 12, 12);
  ASSERT_EQ(net.result(), 0);
  // The array has 768 floats, enough for the sizes tried below, so the refusals come from the
  // arguments and not from a short array.
  const std::vector<float> input(3 * 16 * 16, 1.0f);
  EXPECT_EQ(net.Forward(input, 3, 16, 16, 0), 2);  // without reshape, the size of the shapes only
  EXPECT_EQ(net.Forward(input, 3, 0, 16, 1), 2);
  EXPECT_EQ(net.Forward(input, -3, 4, 4, 1), 2);
  EXPECT_EQ(TypeParam::Forward(mm.get(), net.get(), nullptr, 3, 12, 12, 0), 2);
  EXPECT_EQ(TypeParam::Forward(mm.get(), nullptr, input.data(), 3, 12, 12, 0), 2);
}

TEST(CnnNetForwardB, WithoutAnInputLayerFirstNothingIsDone) {
  testsupport::BlockManager mm;
  const Net12Data data(cpunetdesc::Version::kB);
  BuiltNet<VersionB> net(mm.get(), data.desc, data.weights, 3, 12, 12);
  ASSERT_EQ(net.result(), 0);
  // The input has the size the net was built for, so the changed type is the one reason left for
  // the refusal. Had the layer run, the nines would have left non-zero values in tensor 0.
  net.get()->layers[0].type = kCnnReLU;
  const std::vector<float> input(3 * 12 * 12, 9.0f);
  EXPECT_EQ(net.Forward(input, 3, 12, 12, 0), 2);
  for (float v : cnnref::Logical(*net.tensor(0))) ASSERT_EQ(v, 0.0f);
  // The type is put back so that the net is released with the layer types it was built with.
  net.get()->layers[0].type = kCnnInput;
}

TEST(CnnNetForwardB, AReshapingPassGrowsTheInputTensor) {
  testsupport::BlockManager mm;
  const Net12Data data(cpunetdesc::Version::kB);
  BuiltNet<VersionB> net(mm.get(), data.desc, data.weights, 3, 12, 12);
  ASSERT_EQ(net.result(), 0);
  const std::vector<float> input(3 * 40 * 30, 200.0f);
  // Width comes before height in the call, while the shape stores height in dims[2] and width in
  // dims[3].
  ASSERT_EQ(net.Forward(input, 3, 30, 40, 1), 0);
  EXPECT_GE(net.get()->input->capacity, 3 * 40 * 30);
  EXPECT_EQ(net.get()->input->data[3 * 40 * 30 - 1], 200.0f);
  EXPECT_EQ(net.tensor(0)->dims[2], 40);
  EXPECT_EQ(net.tensor(0)->dims[3], 30);
  // The Input layer maps 200 to (200 - 128) / 128.
  EXPECT_EQ(net.tensor(0)->data[0], 0.5625f);
  // Out of memory while growing: 4.
  const std::vector<float> big(3 * 64 * 64, 1.0f);
  // The larger input needs 12288 floats, so the pass has to allocate, and the first request is the
  // one that fails. The same call succeeds afterwards, which shows that a failed growth leaves the
  // net usable.
  NuMemTestFailNth(mm.get(), 1);
  EXPECT_EQ(net.Forward(big, 3, 64, 64, 1), 4);
  NuMemTestFailNth(mm.get(), 0);
  EXPECT_EQ(net.Forward(big, 3, 64, 64, 1), 0);
}

// A description made of the words given, for the checks of the build.
struct Words {
  std::vector<float> desc;
  std::vector<float> weights;
};

// Three tensors are reserved whatever the counts asked for, so the table size stays 3 and the
// wiring alone varies. The 1 x 1 convolution without bias turns three channels into two and so
// needs 2 x 3 = 6 weights. Asking for two inputs lists the same tensor twice.
Words ConvNet(int32_t inputs, int32_t outputs) {
  CpuNetDescWriter w;
  const int32_t a = w.NewTensor(), b = w.NewTensor(), c = w.NewTensor();
  w.Input(1.0f, {}, a);
  auto& e = w.Raw(kCnnConvolution);
  e.Ints({1, 2, 1, 1, 0, 0, 1, 1, 1, 0});
  std::vector<int32_t> ins(static_cast<size_t>(inputs), a), outs;
  if (outputs >= 1) outs.push_back(b);
  if (outputs >= 2) outs.push_back(c);
  e.Wiring(ins, outs);
  return {w.Description(), std::vector<float>(6, 1.0f)};
}

TEST(CnnNetBuild, RefusesTypeCodesOutsideEachVersion) {
  testsupport::BlockManager mm;
  struct Case {
    int32_t type;
    bool versionA;
  };
  // The versions accept different sets of codes, so each case names the one that must refuse it;
  // 25 is refused by both.
  const Case cases[] = {{25, true}, {25, false}, {22, true}, {23, true},
                        {24, true}, {17, false}, {-1, true}, {99, false}};
  for (const Case& c : cases) {
    CpuNetDescWriter w;
    const int32_t a = w.NewTensor(), b = w.NewTensor();
    w.Input(1.0f, {}, a);
    w.Raw(c.type).Wiring({a}, {b});
    const std::vector<float> desc = w.Description();
    const std::vector<float> none;
    // The result is copied out because the net lives only inside its branch.
    int32_t result;
    if (c.versionA) {
      BuiltNet<VersionA> net(mm.get(), desc, none, 3, 4, 4);
      result = net.result();
    } else {
      BuiltNet<VersionB> net(mm.get(), desc, none, 3, 4, 4);
      result = net.result();
    }
    EXPECT_EQ(result, 2) << c.type << (c.versionA ? " in A" : " in B");
  }
  EXPECT_EQ(mm.inUse(), 0u);
}

TEST(CnnNetBuild, RefusesDescriptionsThatBreakTheirCountsIdsOrWiring) {
  testsupport::BlockManager mm;
  const Words good = ConvNet(1, 1);
  // The cases below address words by position, so this length guards the layout they rely on. If
  // the writer's format changes, the positions have to be revised with it.
  ASSERT_EQ(good.desc.size(), 23u);
  {
    // The unchanged description must build first; otherwise the refusals below would prove nothing
    // about the word that was changed. The braces release this net before the memory check at the
    // end.
    BuiltNet<VersionA> net(mm.get(), good.desc, good.weights, 3, 4, 4);
    ASSERT_EQ(net.result(), 0);
  }
  struct Case {
    const char* what;
    Words words;
  };
  std::vector<Case> cases = {{"two inputs", ConvNet(2, 1)},
                             {"two outputs", ConvNet(1, 2)},
                             {"no input", ConvNet(0, 1)},
                             {"no output", ConvNet(1, 0)}};
  // Each case changes one word in a fresh copy of the good description, so faults never add up.
  auto mutate = [&](const char* what, size_t at, float value) {
    Words w = good;
    w.desc[at] = value;
    cases.push_back({what, w});
  };
  // Words: 0 L, 1 T; Input: 2 type, 3 scale, 4 n, 5 unread, 6 m, 7 id; Convolution: 8 type, 9 group,
  // 10 numOutput, 11 kernelW, 12 kernelH, 13 padW, 14 padH, 15 strideW, 16 strideH, 17 dilation,
  // 18 biasTerm, 19 n, 20 input id, 21 m, 22 output id.
  mutate("layer count beyond the words", 0, 1000.0f);
  mutate("no layer", 0, 0.0f);
  mutate("negative tensor count", 1, -3.0f);
  // Input ids start at 10000 and output ids at 20000. With more than 10000 tensors the input id of
  // tensor 10000 would equal the output id of tensor 0.
  mutate("tensor count above 10000", 1, 10001.0f);
  // Converting a NaN or an infinity to an integer is undefined in C++, so such a count has to be
  // refused while it is still a float.
  mutate("not-a-number count", 0, std::nanf(""));
  mutate("infinite count", 1, INFINITY);
  mutate("Input with two outputs", 6, 2.0f);
  // The table has three tensors, so 20002 is the last valid output id and 20003 the first one past
  // it.
  mutate("Input output id outside the table", 7, 20003.0f);
  mutate("Input output id of an input", 7, 10000.0f);
  mutate("mean count past the words", 4, 500.0f);
  mutate("mean count beyond version A's means", 4, 4.0f);
  mutate("input id outside the table", 20, 10007.0f);
  mutate("input id below the base", 20, 9999.0f);
  // Tensor 2 is in the table, but no earlier layer writes it, so a range check on the id would not
  // be enough.
  mutate("input not produced yet", 20, 10002.0f);
  mutate("output that is the input", 22, 20000.0f);
  mutate("output id of an input", 22, 10001.0f);
  mutate("group 0", 9, 0.0f);
  mutate("stride 0", 15, 0.0f);
  mutate("kernel 0", 11, 0.0f);
  mutate("negative pad", 13, -1.0f);
  mutate("dilation 0", 17, 0.0f);
  // Two groups divide the two outputs but not the three input channels.
  mutate("group that does not divide the channels", 9, 2.0f);
  mutate("kernel wider than the padded input", 11, 7.0f);
  // A billion outputs with three weights each need 3e9 floats, more than a 32-bit signed count can
  // hold, so the size check must not wrap round to something that seems to fit.
  mutate("huge output count", 10, 1e9f);
  Words truncated = good;
  truncated.desc.resize(truncated.desc.size() - 1);
  cases.push_back({"description ends early", truncated});
  Words tooFew = good;
  tooFew.weights.resize(5);
  cases.push_back({"weights end early", tooFew});
  for (const Case& c : cases) {
    BuiltNet<VersionA> a(mm.get(), c.words.desc, c.words.weights, 3, 4, 4);
    EXPECT_EQ(a.result(), 2) << c.what;
    EXPECT_EQ(a.get(), nullptr) << c.what;
  }
  EXPECT_EQ(mm.inUse(), 0u);
}

// Each call breaks one argument and keeps the others valid. A length of 1 can't hold even the
// layer and tensor counts, and a side of 65536 squared is 2^32, which would wrap to 0 in 32 bits.
// The net pointer stays null through all the refusals, and releasing a null net does nothing.
TEST(CnnNetBuild, RefusesBadArguments) {
  testsupport::BlockManager mm;
  const Words good = ConvNet(1, 1);
  cnn_a::CnnNet* net = nullptr;
  const int32_t n = static_cast<int32_t>(good.desc.size());
  EXPECT_EQ(cnn_a::CnnNetBuild(mm.get(), nullptr, good.desc.data(), n, good.weights.data(), 6, 3, 4, 4), 2);
  EXPECT_EQ(cnn_a::CnnNetBuild(mm.get(), &net, nullptr, n, good.weights.data(), 6, 3, 4, 4), 2);
  EXPECT_EQ(cnn_a::CnnNetBuild(mm.get(), &net, good.desc.data(), 1, good.weights.data(), 6, 3, 4, 4), 2);
  EXPECT_EQ(cnn_a::CnnNetBuild(mm.get(), &net, good.desc.data(), n, nullptr, 6, 3, 4, 4), 2);
  EXPECT_EQ(cnn_a::CnnNetBuild(mm.get(), &net, good.desc.data(), n, good.weights.data(), -1, 3, 4, 4), 2);
  EXPECT_EQ(cnn_a::CnnNetBuild(mm.get(), &net, good.desc.data(), n, good.weights.data(), 6, 0, 4, 4), 2);
  EXPECT_EQ(cnn_a::CnnNetBuild(mm.get(), &net, good.desc.data(), n, good.weights.data(), 6, 3, 1 << 16, 1 << 16), 2);
  EXPECT_EQ(net, nullptr);
  cnn_a::CnnNetRelease(mm.get(), nullptr);
  EXPECT_EQ(mm.inUse(), 0u);
}

}  // namespace
