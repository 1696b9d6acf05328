// The two library versions behind one test interface, a network that is
// built for the length of a test, and the tracker's 12-net structure with
// seeded weights.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "face/cnn/cnn_net.h"
#include "tools/cpunetdesc/cpu_net_desc_writer.h"

namespace cnntest {

// Wraps the two library versions in structs with the same static member names, so that a test
// written as a template over the version runs on either. BuiltNet takes such a struct, builds the
// network from its own copies of the description and weights, and releases it at the end of the
// scope. Net12 and Seeded supply the input for it: a writer filled for the struct's kWriter, whose
// description and weights go to the constructor.
struct VersionA {
  using Net = cnn_a::CnnNet;
  static constexpr cpunetdesc::Version kWriter = cpunetdesc::Version::kA;
  static int32_t Build(MemMgr m, Net** out, const std::vector<float>& d, const std::vector<float>& w, int32_t c,
                       int32_t width, int32_t height) {
    return cnn_a::CnnNetBuild(m, out, d.data(), static_cast<int32_t>(d.size()), w.data(),
                              static_cast<int32_t>(w.size()), c, width, height);
  }
  static int32_t Forward(MemMgr m, Net* n, const float* in, int32_t c, int32_t w, int32_t h, int32_t reshape) {
    return cnn_a::CnnNetForward(m, n, in, c, w, h, reshape);
  }
  static void Release(MemMgr m, Net* n) { cnn_a::CnnNetRelease(m, n); }
  static CnnTensor* Tensor(Net* n, int32_t i) { return cnn_a::CnnNetGetTensor(n, i); }
};

// Must keep the same member names and parameter orders as VersionA, because BuiltNet finds them by
// name at compile time.
struct VersionB {
  using Net = cnn_b::CnnNet;
  static constexpr cpunetdesc::Version kWriter = cpunetdesc::Version::kB;
  static int32_t Build(MemMgr m, Net** out, const std::vector<float>& d, const std::vector<float>& w, int32_t c,
                       int32_t width, int32_t height) {
    return cnn_b::CnnNetBuild(m, out, d.data(), static_cast<int32_t>(d.size()), w.data(),
                              static_cast<int32_t>(w.size()), c, width, height);
  }
  static int32_t Forward(MemMgr m, Net* n, const float* in, int32_t c, int32_t w, int32_t h, int32_t reshape) {
    return cnn_b::CnnNetForward(m, n, in, c, w, h, reshape);
  }
  static void Release(MemMgr m, Net* n) { cnn_b::CnnNetRelease(m, n); }
  static CnnTensor* Tensor(Net* n, int32_t i) { return cnn_b::CnnNetGetTensor(n, i); }
};

// A network built on construction and released with the object.
template <class V>
class BuiltNet {
 public:
  // Build gets the member copies, not the parameters, so a caller may pass temporaries such as the
  // writer's returned vectors.
  BuiltNet(MemMgr mgr, const std::vector<float>& desc, const std::vector<float>& weights, int32_t channels,
           int32_t width, int32_t height)
      : mgr_(mgr), desc_(desc), weights_(weights) {
    result_ = V::Build(mgr_, &net_, desc_, weights_, channels, width, height);
  }
  // Runs whatever Build returned, so after a failed build Release gets what Build left in net_,
  // null if it wrote nothing. The vectors are destroyed only after this body, so they outlive the
  // network.
  ~BuiltNet() { V::Release(mgr_, net_); }
  // A copy would release the same network twice and leave it pointing into the other object's
  // vectors.
  BuiltNet(const BuiltNet&) = delete;
  BuiltNet& operator=(const BuiltNet&) = delete;

  int32_t result() const { return result_; }
  typename V::Net* get() const { return net_; }
  CnnTensor* tensor(int32_t i) const { return V::Tensor(net_, i); }
  // The input's length is not passed on, so the caller must supply c planes of w * h floats.
  int32_t Forward(const std::vector<float>& input, int32_t c, int32_t w, int32_t h, int32_t reshape) {
    return V::Forward(mgr_, net_, input.data(), c, w, h, reshape);
  }

 private:
  MemMgr mgr_;
  std::vector<float> desc_;
  std::vector<float> weights_;  // the network points into them
  typename V::Net* net_ = nullptr;
  int32_t result_;
};

// Draws from [-scale, scale) and advances rng, so a call added earlier changes all weights drawn
// after it.
inline std::vector<float> Seeded(std::mt19937& rng, size_t n, float scale = 0.3f) {
  std::uniform_real_distribution<float> u(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

// The tracker's 12-net: Input (v - 128) / 128; 3x3 convolution 10, PReLU;
// 2x2 max pooling; 3x3 convolution 16, PReLU; 3x3 convolution 32, PReLU;
// 1x1 convolutions to 4 (tensor 6) and 2 channels; softmax (tensor 7).
inline cpunetdesc::CpuNetDescWriter Net12(std::mt19937& rng, cpunetdesc::Version version) {
  // With a 12 x 12 input the sides go 12, 10, 5, 3, 1, so both heads give one position; larger
  // inputs give maps.
  cpunetdesc::CpuNetDescWriter w(version);
  int32_t t[8];
  for (int32_t& x : t) x = w.NewTensor();
  w.Input(0.0078125f, {128.0f}, t[0]);
  cpunetdesc::ConvSpec c;
  c.kernelW = c.kernelH = 3;
  c.biasTerm = 1;
  c.numOutput = 10;
  w.Convolution(c, t[0], t[1], Seeded(rng, 10 * 27), Seeded(rng, 10));
  // In place, with one slope for each of the 10 channels.
  w.PReLU(0, t[1], t[1], Seeded(rng, 10));
  w.Pooling({}, t[1], t[2]);
  c.numOutput = 16;
  // 90 is 10 input channels * 9 kernel values; likewise 144 below is 16 * 9.
  w.Convolution(c, t[2], t[3], Seeded(rng, 16 * 90), Seeded(rng, 16));
  w.PReLU(0, t[3], t[3], Seeded(rng, 16));
  c.numOutput = 32;
  w.Convolution(c, t[3], t[4], Seeded(rng, 32 * 144), Seeded(rng, 32));
  w.PReLU(0, t[4], t[4], Seeded(rng, 32));
  // A fresh spec, because c still holds the 3x3 kernel; 4 * 32 weights mean one value per input
  // channel.
  cpunetdesc::ConvSpec head;
  head.biasTerm = 1;
  head.numOutput = 4;
  // Tensor 6 is written before tensor 5, so tensor numbers do not follow the running order here.
  w.Convolution(head, t[4], t[6], Seeded(rng, 4 * 32), Seeded(rng, 4));
  head.numOutput = 2;
  w.Convolution(head, t[4], t[5], Seeded(rng, 2 * 32), Seeded(rng, 2));
  w.Softmax(1, t[5], t[7]);
  return w;
}

}  // namespace cnntest
