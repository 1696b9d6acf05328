// Tensor planning: shared allocation ids, growth, fusion, shape checks and the
// kernel-instance count.
#include <gtest/gtest.h>

#include <vector>

#include "segnet/layer_params.h"
#include "segnet/tensor_planner.h"
#include "support/segnet_nets.h"

using netdesc::NetDescWriter;
using segtest::InputDesc;
using segtest::NetData;
using segtest::NetGuard;

namespace {

// A packed id carries an allocation id and a blob id together; this takes out the allocation part,
// which tensors of different blobs may share.
uint32_t AllocId(const GpuTensorDesc& t) { return GpuAllocOf(t.packedId); }

TEST(AllocIds, DisjointLifetimesShareAnIdAndSlotsGrow) {
  AllocPlan plan;
  GpuTensorDesc a{3, 1, 4, 4, 2, 0, 0, nullptr}, b{3, 2, 4, 4, 2, 0, 0, nullptr};
  ASSERT_EQ(GpuNetAssignAllocIds(&a, &plan), kGpuOk);
  // The first tensor still holds its slot, so the second one cannot reuse it although the sizes
  // are equal.
  ASSERT_EQ(GpuNetAssignAllocIds(&b, &plan), kGpuOk);
  EXPECT_EQ(AllocId(a), 1u);
  EXPECT_EQ(AllocId(b), 2u);
  // The last argument is the code to return when the plan has no such id, as the release of id 9
  // at the end shows.
  ASSERT_EQ(GpuNetReleaseAllocId(&plan, 1, kGpuErrNoAllocSlot), kGpuOk);
  GpuTensorDesc c{3, 3, 4, 4, 2, 0, 0, nullptr};
  ASSERT_EQ(GpuNetAssignAllocIds(&c, &plan), kGpuOk);
  EXPECT_EQ(AllocId(c), 1u);  // a's slot, free again
  ASSERT_EQ(GpuNetReleaseAllocId(&plan, 1, kGpuErrNoAllocSlot), kGpuOk);
  GpuTensorDesc d{3, 4, 4, 8, 2, 0, 0, nullptr};  // twice the slot: growth = its own size
  ASSERT_EQ(GpuNetAssignAllocIds(&d, &plan), kGpuOk);
  EXPECT_EQ(AllocId(d), 1u);
  // The slot itself was widened from 4 to 8, so id 1 now stands for the larger size.
  EXPECT_EQ(plan.head->width, 8);
  ASSERT_EQ(GpuNetReleaseAllocId(&plan, 1, kGpuErrNoAllocSlot), kGpuOk);
  GpuTensorDesc e{3, 5, 16, 2, 2, 0, 0, nullptr};  // growth beyond its own size: new slot
  // Slot 1 is free but 4 high and 8 wide. Covering 16 x 2 as well would take 16 x 8, or 128
  // elements a plane for a tensor that needs 32. Slot 2 is still held, so the new id is 3.
  ASSERT_EQ(GpuNetAssignAllocIds(&e, &plan), kGpuOk);
  EXPECT_EQ(AllocId(e), 3u);
  EXPECT_EQ(GpuNetReleaseAllocId(&plan, 9, kGpuErrNoAllocSlot), kGpuErrNoAllocSlot);
  GpuNetFreeAllocPlan(&plan);
}

TEST(AllocIds, MoreThan255IdsAreRejected) {
  AllocPlan plan;
  int32_t err = kGpuOk;
  int n = 0;
  // Nothing is released, so each tensor needs a new slot. The bound of 300 ends the loop should
  // the limit never be reported.
  for (; n < 300 && err == kGpuOk; ++n) {
    GpuTensorDesc t{3, 1, 4, 4, 2, 0, 0, nullptr};
    err = GpuNetAssignAllocIds(&t, &plan);
    if (err == kGpuOk) {
      EXPECT_LE(AllocId(t), 255u);
    }
  }
  EXPECT_EQ(err, kGpuErrBadNetwork);
  // Calls 0 to 254 succeed and hand out 255 ids. The call with n at 255 fails, and the loop still
  // increments n before it tests the error, hence 256.
  EXPECT_EQ(n, 256);
  GpuNetFreeAllocPlan(&plan);
}

// Input -> conv 3x3 (pad 1) -> ReLU -> conv 1x1, read back as "out".
NetDescWriter ConvChain(int32_t dilation) {
  NetDescWriter w;
  // Blob ids count from 1 in the order of these calls: data is 1, c1 is 2, r1 is 3 and out is 4.
  // The fusion tests compare against these numbers, so the order matters.
  const auto data = w.AddBlob({3, 2, 8, 8}, netdesc::kClassInput);
  const auto c1 = w.AddBlob({3, 2, 8, 8});
  const auto r1 = w.AddBlob({3, 2, 8, 8});
  const auto out = w.AddBlob({3, 2, 8, 8}, netdesc::kClassOutput);
  // Layers are numbered in the order they are written: input 0, first convolution 1, ReLU 2, last
  // convolution 3. The tests index the layer records by these positions.
  w.Input(data);
  netdesc::ConvSpec c;
  c.kernelH = c.kernelW = 3;
  c.dilationH = c.dilationW = dilation;
  // A 3x3 kernel with dilation d spans 2d + 1 pixels, so a pad of d on each side keeps the picture
  // at 8x8. With d = 2 the padded side is 12 and the span 5, which gives 12 - 5 + 1 = 8.
  c.padTop = c.padBottom = c.padLeft = c.padRight = dilation;
  w.Convolution(c, data, c1, {std::vector<float>(2 * 2 * 9, 0.5f), {}, 0});
  w.ReLU(0, c1, r1);
  w.Convolution({}, r1, out, {std::vector<float>(4, 1.0f), {}, 0});
  w.NameInput(data, "data");
  w.NameOutput(out, "out");
  return w;
}

// With dilation 2 the convolution and the ReLU are fused: the convolution writes straight into the
// blob that the ReLU would have produced.
TEST(TensorPlanner, FusedConvolutionTakesOverTheReluOutput) {
  const NetData net(ConvChain(2));
  NetGuard g;
  ASSERT_EQ(net.Create({InputDesc("data", 2)}, &g.net), kGpuOk);
  const GpuLayerRecord* l = g.net->layers;
  EXPECT_EQ(GpuBlobOf(l[1].outputs[0].packedId), 3u);  // the ReLU's blob
  // Equality of the whole packed id means that both the blob and the allocation match, so the last
  // convolution reads exactly what the fused one wrote.
  EXPECT_EQ(l[3].inputs[0].packedId, l[1].outputs[0].packedId);
  // Input 4, first conv 1 + 1, last conv 1 + 1; the ReLU adds nothing.
  EXPECT_EQ(g.net->context->kernelInstanceCount, 8);
  EXPECT_EQ(g.net->context->outputDescCount, 1);
  // The first convolution has pads of 2, so it is given a temporary for the padded input, and its
  // id is no longer 0.
  EXPECT_NE(static_cast<ConvLayerParams*>(l[1].params)->paddedId, 0u);
}

// Dilation 3 prevents the fusion. The convolution keeps its own blob 2, and the ReLU adds one
// instance to the 8 of the fused network.
TEST(TensorPlanner, UnfusableConvolutionKeepsItsRelu) {
  const NetData net(ConvChain(3));
  NetGuard g;
  ASSERT_EQ(net.Create({InputDesc("data", 2)}, &g.net), kGpuOk);
  EXPECT_EQ(GpuBlobOf(g.net->layers[1].outputs[0].packedId), 2u);
  EXPECT_EQ(g.net->context->kernelInstanceCount, 9);
}

TEST(TensorPlanner, ShapeErrors) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Each adds its layers
    // to a network that so far has only the 2x8x8 input.
    void (*add)(NetDescWriter&, netdesc::BlobId);
  };
  const Case cases[] = {
      {"pooling output off the ceil rule",
       [](NetDescWriter& w, netdesc::BlobId in) {
         w.Pooling({}, in, w.AddBlob({3, 2, 3, 4}));
       }},
      {"deconvolution larger than full size",
       [](NetDescWriter& w, netdesc::BlobId in) {
         // The full size for this layer is 16x16, so 17 is one too many. A smaller output such as
         // 15x15 is accepted, as a later test shows.
         w.Deconvolution({}, in, w.AddBlob({3, 2, 17, 17}), {std::vector<float>(16, 1.0f), {}, 0});
       }},
      {"fourth output convert",
       [](NetDescWriter& w, netdesc::BlobId in) {
         for (int i = 0; i < 4; ++i) w.OutputConvert(0, in, w.AddBlob({3, 2, 8, 8}));
       }},
      {"convolution output size",
       [](NetDescWriter& w, netdesc::BlobId in) {
         // The four weights make this a 1x1 kernel from 2 to 2 channels, which keeps the height of
         // 8; an output height of 7 contradicts it.
         w.Convolution({}, in, w.AddBlob({3, 2, 7, 8}), {std::vector<float>(4, 1.0f), {}, 0});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetDescWriter w;
    const auto data = w.AddBlob({3, 2, 8, 8}, netdesc::kClassInput);
    w.Input(data);
    c.add(w, data);
    w.NameInput(data, "data");
    GpuNet* net = nullptr;
    EXPECT_EQ(NetData(w).Create({InputDesc("data", 2)}, &net), kGpuErrBadNetwork);
    // A refused network must leave the caller's pointer null, so there is nothing to destroy after
    // the error.
    EXPECT_EQ(net, nullptr);
  }
}

// Sizes the planner derives from description words: temporaries from pads,
// strides and kernels, planes, launch counts and the plan's device memory
// are refused before anything is sized from them.
TEST(TensorPlanner, SizesFromTheDescriptionStayBounded) {
  // Equals 1048576. As the width of a plane 4096 high it gives 2^32 elements, a count that would
  // wrap to 0 in 32 bits.
  constexpr int32_t kBig = 1 << 20;
  struct Case {
    const char* what;
    netdesc::Shape input;
    void (*add)(NetDescWriter&, netdesc::BlobId);
    int32_t code;
  };
  const Case cases[] = {
      {"convolution pads beyond the side limit",
       {3, 2, 8, 8},
       [](NetDescWriter& w, netdesc::BlobId in) {
         netdesc::ConvSpec c;
         // The padded height is 8 + 2 * 2^20 = 2097160. With a kernel height of 1 and a stride of
         // 2^20 the output height is 2097159 / 1048576 + 1 = 3, just what the output blob
         // declares. The shape rule is therefore met, and only the padded side is left to refuse.
         c.padTop = c.padBottom = kBig;
         c.strideH = kBig;
         w.Convolution(c, in, w.AddBlob({3, 2, 3, 8}), {});
       },
       kGpuErrBadNetwork},
      {"pooling extent beyond the side limit",
       {3, 2, 8, 8},
       [](NetDescWriter& w, netdesc::BlobId in) {
         netdesc::PoolSpec p;
         p.strideH = kBig;
         // The same padded height of 2097160, now under the ceil rule: a little more than 2
         // strides rounds up to 3, plus 1 gives the declared 4. The output shape is consistent and
         // cannot be the reason for the refusal.
         p.padTop = p.padBottom = kBig;
         p.padEnabled = 1;
         w.Pooling(p, in, w.AddBlob({3, 2, 4, 4}));
       },
       kGpuErrBadNetwork},
      {"deconvolution full size beyond the side limit",
       {3, 2, 8, 8},
       [](NetDescWriter& w, netdesc::BlobId in) {
         netdesc::DeconvSpec d;
         // At stride 1 the full height is 7 + 2^21 = 2097159, while the full width is 7 + 2 = 9 as
         // declared. The small output height of 8 is no error in itself, since outputs below full
         // size are allowed.
         d.kernelH = 2 * kBig;
         d.strideH = d.strideW = 1;
         w.Deconvolution(d, in, w.AddBlob({3, 2, 8, 9}), {});
       },
       kGpuErrBadNetwork},
      {"a plane of more than 2^31 elements",
       {3, 1, 4096, kBig},
       [](NetDescWriter&, netdesc::BlobId) {},
       kGpuErrBadNetwork},
      {"launches beyond the instance table's limit",
       {3, 40000, 1, 1},
       [](NetDescWriter& w, netdesc::BlobId in) {
         netdesc::ConvSpec depthwise;
         // One channel a group. The two layers together have 80000 groups.
         depthwise.groups = 40000;
         const auto a = w.AddBlob({3, 40000, 1, 1});
         w.Convolution(depthwise, in, a, {});
         w.Convolution(depthwise, a, w.AddBlob({3, 40000, 1, 1}), {});
       },
       kGpuErrBadNetwork},
      {"pooled images beyond the plan's budget",
       {3, 64, 2048, 2048},
       [](NetDescWriter&, netdesc::BlobId) {},
       kGpuErrGpuMemory},
  };
  // Keeps the kernel cache alive, so that the refused networks do not rebuild it.
  NetGuard keeper;
  ASSERT_EQ(NetData(ConvChain(1)).Create({InputDesc("data", 2)}, &keeper.net), kGpuOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetDescWriter w;
    const auto data = w.AddBlob(c.input, netdesc::kClassInput);
    w.Input(data);
    c.add(w, data);
    w.NameInput(data, "data");
    GpuNet* net = nullptr;
    // Only the last case expects the memory error: 64 planes of 2048 x 2048 are 2^28 elements, 1
    // GiB as 32-bit floats, although one plane has just 2^22.
    EXPECT_EQ(NetData(w).Create({InputDesc("data", 16)}, &net), c.code);
    EXPECT_EQ(net, nullptr);
  }
}

// A 7 x 7 x 96 inner product runs in two launches through an intermediate
// that the planner makes in the context: the largest over such layers.
TEST(TensorPlanner, TwoStageInnerProductGetsItsIntermediate) {
  NetDescWriter w;
  const auto data = w.AddBlob({3, 96, 7, 7}, netdesc::kClassInput);
  const auto a = w.AddBlob({1, 1, 1, 10}, netdesc::kClassOutput);
  const auto b = w.AddBlob({1, 1, 1, 30}, netdesc::kClassOutput);
  w.Input(data);
  // One weight for each output and input element: 10 outputs times 96 channels times 49 positions.
  w.InnerProduct(0, data, a, std::vector<float>(10 * 96 * 49, 0.5f), {});
  w.InnerProduct(0, data, b, std::vector<float>(30 * 96 * 49, 0.5f), {});
  w.NameInput(data, "data");
  w.NameOutput(a, "a");
  w.NameOutput(b, "b");
  NetGuard g;
  ASSERT_EQ(NetData(w).Create({InputDesc("data", 16)}, &g.net), kGpuOk);
  const GpuNetContext* ctx = g.net->context;
  // Four for the input and two for each inner product, one for each stage.
  EXPECT_EQ(ctx->kernelInstanceCount, 4 + 2 + 2);
  ASSERT_NE(ctx->innerProductSlot.memory, nullptr);
  EXPECT_EQ(ctx->innerProductSlot.memory->heightCapacity, 8);
  EXPECT_EQ(ctx->innerProductSlot.memory->sliceCapacity, 96);
  // Both layers share this one slot, so its size follows the larger one: 30 outputs end up as a
  // width of 32, the 96 slices match the channels, and a height of 8 covers the 7 rows.
  EXPECT_EQ(ctx->innerProductSlot.memory->widthCapacity, 32);
}

TEST(TensorPlanner, SmallerDeconvolutionGetsAFullSizeTemporary) {
  NetDescWriter w;
  const auto data = w.AddBlob({3, 2, 8, 8}, netdesc::kClassInput);
  // One less than the full size of 16 on each side, so the result cannot be written straight into
  // the output.
  const auto out = w.AddBlob({3, 2, 15, 15}, netdesc::kClassOutput);
  w.Input(data);
  w.Deconvolution({}, data, out, {std::vector<float>(16, 1.0f), {}, 0});
  w.NameInput(data, "data");
  w.NameOutput(out, "out");
  NetGuard g;
  ASSERT_EQ(NetData(w).Create({InputDesc("data", 2)}, &g.net), kGpuOk);
  const auto* d = static_cast<DeconvLayerParams*>(g.net->layers[1].params);
  EXPECT_NE(GpuAllocOf(d->tempId), 0u);
  bool found = false;
  for (int32_t i = 0; i < g.net->context->poolCount; ++i) {
    const GpuMemRecord& r = g.net->context->pool[i];
    if (r.allocId == static_cast<int32_t>(GpuAllocOf(d->tempId))) {
      // The comparison is not exact because a pooled image may be larger than the tensor needs.
      // The flag stays false if no record carries the temporary's id.
      found = r.heightCapacity >= 16 && r.widthCapacity >= 16;
    }
  }
  EXPECT_TRUE(found);
}

TEST(TensorPlanner, InstanceCountOfInputAndTwoInstanceNorms) {
  NetDescWriter w;
  const auto data = w.AddBlob({3, 2, 4, 4}, netdesc::kClassInput);
  const auto a = w.AddBlob({3, 2, 4, 4});
  const auto b = w.AddBlob({3, 2, 4, 4}, netdesc::kClassOutput);
  // One value for each of the two channels.
  const std::vector<float> ones(2, 1.0f);
  w.Input(data);
  w.InstanceNorm(1e-5f, data, a, ones, {}, ones, ones);
  w.InstanceNorm(1e-5f, a, b, ones, {}, ones, ones);
  w.NameInput(data, "data");
  w.NameOutput(b, "out");
  NetGuard g;
  ASSERT_EQ(NetData(w).Create({InputDesc("data", 2)}, &g.net), kGpuOk);
  // Four for the input and three for each of the two normalisations.
  EXPECT_EQ(g.net->context->kernelInstanceCount, 10);
  EXPECT_EQ(g.net->context->flushPeriod, 3);
  // Pitches: width 4 stays 4, planes of 16.
  EXPECT_EQ(g.net->layers[1].outputs[0].rowPitch, 4);
  EXPECT_EQ(g.net->layers[1].outputs[0].planeSize, 16);
}

}  // namespace
