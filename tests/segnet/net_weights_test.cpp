// Weight loaders: each record type consumes exactly its chunk, rejects chunks
// that do not fit it, and lays its kernel images out row by row.
#include <gtest/gtest.h>

#include <vector>

#include "segnet/kernel_cache.h"
#include "segnet/layer_params.h"
#include "segnet/net_description.h"
#include "segnet/net_weights.h"
#include "support/segnet_nets.h"

using netdesc::NetDescWriter;
using segtest::HostNet;
using segtest::InputDesc;

namespace {

// Builds small nets with NetDescWriter, lets Load parse the description and then load the weight
// blob, and checks either the return code or the buffers and images read back from the device. One
// kernel cache serves the whole suite and is copied into each HostNet, so the read helpers can use
// the suite's queue on any net's objects. Iota fills weights with rising values, so a value read
// back tells its source position. A Released guard follows each HostNet, so its layers go before
// the suite's cache does.
class WeightsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cache_ = new GpuKernelCache;
    ASSERT_EQ(GpuKernelCacheCreate(cache_), CL_SUCCESS);
  }
  // Runs after the last test, when the guards have released the layers made with copies of this
  // cache's handles.
  static void TearDownTestSuite() {
    GpuKernelCacheRelease(cache_);
    delete cache_;
  }

  // Reads and loads; the net keeps its GPU objects until Release().
  int32_t Load(const NetDescWriter& w, HostNet& h, int32_t precision = 0, int32_t dropBytes = 0) {
    // Copying the struct shares the handles but lets the precision differ per load without
    // changing the suite's cache.
    h.ctx.cache = *cache_;
    h.ctx.cache.precision = precision;
    const std::vector<float> desc = w.Description();
    // Held in a member, so the bytes outlive this call along with the net.
    weights_ = w.Weights();
    const std::vector<GpuNetInputDesc> inputs = {InputDesc("data", 2)};
    const int32_t err =
        GpuNetParseDescription(desc.data(), static_cast<int32_t>(desc.size()), 1, inputs.data(), &h.net);
    // Loading works on the layers the parser put into the net, so a parse error ends here with its
    // own code.
    if (err != kGpuOk) return err;
    // Only the stated size shrinks by dropBytes; the vector keeps its full length, so the dropped
    // bytes still exist behind the stated end.
    return GpuNetLoadWeights(&h.ctx.cache, weights_.data(),
                             static_cast<uint32_t>(weights_.size()) - static_cast<uint32_t>(dropBytes), inputs.data(),
                             1, &h.net);
  }

  // The read blocks, so the vector is filled on return; count is in floats, hence the factor 4 for
  // bytes.
  std::vector<float> ReadBuffer(const GpuFloatBuffer& b) {
    std::vector<float> v(static_cast<size_t>(b.count));
    EXPECT_EQ(clEnqueueReadBuffer(cache_->queue, b.buffer, CL_TRUE, 0, v.size() * 4, v.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    return v;
  }

  // Four floats make one texel, so a rowLength of 36 is read as 9 texels with a row pitch of 144
  // bytes. This holds for float images with a rowLength divisible by 4; half images would not fill
  // the vector with floats.
  std::vector<float> ReadImage(const GpuWeightImage& img) {
    std::vector<float> v(static_cast<size_t>(img.rowCount) * static_cast<size_t>(img.rowLength));
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {static_cast<size_t>(img.rowLength / 4), static_cast<size_t>(img.rowCount), 1};
    EXPECT_EQ(clEnqueueReadImage(cache_->queue, img.image, CL_TRUE, origin, region,
                                 static_cast<size_t>(img.rowLength) * 4, 0, v.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    return v;
  }

  static GpuKernelCache* cache_;
  std::vector<uint8_t> weights_;
};

GpuKernelCache* WeightsTest::cache_ = nullptr;

// Declare it after the net it guards: destruction runs in reverse order, so the layers are
// released while the net still exists, also when an ASSERT leaves the test early.
struct Released {
  HostNet& h;
  ~Released() { GpuNetReleaseLayers(&h.net); }
};

// With the default start, the value at index i is i + 1, so reading 10 means source index 9.
std::vector<float> Iota(size_t n, float start = 1.0f) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i);
  return v;
}

// Each case adds one layer reading `data` (3 x 4 x 4) and writing `out`, then
// a BatchNorm whose counts only match when the first layer consumed exactly
// its chunk.
TEST_F(WeightsTest, EveryLoaderConsumesExactlyItsChunk) {
  using Add = void (*)(NetDescWriter&, netdesc::BlobId, netdesc::BlobId);
  struct Case {
    const char* type;
    Add add;
  };
  const Case cases[] = {
      {"conv 3x3",
       [](NetDescWriter& w, auto in, auto out) {
         netdesc::ConvSpec c;
         c.kernelH = c.kernelW = 3;
         c.padTop = c.padBottom = c.padLeft = c.padRight = 1;
         c.biasTerm = 1;
         // 4 outputs x 3 inputs x 9 taps make 108 weights, followed by 4 biases and the format
         // word 0.
         w.Convolution(c, in, out, {Iota(4 * 3 * 9), Iota(4), 0});
       }},
      {"conv without dense weights", [](NetDescWriter& w, auto in, auto out) { w.Convolution({}, in, out, {}); }},
      {"deconv without dense weights",
       [](NetDescWriter& w, auto in, auto) {
         // The layer writes an 8 x 8 blob of its own; the closing BatchNorm still reads `out`,
         // whose 4 channels fix its counts.
         w.Deconvolution({}, in, w.AddBlob({3, 4, 8, 8}), {});
       }},
      {"conv elt sum",
       [](NetDescWriter& w, auto in, auto out) {
         // The default kernel has one tap, so 4 outputs x 3 inputs need 12 weights.
         w.ConvEltSum({}, 0, in, in, out, {Iota(4 * 3), {}, 0});
       }},
      {"deconv",
       [](NetDescWriter& w, auto in, auto out) {
         netdesc::DeconvSpec d;
         d.biasTerm = 1;
         // 4 outputs x 3 inputs x 4 taps of the default 2x2 kernel make 48 weights.
         w.Deconvolution(d, in, out, {Iota(4 * 3 * 4), Iota(4), 0});
       }},
      {"batch norm",
       [](NetDescWriter& w, auto in, auto) { w.BatchNorm(in, w.AddBlob(w.ShapeOf(in)), Iota(3), Iota(3)); }},
      {"eltwise sum, no coefficients",
       [](NetDescWriter& w, auto in, auto out) {
         w.Eltwise(1, {in, in}, out);
       }},
      {"eltwise sum with coefficients",
       [](NetDescWriter& w, auto in, auto out) {
         // One coefficient per input, so two here.
         w.Eltwise(1, {in, in}, out, {0.5f, 2.0f});
       }},
      {"eltwise max",
       [](NetDescWriter& w, auto in, auto out) {
         w.Eltwise(2, {in, in}, out);
       }},
      {"inner product",
       [](NetDescWriter& w, auto in, auto) {
         // The input flattens to 3 x 4 x 4 = 48 values, which gives 4 x 48 = 192 weights and 4
         // biases.
         w.InnerProduct(1, in, w.AddBlob({1, 1, 1, 4}), Iota(4 * 48), Iota(4));
       }},
      {"relu plain", [](NetDescWriter& w, auto in, auto out) { w.ReLU(0, in, out); }},
      {"relu shared slope", [](NetDescWriter& w, auto in, auto out) { w.ReLU(1, in, out, {0.1f}); }},
      {"prelu", [](NetDescWriter& w, auto in, auto out) { w.ReLU(2, in, out, Iota(3)); }},
      {"scale with bias",
       [](NetDescWriter& w, auto in, auto) { w.Scale(1, in, w.AddBlob(w.ShapeOf(in)), Iota(3), Iota(3)); }},
      {"upsample",
       [](NetDescWriter& w, auto in, auto out) {
         w.Upsample(2, in, out, {2.0f, 2.0f});
       }},
      {"normalize shared", [](NetDescWriter& w, auto in, auto out) { w.Normalize(0, 1, 1, 1e-6f, in, out, {3.0f}); }},
      {"normalize per channel",
       [](NetDescWriter& w, auto in, auto out) { w.Normalize(0, 1, 0, 1e-6f, in, out, Iota(3)); }},
      {"prior box",
       [](NetDescWriter& w, auto in, auto out) {
         netdesc::PriorBoxSpec p;
         p.minSizes = {30.0f};
         p.aspectRatios = {2.0f, 3.0f};
         w.PriorBox(p, {in, in}, out);
       }},
      {"instance norm affine",
       [](NetDescWriter& w, auto in, auto out) { w.InstanceNorm(1e-5f, in, out, Iota(3), Iota(4), Iota(3), Iota(3)); }},
      {"instance norm",
       [](NetDescWriter& w, auto in, auto out) { w.InstanceNorm(1e-5f, in, out, Iota(3), {}, Iota(3), Iota(3)); }},
      {"mvn", [](NetDescWriter& w, auto in, auto out) { w.MVN(1, 1, 1e-9f, in, out); }},
      {"pooling (no weights)", [](NetDescWriter& w, auto in, auto out) { w.Pooling({}, in, out); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    NetDescWriter w;
    const auto data = w.AddBlob({3, 3, 4, 4}, netdesc::kClassInput);
    const auto out = w.AddBlob({3, 4, 4, 4});
    const auto tail = w.AddBlob({3, 4, 4, 4});
    w.Input(data);
    c.add(w, data, out);
    // The second array starts at 10, so it cannot be confused with the first, which holds 1 to 4.
    w.BatchNorm(out, tail, Iota(4), Iota(4, 10.0f));
    w.NameInput(data, "data");
    {
      // The inner scope releases this net before the same blob is loaded again into a fresh one.
      HostNet h;
      Released r{h};
      ASSERT_EQ(Load(w, h), kGpuOk);
      // Layer 0 is the input and layer 1 the case's own, so the BatchNorm is layer 2.
      const auto* tailBlock = static_cast<BatchNormParams*>(h.net.layers[2].params);
      EXPECT_EQ(ReadBuffer(tailBlock->arrayB), Iota(4, 10.0f));
    }
    if (!w.Weights().empty()) {
      HostNet h;
      Released r{h};
      EXPECT_EQ(Load(w, h, 0, 4), kGpuErrWeights) << "a blob one word short";
    }
  }
}

TEST_F(WeightsTest, ChunksThatDoNotFitTheirLayer) {
  struct Case {
    const char* what;
    void (*add)(NetDescWriter&, netdesc::BlobId, netdesc::BlobId);
    int32_t code;
  };
  const Case cases[] = {
      {"prelu slope count", [](NetDescWriter& w, auto in, auto out) { w.ReLU(2, in, out, Iota(2)); }, kGpuErrWeights},
      {"conv weight count",
       [](NetDescWriter& w, auto in, auto out) {
         // Three inputs, four outputs and one tap need 12 weights, so 5 cannot fit.
         w.Convolution({}, in, out, {Iota(5), {}, 0});
       },
       kGpuErrWeights},
      {"conv format word",
       [](NetDescWriter& w, auto in, auto out) {
         w.Convolution({}, in, out, {{}, {}, 7});
       },
       kGpuErrWeights},
      {"conv groups 0",
       [](NetDescWriter& w, auto in, auto out) {
         netdesc::ConvSpec c;
         // Zero groups must be refused before channels are divided by the group count.
         c.groups = 0;
         w.Convolution(c, in, out, {});
       },
       kGpuErrWeights},
      {"conv groups above the input channels",
       [](NetDescWriter& w, auto in, auto out) {
         netdesc::ConvSpec c;
         // In integers 3 / 4 is 0 channels per group, so a weight count built on it would be 0 and
         // agree with the empty weights; the group count itself has to be checked.
         c.groups = 4;  // on three input channels
         w.Convolution(c, in, out, {});
       },
       kGpuErrWeights},
      {"conv output channels not divisible by groups",
       [](NetDescWriter& w, auto in, auto) {
         netdesc::ConvSpec c;
         // The 3 input channels divide evenly, so the refusal must come from the outputs: 4 over 3
         // groups leaves 1.
         c.groups = 3;
         w.Convolution(c, in, w.AddBlob({3, 4, 4, 4}), {});
       },
       kGpuErrWeights},
      {"conv weight count beyond 64 bits",
       [](NetDescWriter& w, auto in, auto out) {
         netdesc::ConvSpec c;
         // The two sides multiply to nearly 2^62, and the 12 channel pairs push the count past
         // 2^64, so a wrapped product must not be taken for the real count.
         c.kernelH = c.kernelW = 0x7FFFFFFF;
         w.Convolution(c, in, out, {Iota(4), {}, 0});
       },
       kGpuErrWeights},
      {"deconv groups above the input channels",
       [](NetDescWriter& w, auto in, auto out) {
         netdesc::DeconvSpec d;
         // As with the convolution, 3 channels over 2^28 groups is 0 per group, which would match
         // empty weights.
         d.groups = 1 << 28;
         w.Deconvolution(d, in, out, {});
       },
       kGpuErrWeights},
      {"deconv format word",
       [](NetDescWriter& w, auto in, auto out) {
         w.Deconvolution({}, in, out, {{}, {}, 7});
       },
       kGpuErrWeights},
      {"deconv weight count beyond 64 bits",
       [](NetDescWriter& w, auto in, auto out) {
         netdesc::DeconvSpec d;
         d.kernelH = d.kernelW = 0x7FFFFFFF;
         w.Deconvolution(d, in, out, {Iota(4), {}, 0});
       },
       kGpuErrWeights},
      {"inner product weight count beyond 64 bits",
       [](NetDescWriter& w, auto in, auto) {
         // 2^60 output values times 48 inputs is 3 x 2^64, which wraps to exactly 0 in 64 bits.
         w.InnerProduct(0, in, w.AddBlob({3, 1 << 20, 1 << 20, 1 << 20}), Iota(4), {});
       },
       kGpuErrWeights},
      {"full-depth conv elt sum",
       [](NetDescWriter& w, auto in, auto out) {
         netdesc::ConvSpec c;
         c.fullDepth = 1;
         w.ConvEltSum(c, 0, in, in, out, {});
       },
       kGpuErrWeights},
      {"1x1 transposed deconv",
       [](NetDescWriter& w, auto in, auto out) {
         netdesc::DeconvSpec d;
         d.kernelH = d.kernelW = 1;
         // 12 weights are the right count for 3 x 4 channels and one tap, so it is the 1x1 kernel
         // in this format that is refused, not the count.
         w.Deconvolution(d, in, out, {Iota(12), {}, 0});
       },
       kGpuErrWeights},
      {"batch norm count", [](NetDescWriter& w, auto in, auto out) { w.BatchNorm(in, out, Iota(3), Iota(2)); },
       kGpuErrHostMemory},
      {"normalize shared count",
       [](NetDescWriter& w, auto in, auto out) { w.Normalize(0, 1, 1, 1e-6f, in, out, Iota(3)); }, kGpuErrWeights},
      {"eltwise coefficient count",
       [](NetDescWriter& w, auto in, auto out) {
         w.Eltwise(1, {in, in}, out, {1.0f});
       },
       kGpuErrWeights},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetDescWriter w;
    const auto data = w.AddBlob({3, 3, 4, 4}, netdesc::kClassInput);
    // The host memory code marks the batch norm case, whose output needs the 3 channels of its
    // input; the other cases use 4.
    const auto out = w.AddBlob({3, c.code == kGpuErrHostMemory ? 3 : 4, 4, 4});
    w.Input(data);
    c.add(w, data, out);
    w.NameInput(data, "data");
    HostNet h;
    // The guard also covers loads that fail, releasing whatever layers were set up before the
    // error.
    Released r{h};
    EXPECT_EQ(Load(w, h), c.code);
  }
}

TEST_F(WeightsTest, KernelImageLayouts) {
  NetDescWriter w;
  const auto data = w.AddBlob({3, 3, 4, 4}, netdesc::kClassInput);
  // No layer writes this blob; it gives the inner product 10 inputs, hence 20 weights for 2
  // outputs.
  const auto vec = w.AddBlob({1, 1, 1, 10});
  const auto a = w.AddBlob({3, 2, 4, 4});
  const auto b = w.AddBlob({3, 2, 8, 8});
  const auto ip = w.AddBlob({1, 1, 1, 2});
  w.Input(data);
  netdesc::ConvSpec c3;
  c3.kernelH = c3.kernelW = 3;
  w.Convolution(c3, data, a, {Iota(2 * 3 * 9), {}, 0});
  netdesc::DeconvSpec d;  // 2x2 stride 2, transposed source [group][in][out][taps]
  w.Deconvolution(d, data, b, {Iota(3 * 2 * 4), {}, 0});
  w.InnerProduct(0, vec, ip, Iota(20), {});
  // Reads 3 channels but writes a blob of 2, so the slope count checked below shows that it
  // follows the input.
  w.ReLU(0, data, a);
  w.NameInput(data, "data");
  for (int32_t precision : {0, 1}) {
    SCOPED_TRACE(precision);
    HostNet h;
    Released r{h};
    ASSERT_EQ(Load(w, h, precision), kGpuOk);
    if (precision == 1) {
      const auto* conv = static_cast<ConvLayerParams*>(h.net.layers[1].params);
      EXPECT_EQ(conv->kernel.rowLength, 3 * 12);
      continue;  // the half images hold the same layout in halves
    }
    const auto* conv = static_cast<ConvLayerParams*>(h.net.layers[1].params);
    ASSERT_EQ(conv->kernel.rowCount, 2);
    // A row holds one output channel: 3 inputs, each with its 9 taps padded to 12, a whole number
    // of texels.
    ASSERT_EQ(conv->kernel.rowLength, 3 * 12);
    const std::vector<float> rows = ReadImage(conv->kernel);
    EXPECT_EQ(rows[0], 1.0f);
    EXPECT_EQ(rows[8], 9.0f);
    EXPECT_EQ(rows[9], 0.0f);  // taps padded to 12
    // Index 12 starts input 1, whose first tap follows the 9 of input 0. Output 1 starts at 36
    // after 27 source taps, hence 28 there.
    EXPECT_EQ(rows[12], 10.0f);
    EXPECT_EQ(rows[36], 28.0f);  // second output channel
    const auto* dec = static_cast<DeconvLayerParams*>(h.net.layers[2].params);
    ASSERT_EQ(dec->kernel.rowCount, 2);
    ASSERT_EQ(dec->kernel.rowLength, 4 * 3);
    const std::vector<float> drows = ReadImage(dec->kernel);
    // Row o, block i holds the taps of (input i, output o): source (i * 2 + o) * 4.
    EXPECT_EQ(drows[0], 1.0f);
    // Output 0, input 1 comes from source (1 * 2 + 0) * 4 = 8, value 9; output 1, input 0 from
    // source 4, value 5.
    EXPECT_EQ(drows[4], 9.0f);
    EXPECT_EQ(drows[12], 5.0f);
    const auto* inner = static_cast<InnerProductParams*>(h.net.layers[3].params);
    // The 10 inputs are padded to 12, so row 1 starts at index 12 with source weight 10, value 11.
    EXPECT_EQ(inner->kernel.rowLength, 12);
    EXPECT_EQ(inner->kernel.rowCount, 2);
    EXPECT_EQ(ReadImage(inner->kernel)[12], 11.0f);
    // A layer without bias still gets a buffer, with a single zero.
    EXPECT_EQ(ReadBuffer(inner->bias), std::vector<float>(1, 0.0f));
    const auto* relu = static_cast<ReluParams*>(h.net.layers[4].params);
    EXPECT_EQ(ReadBuffer(relu->slopes), std::vector<float>(3, 0.0f));
  }
}

TEST_F(WeightsTest, RowPerOutputDeconvLayout) {
  // With this writer argument the source is ordered output first, then input, unlike the default
  // order in the test above.
  NetDescWriter w(187);
  const auto data = w.AddBlob({3, 3, 4, 4}, netdesc::kClassInput);
  const auto b = w.AddBlob({3, 2, 8, 8});
  w.Input(data);
  w.Deconvolution({}, data, b, {Iota(2 * 3 * 4), {}, 0});
  w.NameInput(data, "data");
  HostNet h;
  Released r{h};
  ASSERT_EQ(Load(w, h), kGpuOk);
  const auto* dec = static_cast<DeconvLayerParams*>(h.net.layers[1].params);
  const std::vector<float> rows = ReadImage(dec->kernel);
  ASSERT_EQ(dec->kernel.rowLength, 12);
  // Source (0 * 3 + 1) * 4 = 4 gives 5, and output 1, input 0 at source 12 gives 13; the default
  // order puts 9 and 5 at these two places.
  EXPECT_EQ(rows[4], 5.0f);    // output 0, input 1
  EXPECT_EQ(rows[12], 13.0f);  // output 1, input 0
}

}  // namespace
