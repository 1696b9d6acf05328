// Seeded random networks of the layer types the reference runs, through both
// library versions: every tensor equals the plain-loop reference after a pass
// at the build size and after reshaping passes at other sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cnn_reference.h"
#include "cnn_test_nets.h"
#include "support/block_manager.h"

namespace {

using cnntest::BuiltNet;
using cnntest::Seeded;
using cnntest::VersionA;
using cnntest::VersionB;
using cpunetdesc::CpuNetDescWriter;

// A four-dimensional map with its rows and columns at the two sizes the
// network is run at.
struct Map {
  // Index 0 of h and w belongs to the build size, index 1 to the second pass. One channel count is
  // enough because it does not depend on the size.
  int32_t tensor, c;
  int32_t h[2], w[2];
};

// Side gives 0 where a kernel does not fit, so Convolution asks this before it commits to a layer
// that would have no output at one of the two sizes.
bool Valid(const Map& m) { return m.h[0] >= 1 && m.h[1] >= 1 && m.w[0] >= 1 && m.w[1] >= 1; }

// A chain of layers over four-dimensional maps, each picked to fit the
// shapes at both sizes; with `sized` it may end in an inner product, whose
// weights fit the first size only.
class RandomNet {
 public:
  // Makes 3 to 9 draws, some of which add no layer because the pick does not fit. The head must
  // come last, since its outputs never enter maps_, and the description is taken once the writer
  // has received everything.
  RandomNet(std::mt19937& rng, cpunetdesc::Version version, const int32_t (&sides)[2], bool sized)
      : rng_(rng), w_(version), versionB_(version == cpunetdesc::Version::kB) {
    Map in = {w_.NewTensor(), 3, {sides[0], sides[1]}, {sides[0], sides[1]}};
    w_.Input(0.02f, {100.0f, 120.0f, 140.0f}, in.tensor);
    maps_.push_back(in);
    const int32_t layers = 3 + Pick(7);
    for (int32_t i = 0; i < layers; ++i) AddLayer();
    if (sized && Pick(2) == 0) Head();
    description_ = w_.Description();
  }
  const std::vector<float>& desc() const { return description_; }
  const std::vector<float>& weights() const { return w_.Weights(); }
  std::string log() const { return log_; }

 private:
  // Yields 0 to n - 1, so n must be positive. Each call advances the generator shared with the
  // test, so adding, dropping or moving a draw changes the networks that follow.
  int32_t Pick(int32_t n) { return static_cast<int32_t>(rng_() % static_cast<uint32_t>(n)); }
  Map& Last() { return maps_.back(); }

  // The guard is needed because integer division truncates toward zero: size 2, no padding, kernel
  // 3 and stride 3 would give -1 / 3 + 1 = 1 instead of 0. For size 9, pad 1, kernel 3 and stride
  // 2 the result is 8 / 2 + 1 = 5.
  static int32_t Side(int32_t size, int32_t pad, int32_t kernel, int32_t stride, int32_t dilation) {
    const int32_t reach = (kernel - 1) * dilation;
    return size + 2 * pad <= reach ? 0 : (size + 2 * pad - 1 - reach) / stride + 1;
  }

