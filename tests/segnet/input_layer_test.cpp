// The Input layer's paths against CPU references: planar bytes and floats,
// resized interleaved bytes, two-plane YUV, normalisation, half precision and
// several inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "face/input/network_input.h"
#include "support/segnet_nets.h"

using netdesc::NetDescWriter;
using segtest::Entry;
using segtest::InputDesc;
using segtest::NetData;
using segtest::NetGuard;

namespace {

// Describes a network in which a single blob is both the input "data" and the output "out", so a
// run returns exactly what the Input layer made of the caller's pixels. The tests choose the input
// format through InputDesc when they create the network, then push a byte or float buffer through
// RunNet and compare the planes with values computed on the CPU. The description has to outlive
// only the Create call. RunNet takes the address of the handle because a failed run sets it to
// null.
struct Net {
  NetData data;
  explicit Net(int32_t channels, int32_t height, int32_t width) : data(Make(channels, height, width)) {}
  static NetDescWriter Make(int32_t c, int32_t h, int32_t w) {
    NetDescWriter n;
    const auto blob = n.AddBlob({3, c, h, w}, netdesc::kClassOutput);
    n.Input(blob);
    n.NameInput(blob, "data");
    n.NameOutput(blob, "out");
    return n;
  }
};

std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  // 53 is odd, so any 256 consecutive bytes are all different and a misplaced pixel shows up. The
  // sequence starts 7, 60, 113 and wraps at index 5 to 16.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 53 + 7) & 0xFF);
  return v;
}

// Runs the network once; the output planes are C x H x W floats.
int32_t RunNet(GpuNet** net, GpuNetIoEntry in, int32_t c, int32_t h, int32_t w, std::vector<float>& out) {
  // Sizes the buffer before its address is taken. The -1 fill exposes values that were never
  // written when the expected data is not negative.
  out.assign(static_cast<size_t>(c * h * w), -1.0f);
  GpuNetIoEntry o = Entry("out", kGpuElemF32, c, h, w, out.data());
  return GpuNetRun(1, &in, net, 1, &o);
}

TEST(InputLayer, PlanarBytesAndFloats) {
  // One width is a multiple of four and the other is not.
  for (int32_t width : {8, 6}) {
    SCOPED_TRACE(width);
    Net net(2, 3, width);
    NetGuard g;
    ASSERT_EQ(net.data.Create({InputDesc("data", 16)}, &g.net), kGpuOk);
    std::vector<uint8_t> bytes = Bytes(static_cast<size_t>(2 * 3 * width));
    std::vector<float> out;
    ASSERT_EQ(RunNet(&g.net, Entry("data", kGpuElemU8, 2, 3, width, bytes.data()), 2, 3, width, out), kGpuOk);
    // Bytes arrive as floats of the same value, 0 to 255, not scaled to 0 to 1.
    EXPECT_EQ(out, std::vector<float>(bytes.begin(), bytes.end()));
    std::vector<float> floats(bytes.size());
    // Multiples of 0.25 are exact in float, so the comparison can ask for equality.
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(i) * 0.25f;
    ASSERT_EQ(RunNet(&g.net, Entry("data", kGpuElemF32, 2, 3, width, floats.data()), 2, 3, width, out), kGpuOk);
    EXPECT_EQ(out, floats);
  }
}

