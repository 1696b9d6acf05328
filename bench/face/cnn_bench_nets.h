// The networks the CPU network library is measured on: a stand-in of the
// still-image detector's BlazeFace rewriting (its layer mix at 128 x 128 in
// version A: a normalising 1x1 convolution, a zero-extended 6x6 stride-2
// convolution, depthwise 3x3 and zero-extended 4x4 stride-2 convolutions,
// 1x1 convolutions with channel-padding identities, residual sums, ReLU, 2x2
// max pooling and the gathered heads), and the pyramid levels of a 640 x 480
// frame that the tracker's 12-net runs over.
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "tools/cpunetdesc/cpu_net_desc_writer.h"

namespace cnnbench {

inline std::vector<float> Random(std::mt19937& rng, size_t n, float scale) {
  std::uniform_real_distribution<float> u(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

class BlazeFaceStandIn {
 public:
  BlazeFaceStandIn() : w_(cpunetdesc::Version::kA), rng_(128) {
    const int32_t in = w_.NewTensor();
    w_.Input(0.017f, {103.94f, 116.78f, 123.68f}, in);
    int32_t x = Conv(in, 3, 3, 1, 1, 0, 1);  // the input normalisation as a 1x1 convolution
    x = Conv(x, 3, 24, 6, 2, 2, 1);
    w_.ReLU(0.0f, x, x);
    int32_t c = 24;
    const int32_t stages[][2] = {{24, 0}, {28, 0}, {32, 1}, {36, 0}, {42, 0}, {48, 1}, {56, 0}, {64, 0},
                                 {72, 0}, {80, 0}, {88, 0}, {96, 1}, {96, 0}, {96, 0}, {96, 0}, {96, 0}};
    int32_t at16 = -1;
    for (const auto& s : stages) {
      if (s[1] == 1 && s[0] == 96) at16 = x;
      x = Block(x, c, s[0], s[1] == 1);
      c = s[0];
    }
    // The heads: classifiers and regressors on the 16 x 16 and 8 x 8 maps, gathered channels last.
    const int32_t cls16 = Conv(at16, 88, 2, 1, 1, 0, 1), cls8 = Conv(x, 96, 6, 1, 1, 0, 1);
    const int32_t reg16 = Conv(at16, 88, 32, 1, 1, 0, 1), reg8 = Conv(x, 96, 96, 1, 1, 0, 1);
    const int32_t conf = Gather({cls16, cls8});
    const int32_t rows = w_.NewTensor(), scores = w_.NewTensor();
    w_.Reshape(0, {0, -1, 1}, conf, rows);
    w_.Softmax(2, rows, scores);
    Gather({reg16, reg8});
  }
  std::vector<float> desc() const { return w_.Description(); }
  const std::vector<float>& weights() const { return w_.Weights(); }

 private:
  int32_t Conv(int32_t in, int32_t cin, int32_t cout, int32_t k, int32_t stride, int32_t pad, int32_t group) {
    cpunetdesc::ConvSpec s;
    s.group = group, s.numOutput = cout, s.kernelW = s.kernelH = k, s.strideW = s.strideH = stride;
    s.padW = s.padH = pad, s.biasTerm = 1;
    const int32_t out = w_.NewTensor();
    w_.Convolution(s, in, out, Random(rng_, static_cast<size_t>(cout * cin / group * k * k), 0.2f),
                   Random(rng_, static_cast<size_t>(cout), 0.1f));
    return out;
  }

  // Depthwise 3x3 (or the zero-extended 4x4 stride-2) and a 1x1 projection,
  // added to the skip path (max-pooled when striding, widened by an identity
  // 1x1 when the channels grow), then ReLU.
  int32_t Block(int32_t in, int32_t cin, int32_t cout, bool stride2) {
    const int32_t dw = stride2 ? Conv(in, cin, cin, 4, 2, 1, cin) : Conv(in, cin, cin, 3, 1, 1, cin);
    const int32_t proj = Conv(dw, cin, cout, 1, 1, 0, 1);
    int32_t skip = in;
    if (stride2) {
      skip = w_.NewTensor();
      w_.Pooling({}, in, skip);
    }
    if (cout != cin) skip = Conv(skip, cin, cout, 1, 1, 0, 1);
    const int32_t sum = w_.NewTensor();
    w_.Eltwise(1, {skip, proj}, sum);
    w_.ReLU(0.0f, sum, sum);
    return sum;
  }

  int32_t Gather(const std::vector<int32_t>& heads) {
    std::vector<int32_t> flat;
    for (int32_t h : heads) {
      const int32_t p = w_.NewTensor(), f = w_.NewTensor();
      w_.Permute({0, 2, 3, 1}, h, p);
      w_.Flatten(1, -1, p, f);
      flat.push_back(f);
    }
    const int32_t out = w_.NewTensor();
    w_.Concat(1, flat, out);
    return out;
  }

  cpunetdesc::CpuNetDescWriter w_;
  std::mt19937 rng_;
};

// The 12-net's pyramid over a whole 640 x 480 frame (one region, scale 1):
// the first level has its shorter side 12, each next level is the previous
// one divided by 0.709, up to the frame's size. Pairs of (width, height).
inline std::vector<std::pair<int32_t, int32_t>> PyramidLevels(int32_t width, int32_t height) {
  std::vector<std::pair<int32_t, int32_t>> levels;
  int32_t h = 12, w = static_cast<int32_t>(12.0f * static_cast<float>(width) / static_cast<float>(height));
  while (h <= height && w <= width) {
    levels.emplace_back(w, h);
    h = static_cast<int32_t>(static_cast<float>(h) / 0.709f);
    w = static_cast<int32_t>(static_cast<float>(w) / 0.709f);
  }
  return levels;
}

}  // namespace cnnbench