  void Convolution() {
    const Map in = Last();
    // Columns are kernel height, kernel width, two equal strides, padding and dilation.
    const int32_t shapes[][6] = {{1, 1, 1, 1, 0, 1}, {3, 3, 1, 1, 1, 1}, {3, 3, 2, 2, 1, 1}, {2, 2, 1, 1, 0, 1},
                                 {5, 5, 1, 1, 2, 1}, {1, 1, 2, 2, 0, 1}, {3, 3, 1, 1, 2, 2}, {1, 3, 1, 1, 0, 1},
                                 {7, 1, 1, 1, 0, 1}, {4, 4, 2, 2, 1, 1}, {3, 3, 3, 3, 0, 1}, {6, 6, 2, 2, 2, 1}};
    const auto& s = shapes[Pick(12)];
    cpunetdesc::ConvSpec c;
    c.kernelH = s[0], c.kernelW = s[1], c.strideH = c.strideW = s[2], c.dilation = s[5];
    c.padH = c.padW = s[4];
    if (c.kernelH != c.kernelW) c.padH = c.padW = 0;
    const int32_t kind = Pick(3);
    // Kind 1 gives each channel its own group, kind 2 makes two groups if the channel count is
    // even, and the rest use one. The output count is then built as a multiple of the group, so
    // both counts divide evenly.
    c.group = kind == 1 ? in.c : (kind == 2 && in.c % 2 == 0 ? 2 : 1);
    c.numOutput = kind == 1 ? in.c : c.group * (1 + Pick(4));
    c.biasTerm = Pick(2);
    Map out = {-1, c.numOutput, {0, 0}, {0, 0}};
    for (int32_t k = 0; k < 2; ++k) {
      out.h[k] = Side(in.h[k], c.padH, c.kernelH, c.strideH, c.dilation);
      out.w[k] = Side(in.w[k], c.padW, c.kernelW, c.strideW, c.dilation);
    }
    // Leaving before NewTensor means that a pick that does not fit uses up draws but no tensor id.
    if (!Valid(out)) return;
    out.tensor = w_.NewTensor();
    // Weights per output channel: a 3x3 kernel over 8 channels in 2 groups needs 3 * 3 * 8 / 2 =
    // 36.
    const size_t taps = static_cast<size_t>(c.kernelH * c.kernelW * in.c / c.group);
    w_.Convolution(c, in.tensor, out.tensor, Seeded(rng_, static_cast<size_t>(c.numOutput) * taps, 0.5f),
                   c.biasTerm ? Seeded(rng_, static_cast<size_t>(c.numOutput)) : std::vector<float>{});
    maps_.push_back(out);
    log_ += " conv" + std::to_string(c.kernelH) + "x" + std::to_string(c.kernelW) + "g" + std::to_string(c.group);
  }

  void Pooling() {
    const Map in = Last();
    cpunetdesc::PoolSpec p;
    const int32_t kind = Pick(4);
    p.method = Pick(2);
    if (kind == 0) {
      p.global = 1;
    } else {
      p.kernelW = p.kernelH = 2 + Pick(2);
      p.strideW = p.strideH = 1 + Pick(2);
      p.padW = p.padH = Pick(2);
    }
    // Must agree with PoolSide in the reference. The division rounds up, and with padding a last
    // window starting at or past size + pad is dropped: size 3, kernel 2, stride 2, pad 1 gives
    // ceil(1.5) + 1 = 3, then 2 * 2 >= 4 brings it to 2.
    auto side = [&](int32_t size) {
      if (p.global) return 1;
      const float steps = std::ceil(static_cast<float>(size + 2 * p.padH - p.kernelH) / static_cast<float>(p.strideH));
      int32_t out = static_cast<int32_t>(static_cast<double>(steps) + 1.0);
      if (p.padH > 0 && (out - 1) * p.strideH >= size + p.padH) --out;
      return out;
    };
    for (int32_t k = 0; k < 2; ++k) {
      if (!p.global && (in.h[k] + 2 * p.padH < p.kernelH || in.w[k] + 2 * p.padW < p.kernelW)) return;
    }
    Map out = {w_.NewTensor(), in.c, {side(in.h[0]), side(in.h[1])}, {side(in.w[0]), side(in.w[1])}};
    w_.Pooling(p, in.tensor, out.tensor);
    maps_.push_back(out);
    log_ += p.global ? " globalpool" : " pool" + std::to_string(p.kernelH);
  }

