// Stand-ins for the detector's networks whose outputs the test sets: the
// input is pooled to one value per plane and three 1x1 convolutions with zero
// weights turn it into their biases, which are the confidence, offset and
// prior tensors, whatever the picture shows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "face/detector/ssd_net_data.h"
#include "tools/cpunetdesc/cpu_net_desc_writer.h"

namespace facetest {

// One prior box with its network outputs.
struct StubPrior {
  std::array<float, 5> conf;     // background, then the four face classes
  std::array<float, 4> corners;  // xmin, ymin, xmax, ymax, normalised to the input
  std::array<float, 4> variances = {0.1f, 0.1f, 0.2f, 0.2f};
  std::array<float, 4> offsets = {0.0f, 0.0f, 0.0f, 0.0f};
};

// A prior that decodes to the box (x, y, w, h) with `score` for face class
// `cls` (1 to 4) and none for the others.
inline StubPrior FaceAt(float x, float y, float w, float h, int cls, float score) {
  StubPrior p{};
  p.conf = {1.0f - score, 0.0f, 0.0f, 0.0f, 0.0f};
  p.conf[static_cast<size_t>(cls)] = score;
  p.corners = {x, y, x + w, y + h};
  return p;
}

class StubNet {
 public:
  StubNet(const std::vector<StubPrior>& priors, const SsdOutputTensors& ids) {
    std::vector<float> conf, loc, prior, variances;
    for (const StubPrior& p : priors) {
      conf.insert(conf.end(), p.conf.begin(), p.conf.end());
      loc.insert(loc.end(), p.offsets.begin(), p.offsets.end());
      prior.insert(prior.end(), p.corners.begin(), p.corners.end());
      variances.insert(variances.end(), p.variances.begin(), p.variances.end());
    }
    prior.insert(prior.end(), variances.begin(), variances.end());
    cpunetdesc::CpuNetDescWriter w(cpunetdesc::Version::kA);
    const int32_t count = std::max({ids.conf, ids.loc, ids.prior}) + 1;
    for (int32_t t = 0; t < count; ++t) w.NewTensor();
    w.Input(1.0f, {0.0f}, 0);
    cpunetdesc::PoolSpec global;
    global.global = 1;
    global.method = 1;
    w.Pooling(global, 0, 1);
    // Three chains of scratch tensors 2.. before the outputs.
    int32_t scratch = 2;
    auto constant = [&](const std::vector<float>& values, int32_t out) {
      cpunetdesc::ConvSpec c;
      c.numOutput = static_cast<int32_t>(values.size());
      c.biasTerm = 1;
      const int32_t conv = scratch++, permuted = scratch++;
      w.Convolution(c, 1, conv, std::vector<float>(values.size() * 3, 0.0f), values);
      w.Permute({0, 2, 3, 1}, conv, permuted);
      w.Flatten(1, -1, permuted, out);
    };
    constant(conf, ids.conf);
    constant(loc, ids.loc);
    const int32_t flat = scratch++;
    constant(prior, flat);
    w.Reshape(0, {0, 2, -1}, flat, ids.prior);
    description_ = w.Description();
    weights_ = w.Weights();
  }

  SsdNetData data() const {
    return {description_.data(), static_cast<int32_t>(description_.size()), weights_.data(),
            static_cast<int32_t>(weights_.size())};
  }

 private:
  std::vector<float> description_;
  std::vector<float> weights_;
};

// The pair of stand-ins the detector's creation takes.
struct StubNets {
  StubNet net128, net256;
  explicit StubNets(const std::vector<StubPrior>& priors)
      : net128(priors, kSsdNet128Outputs), net256(priors, kSsdNet256Outputs) {}
};

}  // namespace facetest
