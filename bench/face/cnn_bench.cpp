// The CPU network library against OpenCV's DNN module on the same networks
// with the same number of threads (one: the library runs on the calling
// thread): the detector's BlazeFace stand-in at 128 x 128 (version A) and the
// tracker's built-in 12-net over the pyramid of a 640 x 480 frame (version
// B). Then
// every direct and one-dimensional convolution kernel, and the column
// product, against its scalar twin.
//   <network>/quorvel, <network>/opencv, Kernel/<name>/neon, Kernel/<name>/scalar
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench/face/cnn_bench_nets.h"
#include "bench/face/cnn_opencv_peer.h"
#include "face/cnn/cnn_net.h"
#include "face/cnn/kernels/aligned_block.h"
#include "face/cnn/kernels/column_convolution.h"
#include "face/cnn/kernels/conv_1d_kernels.h"
#include "face/cnn/kernels/direct_conv_kernels.h"
#include "face/tracker/tracker_models.h"
#include "tests/face/cnn/kernels/direct_kernel_twins.h"

namespace {

using cnntest::DirectKernelTwin;

// The values are fixed by the seed, so two benchmarks that pass the same seed and count measure
// the same input: seed 1 for both BlazeFace runs, seed 2 for both pyramid runs.
std::vector<float> Pixels(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 255.0f);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

// The Mat constructor only wraps the caller's floats, and clone() gives the result its own memory.
// BlazeFaceOpenCv depends on that, since it passes a temporary vector. Just the first c * h * w
// floats are read, so planes may be longer.
cv::Mat Blob(const std::vector<float>& planes, int32_t c, int32_t h, int32_t w) {
  const int shape[4] = {1, c, h, w};
  return cv::Mat(4, shape, CV_32F, const_cast<float*>(planes.data())).clone();
}

// Largest difference between the library's tensor (dense values) and OpenCV's output.
float MaxDifference(const CnnTensor* t, const cv::Mat& m) {
  // Both sides are walked as flat arrays and the length comes from m alone, so the tensor must
  // hold at least m.total() values in the same order.
  const float* v = t->data;
  float worst = 0.0f;
  for (size_t i = 0; i < m.total(); ++i) worst = std::fmax(worst, std::fabs(v[i] - m.ptr<float>()[i]));
  return worst;
}

void BlazeFaceQuorvel(benchmark::State& state) {
  const cnnbench::BlazeFaceStandIn net;
  const std::vector<float> desc = net.desc();
  cnn_a::CnnNet* built = nullptr;
  if (cnn_a::CnnNetBuild(nullptr, &built, desc.data(), static_cast<int32_t>(desc.size()), net.weights().data(),
                         static_cast<int32_t>(net.weights().size()), 3, 128, 128) != 0) {
    // The error is reported before the timing loop is entered, and the return keeps the null or
    // unusable network from being run.
    state.SkipWithError("build");
    return;
  }
  const std::vector<float> input = Pixels(3 * 128 * 128, 1);
  // Only the forward pass is timed. Building the network and the comparison with OpenCV lie
  // outside the loop.
  for (auto _ : state) cnn_a::CnnNetForward(nullptr, built, input.data(), 3, 128, 128, 0);
  // The same values as OpenCV's: the last tensor is the gathered regression head.
  cv::setNumThreads(1);
  // The peer is built from the same description and weights, so a difference in the outputs comes
  // from the engines and not from the network.
  cv::dnn::Net peer = cnnbench::BuildOpenCvPeer(desc, net.weights());
  peer.setInput(Blob(input, 3, 128, 128), "data");
  const cv::Mat reference = peer.forward();
  // The regression head has 16 * 16 * 32 + 8 * 8 * 96 = 14336 values to compare. The tensor
  // belongs to the built network, so it is read before the release below.
  state.counters["max_abs_diff"] = MaxDifference(cnn_a::CnnNetGetTensor(built, built->tensorCount - 1), reference);
  cnn_a::CnnNetRelease(nullptr, built);
}

void BlazeFaceOpenCv(benchmark::State& state) {
  // The thread count is global to OpenCV, and a filter may select this benchmark alone, so each
  // OpenCV run sets it for itself.
  cv::setNumThreads(1);
  const cnnbench::BlazeFaceStandIn net;
  cv::dnn::Net peer = cnnbench::BuildOpenCvPeer(net.desc(), net.weights());
  const cv::Mat blob = Blob(Pixels(3 * 128 * 128, 1), 3, 128, 128);
  // Two outputs feed no further layer, the softmax scores and the gathered regressions. Asking for
  // both by name makes the peer deliver both heads.
  const std::vector<std::string> outputs = peer.getUnconnectedOutLayersNames();
  std::vector<cv::Mat> results;
  for (auto _ : state) {
    peer.setInput(blob, "data");
    peer.forward(results, outputs);
  }
}

// The tracker's built-in 12-net.
std::vector<float> Net12Description() {
  return std::vector<float>(kTrackerNet12.description, kTrackerNet12.description + kTrackerNet12.descriptionWords);
}

// The peer builder takes vectors, so this and the description above are copied from the built-in
// arrays with the counts stored beside them.
std::vector<float> Net12Weights() {
  return std::vector<float>(kTrackerNet12.weights, kTrackerNet12.weights + kTrackerNet12.weightFloats);
}

// One network, built for 12 x 12, is run at every pyramid level. An iteration is the whole
// pyramid: 11 levels from 16 x 12 up to 465 x 330, together 309193 pixels.
void Net12PyramidQuorvel(benchmark::State& state) {
  cnn_b::CnnNet* net = nullptr;
  if (cnn_b::CnnNetBuild(nullptr, &net, kTrackerNet12.description, kTrackerNet12.descriptionWords,
                         kTrackerNet12.weights, kTrackerNet12.weightFloats, 3, 12, 12) != 0) {
    state.SkipWithError("build");
    return;
  }
  const auto levels = cnnbench::PyramidLevels(640, 480);
  const std::vector<float> frame = Pixels(3 * 640 * 480, 2);
  int64_t pixels = 0;
  for (auto _ : state) {
    for (const auto& [lw, lh] : levels) {
      // Each level is given the start of the same noise buffer instead of a resized picture. No
      // level exceeds 640 x 480, so the buffer is large enough for the biggest one.
      cnn_b::CnnNetForward(nullptr, net, frame.data(), 3, lw, lh, 1);
      pixels += int64_t{lw} * lh;
    }
  }
  state.counters["levels"] = static_cast<double>(levels.size());
  // The pixel count runs over all iterations, and kIsRate divides it by the measured time.
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
  cnn_b::CnnNetRelease(nullptr, net);
}

void Net12PyramidOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::dnn::Net peer = cnnbench::BuildOpenCvPeer(Net12Description(), Net12Weights());
  const auto levels = cnnbench::PyramidLevels(640, 480);
  const std::vector<float> frame = Pixels(3 * 640 * 480, 2);
  std::vector<cv::Mat> blobs;
  // The blobs are copied before the loop to keep the copying out of the time. A level is a (width,
  // height) pair while Blob takes the height first.
  for (const auto& [lw, lh] : levels) blobs.push_back(Blob(frame, 3, lh, lw));
  const std::vector<std::string> outputs = peer.getUnconnectedOutLayersNames();
  std::vector<cv::Mat> results;
  int64_t pixels = 0;
  for (auto _ : state) {
    for (size_t l = 0; l < levels.size(); ++l) {
      // The input shape changes from level to level, which makes OpenCV set up its layers again,
      // and that cost is part of the measured time.
      peer.setInput(blobs[l], "data");
      peer.forward(results, outputs);
      pixels += int64_t{levels[l].first} * levels[l].second;
    }
  }
  state.counters["levels"] = static_cast<double>(levels.size());
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}