  void Activation() {
    const Map in = Last();
    const bool inPlace = Pick(2) == 0;
    Map out = in;
    if (!inPlace) out.tensor = w_.NewTensor();
    switch (Pick(3)) {
      case 0:
        w_.ReLU(Pick(2) ? 0.0f : 0.2f, in.tensor, out.tensor);
        break;
      case 1: {
        const int32_t shared = Pick(2);
        w_.PReLU(shared, in.tensor, out.tensor, Seeded(rng_, shared ? 1 : static_cast<size_t>(in.c)));
        break;
      }
      default:
        w_.Sigmoid(in.tensor, out.tensor);
    }
    // An in-place layer overwrites the tensor that Last() already names. Pushing it again would
    // let Channels concatenate a tensor with itself.
    if (!inPlace) maps_.push_back(out);
    log_ += " act";
  }

  void Residual() {
    const Map in = Last();
    cpunetdesc::ConvSpec c;
    // Same channel count and size as the input, because Eltwise needs both operands in one shape.
    // The in.c * in.c weights fit a 1x1 kernel in a single group.
    c.numOutput = in.c;
    c.biasTerm = 1;
    Map branch = in;
    branch.tensor = w_.NewTensor();
    w_.Convolution(c, in.tensor, branch.tensor, Seeded(rng_, static_cast<size_t>(in.c * in.c)),
                   Seeded(rng_, static_cast<size_t>(in.c)));
    Map out = in;
    out.tensor = w_.NewTensor();
    const int32_t op = Pick(3);
    // Coefficients go only with op 1, the sum, which then computes 0.5 * in - 2 * branch. Without
    // them the sum is plain.
    w_.Eltwise(op, {in.tensor, branch.tensor}, out.tensor,
               op == 1 && Pick(2) ? std::vector<float>{0.5f, -2.0f} : std::vector<float>{});
    maps_.push_back(out);
    log_ += " eltwise" + std::to_string(op);
  }

  // A kind whose condition fails falls down the chain to the last branch, so an odd channel count
  // for the shuffle or a large map for the upsample ends up trying a concat.
  void Channels() {
    const Map in = Last();
    const int32_t kind = Pick(5);
    if (kind == 0 && in.c % 2 == 0) {
      Map out = in;
      out.tensor = w_.NewTensor();
      w_.ChannelShuffle(2, in.tensor, out.tensor);
      maps_.push_back(out);
      log_ += " shuffle";
    } else if (kind == 1 && in.c >= 2) {
      Map a = in, b = in;
      a.tensor = w_.NewTensor(), a.c = 1;
      b.tensor = w_.NewTensor(), b.c = in.c - 1;
      // The cut at 1 puts channel 0 in the first output and the rest in the second. Both maps are
      // pushed, so a following concat can join them again.
      w_.Slice(1, {1}, in.tensor, {a.tensor, b.tensor});
      maps_.push_back(a);
      maps_.push_back(b);
      log_ += " slice";
    } else if (kind == 2 && in.h[1] * in.w[1] <= 400) {
      const Map out = {w_.NewTensor(), in.c, {2 * in.h[0], 2 * in.h[1]}, {2 * in.w[0], 2 * in.w[1]}};
      w_.Upsample(2, 1 + Pick(2), in.tensor, out.tensor);
      maps_.push_back(out);
      log_ += " upsample";
    } else if (kind == 3) {
      cpunetdesc::ConvSpec d;
      d.numOutput = in.c;
      // Kernel 4, stride 2 and pad 1 double a side exactly: 2 * (h - 1) + 1 - 2 + 3 = 2h.
      d.kernelW = d.kernelH = 4, d.strideW = d.strideH = 2, d.padW = d.padH = 1, d.biasTerm = 1;
      d.group = Pick(2) ? in.c : 1;
      const Map out = {w_.NewTensor(), in.c, {2 * in.h[0], 2 * in.h[1]}, {2 * in.w[0], 2 * in.w[1]}};
      w_.Deconvolution(d, in.tensor, out.tensor, Seeded(rng_, static_cast<size_t>(in.c * in.c / d.group * 16)),
                       Seeded(rng_, static_cast<size_t>(in.c)));
      maps_.push_back(out);
      log_ += " deconv";
    } else if (maps_.size() >= 2) {
      // Concat copies densely: planes of a multiple of four floats, so that no
      // plane padding is read as data.
      const Map& other = maps_[maps_.size() - 2];
      // The sides must agree at both sizes, or the network would build and then fail to fit in the
      // second pass.
      for (int32_t k = 0; k < 2; ++k) {
        if (other.h[k] != in.h[k] || other.w[k] != in.w[k] || in.h[k] * in.w[k] % 4 != 0) return;
      }
      Map out = in;
      out.tensor = w_.NewTensor(), out.c = in.c + other.c;
      w_.Concat(1, {other.tensor, in.tensor}, out.tensor);
      // `other` refers into maps_, and push_back may move the elements, so it must not be used
      // after this.
      maps_.push_back(out);
      log_ += " concat";
    }
  }