TEST(InputLayer, ResizedInterleavedWithMeanAndScale) {
  const float means[3] = {10.0f, 20.0f, 30.0f}, scales[3] = {0.5f, 1.0f, 2.0f};
  struct Case {
    int32_t subtract, scale;
  };
  for (const Case& c : {Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
    // Traces as 2 for mean only, 1 for scale only and 3 for both.
    SCOPED_TRACE(c.subtract * 2 + c.scale);
    Net net(3, 6, 8);
    NetGuard g;
    ASSERT_EQ(net.data.Create({InputDesc("data", 0x20001, c.subtract, c.scale, means, scales)}, &g.net), kGpuOk);
    std::vector<uint8_t> src = Bytes(3 * 9 * 13);
    std::vector<uint8_t> resized(3 * 6 * 8);
    // The reference resize takes width before height, 13 x 9 to 8 x 6, while the entries and the
    // network give height first.
    ASSERT_EQ(ResizeBilinearU8Fixed(src.data(), 3, 13, 9, resized.data(), 8, 6), 0);
    std::vector<float> out;
    ASSERT_EQ(RunNet(&g.net, Entry("data", kGpuElemU8, 3, 9, 13, src.data()), 3, 6, 8, out), kGpuOk);
    for (int32_t ch = 0; ch < 3; ++ch) {
      for (int32_t i = 0; i < 48; ++i) {
        // The channel order is reversed on the way in: plane 0 comes from the third byte of each
        // pixel, so for i = 5 it is byte 17. Means and scales are indexed by the output plane, not
        // by the source byte.
        float v = static_cast<float>(resized[static_cast<size_t>(i * 3 + (2 - ch))]);
        // The mean comes off before scaling. A byte of 100 in plane 0 gives (100 - 10) * 0.5 = 45;
        // the other order would give 40.
        if (c.subtract == 1) v -= means[ch];
        if (c.scale == 1) v *= scales[ch];
        ASSERT_FLOAT_EQ(out[static_cast<size_t>(ch * 48 + i)], v) << ch << " " << i;
      }
    }
  }
}

TEST(InputLayer, TwoPlaneYuv) {
  const int32_t H = 4, W = 6;
  // 24 luma bytes are followed by 12 chroma bytes, two rows of three pairs.
  std::vector<uint8_t> yuv = Bytes(static_cast<size_t>(H * W * 3 / 2));
  for (int32_t nv : {32, 64}) {
    SCOPED_TRACE(nv);
    Net net(3, H, W);
    NetGuard g;
    ASSERT_EQ(net.data.Create({InputDesc("data", nv)}, &g.net), kGpuOk);
    std::vector<float> out;
    ASSERT_EQ(RunNet(&g.net, Entry("data", kGpuElemU8, 3, H, W, yuv.data()), 3, H, W, out), kGpuOk);
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const float luma = yuv[static_cast<size_t>(y * W + x)];
        // Each 2 x 2 block of pixels shares one chroma pair. For x = 3, y = 2 the pair starts at
        // 24 + 1 * 6 + 2 = 32. Format 32 stores U first and 64 stores V first.
        const uint8_t* ch = &yuv[static_cast<size_t>(W * H + (y / 2) * W + (x & ~1))];
        const float u = static_cast<float>(ch[nv == 32 ? 0 : 1]) - 128.0f;
        const float v = static_cast<float>(ch[nv == 32 ? 1 : 0]) - 128.0f;
        const float rgb[3] = {luma + 1.402f * v, luma - 0.344136f * u - 0.714136f * v, luma + 1.772f * u};
        for (int c = 0; c < 3; ++c) {
          // The conversion can leave the byte range: luma 250 with v = 100 gives a red of about
          // 390, which must become 255.
          const float want = std::fmin(255.0f, std::fmax(0.0f, rgb[c]));
          EXPECT_NEAR(out[static_cast<size_t>((c * H + y) * W + x)], want, 1e-3f);
        }
      }
    }
  }
  Net net(3, H, W);
  // Each pair differs from the network's 3 x 4 x 6 in one dimension, first the width, then the
  // channels.
  for (const auto& [channels, width] : {std::pair{3, 5}, std::pair{2, 6}}) {
    GpuNet* n = nullptr;
    // A rejected run clears the handle, so each turn has to create a new network.
    ASSERT_EQ(net.data.Create({InputDesc("data", 32)}, &n), kGpuOk);
    std::vector<float> out;
    EXPECT_EQ(RunNet(&n, Entry("data", kGpuElemU8, channels, H, width, yuv.data()), 3, H, W, out), kGpuErrInputSize);
    EXPECT_EQ(n, nullptr);
  }
}

TEST(InputLayer, HalfPrecisionUsesTheStagingImages) {
  const float means[3] = {128.0f, 128.0f, 128.0f};
  Net net(3, 4, 8);
  NetGuard g;
  ASSERT_EQ(net.data.Create({InputDesc("data", 2, 1, 0, means)}, &g.net, 1), kGpuOk);
  // The staging memory is already there after Create, before any run.
  EXPECT_NE(g.net->context->staging[0].memory, nullptr);
  EXPECT_NE(g.net->context->staging[3].memory, nullptr);
  std::vector<uint8_t> px = Bytes(3 * 4 * 8);
  std::vector<float> out;
  ASSERT_EQ(RunNet(&g.net, Entry("data", kGpuElemU8, 3, 4, 8, px.data()), 3, 4, 8, out), kGpuOk);
  // This format keeps the byte order within a pixel, unlike the resized case above: plane c comes
  // from byte c.
  for (int32_t c = 0; c < 3; ++c) {
    for (int32_t i = 0; i < 32; ++i) {
      // Small integers are exact in half precision.
      EXPECT_EQ(out[static_cast<size_t>(c * 32 + i)], static_cast<float>(px[static_cast<size_t>(i * 3 + c)]) - 128.0f);
    }
  }
}

TEST(InputLayer, TwoInputsUseTwoStagingRecordsAndTheCursorWraps) {
  NetDescWriter w;
  const auto data = w.AddBlob({3, 3, 4, 4}, netdesc::kClassOutput);
  const auto mask = w.AddBlob({3, 1, 4, 4}, netdesc::kClassOutput);
  w.Input(data);
  w.Input(mask);
  w.NameInput(data, "data");
  w.NameInput(mask, "premask");
  w.NameOutput(data, "out");
  w.NameOutput(mask, "mask");
  NetGuard g;
  // The NetData is a temporary that is gone before GpuNetRun, so the run depends on the created
  // network alone.
  ASSERT_EQ(NetData(w).Create({InputDesc("data", 2), InputDesc("premask", 4)}, &g.net), kGpuOk);
  std::vector<uint8_t> px = Bytes(48), m = Bytes(16);
  std::vector<float> out(48), outMask(16);
  GpuNetIoEntry in[2] = {Entry("data", kGpuElemU8, 3, 4, 4, px.data()),
                         Entry("premask", kGpuElemU8, 1, 4, 4, m.data())};
  GpuNetIoEntry o[2] = {Entry("out", kGpuElemF32, 3, 4, 4, out.data()),
                        Entry("mask", kGpuElemF32, 1, 4, 4, outMask.data())};
  ASSERT_EQ(GpuNetRun(2, in, &g.net, 2, o), kGpuOk);
  EXPECT_EQ(outMask, std::vector<float>(m.begin(), m.end()));
  // Two inputs move the cursor from 0 to 1 and back to 0, so the next run starts at the first
  // record again. The planes in record 1 show that the second input did not reuse record 0.
  EXPECT_EQ(g.net->context->inputCursor, 0);
  EXPECT_NE(g.net->context->inputStaging[1].planes, nullptr);
  EXPECT_EQ(g.net->context->kernelInstances[0], nullptr);  // plain uploads launch nothing
}

}  // namespace