// One kernel over 16 planes in and out of about 48 x 48 input values (the
// outputs are 48 / stride a side), so that every kernel works from the caches.
struct OwnedMap {
  // The struct owns map.data and frees it in the destructor. Use it in place, as KernelRun does,
  // because a copy would share the pointer.
  FeatureMap map;
  explicit OwnedMap(int32_t c, int32_t h, int32_t w, uint32_t seed) {
    // The plane stride is h * w rounded up to a multiple of 4 floats: a 5 x 5 plane has 25 values
    // and a stride of 28.
    map = {c, h, w, (h * w + 3) / 4 * 4, nullptr};
    const size_t floats = static_cast<size_t>(c) * static_cast<size_t>(map.planeStride);
    map.data = static_cast<float*>(AlignedMalloc16(static_cast<uint32_t>(floats * sizeof(float))));
    const std::vector<float> v = Pixels(floats, seed);
    // The values are moved from 0..255 to about -0.5..0.5. The padding at the end of each plane is
    // filled too, so no float is left uninitialised.
    for (size_t i = 0; i < floats; ++i) map.data[i] = v[i] / 255.0f - 0.5f;
  }
  ~OwnedMap() { AlignedFree16(map.data); }
};

void KernelRun(benchmark::State& state, const DirectKernelTwin& k, bool neon) {
  constexpr int32_t kChannels = 16;
  const int32_t kSide = 48 / k.stride;
  // This is the unpadded convolution size formula solved for the input. With a 3 x 3 kernel,
  // stride 2 and dilation 1 the output side is 24 and the input side is 23 * 2 + 2 + 1 = 49.
  const int32_t inH = (kSide - 1) * k.stride + k.dilation * (k.kernelH - 1) + 1;
  const int32_t inW = (kSide - 1) * k.stride + k.dilation * (k.kernelW - 1) + 1;
  OwnedMap in(kChannels, inH, inW, 3), out(kChannels, kSide, kSide, 4);
  const std::vector<float> w = Pixels(static_cast<size_t>(kChannels * kChannels * k.kernelH * k.kernelW), 5);
  const std::vector<float> b = Pixels(kChannels, 6);
  // There is one two-dimensional kernel for each pair of input and output planes, so 256 of them,
  // each with kernelH * kernelW values.
  const ConvWeights weights = {kChannels * kChannels, k.kernelH * k.kernelW, w.data()};
  const ConvBias bias = {kChannels, b.data()};
  const DirectConvKernel kernel = neon ? k.vector : k.scalar;
  for (auto _ : state) {
    kernel(&in.map, &weights, &bias, 1, &out.map);
    // Nothing reads the output map, so this tells the compiler that memory is observed and the
    // kernel's writes have to happen.
    benchmark::ClobberMemory();
  }
  // The multiply-adds of one call: a 3 x 3 kernel at stride 1 gives 16 * 16 * 48 * 48 * 9 =
  // 5308416. Starting with a double keeps the product out of integer arithmetic.
  const double macs = double{kChannels} * kChannels * kSide * kSide * k.kernelH * k.kernelW;
  state.counters["GMAC/s"] =
      benchmark::Counter(macs * 1e-9 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The column product of the detector's first convolution: 24 rows of 108 over 64 x 64 positions.
void ColumnProductRun(benchmark::State& state, bool neon) {
  // The 108 is 3 input channels times a 6 x 6 kernel, and 4096 is 64 * 64 positions. One product
  // takes 24 * 108 * 4096 = 10616832 multiply-adds.
  const int32_t m = 24, k = 108, n = 4096;
  const std::vector<float> a = Pixels(static_cast<size_t>(m * k), 7), b = Pixels(static_cast<size_t>(k * n), 8);
  std::vector<float> p(static_cast<size_t>(m * n));
  for (auto _ : state) {
    // Each run starts from a zeroed result. Clearing its 98304 floats is timed as well, equally
    // for both variants.
    std::fill(p.begin(), p.end(), 0.0f);
    (neon ? ColumnProduct : ColumnProduct_C)(a.data(), b.data(), m, k, n, p.data());
    benchmark::ClobberMemory();
  }
  state.counters["GMAC/s"] = benchmark::Counter(double{m} * k * n * 1e-9 * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BlazeFace128/quorvel", BlazeFaceQuorvel)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BlazeFace128/opencv", BlazeFaceOpenCv)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Net12Pyramid640x480/quorvel", Net12PyramidQuorvel)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Net12Pyramid640x480/opencv", Net12PyramidOpenCv)->Unit(benchmark::kMillisecond);
  // Each kernel is registered twice, and the flag picks k.vector or k.scalar in KernelRun. The
  // library keeps copies of the name and the arguments, so the temporary string and the loop
  // variable may go away.
  for (const DirectKernelTwin& k : cnntest::kDirectKernelTwins) {
    benchmark::RegisterBenchmark((std::string("Kernel/") + k.name + "/neon").c_str(), KernelRun, k, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("Kernel/") + k.name + "/scalar").c_str(), KernelRun, k, false)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("Kernel/ColumnProduct/neon", ColumnProductRun, true)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Kernel/ColumnProduct/scalar", ColumnProductRun, false)->Unit(benchmark::kMicrosecond);
  // Registration comes first because RunSpecifiedBenchmarks picks from what is registered by then,
  // using the filter and other options that Initialize takes from the command line.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