  void VersionBLayer() {
    const Map in = Last();
    if (Pick(2) == 0) {
      cpunetdesc::DepthwiseSpec d;
      d.kernelW = d.kernelH = 3, d.padW = d.padH = 1, d.strideW = d.strideH = 1 + Pick(2), d.biasTerm = 1;
      Map out = in;
      out.tensor = w_.NewTensor();
      // With pad 1 and kernel 3 a side of 1 still gives 1 at either stride, so no Valid check is
      // needed here.
      for (int32_t k = 0; k < 2; ++k)
        out.h[k] = Side(in.h[k], 1, 3, d.strideH, 1), out.w[k] = Side(in.w[k], 1, 3, d.strideW, 1);
      w_.DepthwiseConvolution(d, in.tensor, out.tensor, Seeded(rng_, static_cast<size_t>(in.c * 9)),
                              Seeded(rng_, static_cast<size_t>(in.c)));
      maps_.push_back(out);
      log_ += " depthwise";
    } else {
      Map out = in;
      out.tensor = w_.NewTensor();
      w_.Normalize(Pick(2), Pick(2), 1e-6f, in.tensor, out.tensor, Seeded(rng_, static_cast<size_t>(in.c), 2.0f));
      maps_.push_back(out);
      log_ += " normalize";
    }
  }

  // Convolution holds two of the cases and so comes up twice as often as the others. The default
  // case can be reached only when seven values are drawn, for version B.
  void AddLayer() {
    switch (Pick(versionB_ ? 7 : 6)) {
      case 0:
      case 1:
        Convolution();
        break;
      case 2:
        Pooling();
        break;
      case 3:
        Activation();
        break;
      case 4:
        Residual();
        break;
      case 5:
        Channels();
        break;
      default:
        VersionBLayer();
    }
  }

  // The detector's way to gather a head: channels last, flattened, in rows,
  // softmax along the rows; then an inner product over the last map.
  void Head() {
    const Map in = Last();
    const int32_t permuted = w_.NewTensor(), flat = w_.NewTensor(), rows = w_.NewTensor(), soft = w_.NewTensor();
    // For 4 channels of 5x5 the shapes run 1x5x5x4, 1x100, 1x25x4, and the softmax works over the
    // 4 channel values of each position.
    w_.Permute({0, 2, 3, 1}, in.tensor, permuted);
    w_.Flatten(1, -1, permuted, flat);
    w_.Reshape(0, {0, -1, in.c}, flat, rows);
    w_.Softmax(2, rows, soft);
    const int32_t fc = w_.NewTensor();
    // Counted at the first size, which ties the weights to it. This is why the test skips the
    // second pass for sized networks.
    const int32_t k = in.c * in.h[0] * in.w[0];
    w_.InnerProduct(5, 1, in.tensor, fc, Seeded(rng_, static_cast<size_t>(5 * k), 0.1f), Seeded(rng_, 5));
    if (versionB_) {
      const int32_t out = w_.NewTensor();
      // Takes the reference through its PReLU path for tensors that are not four-dimensional, with
      // one slope for each of the five values.
      w_.PReLU(0, fc, out, Seeded(rng_, 5));
    }
    log_ += " head";
  }

  std::mt19937& rng_;
  CpuNetDescWriter w_;
  bool versionB_;
  std::vector<Map> maps_;
  std::vector<float> description_;
  std::string log_;
};

std::vector<float> Pixels(std::mt19937& rng, int32_t side) {
  std::uniform_real_distribution<float> u(0.0f, 255.0f);
  std::vector<float> v(static_cast<size_t>(3 * side * side));
  for (float& x : v) x = u(rng);
  return v;
}

template <class V>
void ExpectSameTensors(BuiltNet<V>& net, const std::vector<cnnref::Tensor>& ref, const std::string& what) {
  for (size_t t = 0; t < ref.size(); ++t) {
    // A tensor with no dimensions was not produced by the reference, so there is nothing to
    // compare.
    if (ref[t].ndims == 0) continue;
    const CnnTensor* got = net.tensor(static_cast<int32_t>(t));
    // A failed ASSERT returns from this function only; the calling test goes on. Equal shapes also
    // guarantee that a and b below have the same length.
    ASSERT_EQ(got->ndims, ref[t].ndims) << what << " tensor " << t;
    for (int32_t k = 0; k < got->ndims; ++k) ASSERT_EQ(got->dims[k], ref[t].dims[k]) << what << " tensor " << t;
    const std::vector<float> a = cnnref::Logical(*got), b = cnnref::Logical(ref[t]);
    for (size_t i = 0; i < a.size(); ++i) {
      // The bound is absolute near zero and relative for large values: 2e-4 at 0, about 0.01 at
      // 50.
      ASSERT_NEAR(a[i], b[i], 2e-4f * (1.0f + std::fabs(b[i]))) << what << " tensor " << t << " value " << i;
    }
  }
}

template <class V>
class RandomNets : public ::testing::Test {};
using Versions = ::testing::Types<VersionA, VersionB>;
TYPED_TEST_SUITE(RandomNets, Versions);

TYPED_TEST(RandomNets, EveryTensorEqualsTheReference) {
  testsupport::BlockManager mm(32 << 20);
  // Fixed seeds repeat the same generator output on each run, and the two versions get different
  // networks.
  std::mt19937 rng(std::is_same<TypeParam, VersionA>::value ? 2024 : 4202);
  for (int32_t trial = 0; trial < 80; ++trial) {
    // Version A runs a smaller second pass, version B a larger one (it grows its input).
    const int32_t side = 9 + static_cast<int32_t>(rng() % 14);
    // Version A shrinks by 1 to 3, so its side never falls below 6; version B can reach 27.
    const int32_t other = std::is_same<TypeParam, VersionA>::value ? side - 1 - trial % 3 : side + 5;
    const int32_t sides[2] = {side, other};
    const bool sized = trial % 2 == 0;
    const RandomNet net(rng, TypeParam::kWriter, sides, sized);
    BuiltNet<TypeParam> built(mm.get(), net.desc(), net.weights(), 3, side, side);
    ASSERT_EQ(built.result(), 0) << net.log();
    const std::vector<float> input = Pixels(rng, side);
    ASSERT_EQ(built.Forward(input, 3, side, side, 0), 0);
    ExpectSameTensors(built, cnnref::Run(net.desc(), net.weights(), input, 3, side, side), net.log());
    if (sized) continue;
    const std::vector<float> again = Pixels(rng, other);
    ASSERT_EQ(built.Forward(again, 3, other, other, 1), 0) << net.log();
    // The reference starts afresh at the new size, so anything the built network wrongly carried
    // over from its first pass shows up as a difference.
    ExpectSameTensors(built, cnnref::Run(net.desc(), net.weights(), again, 3, other, other),
                      net.log() + " at " + std::to_string(other));
  }
}

}  // namespace
