// The convolution shapes of a mobile segmentation network (1x1, 3x3 and
// depthwise 3x3 and 5x5, 64 to 288 pixels) on the OpenCL device: time per
// layer and achieved GFLOP/s (two operations per multiply-add). A network
// Input -> Convolution [-> ReLU] is created and run once; the benchmark then
// repeats the convolution layer alone (its padding included), as a network
// run does after its first run, and waits for the queue.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "segnet/forward_table.h"
#include "segnet/gpu_errors.h"
#include "segnet/gpu_net.h"
#include "segnet/layer_params.h"
#include "support/segnet_nets.h"

namespace {

// One convolution to time. The side is that of the square input; the output side follows from
// kernel and stride. A depthwise shape needs equal input and output channels, since it is built
// with one group per input channel.
struct Shape {
  const char* name;
  int32_t kernel, stride, inChannels, outChannels, side;
  bool depthwise, fusedRelu;
};

// Names read as kind, input side, then channels in and out, or a single count for depthwise; s2
// marks stride 2 and +relu a ReLU run together with the convolution.
const Shape kShapes[] = {
    {"conv1x1/288/16-16", 1, 1, 16, 16, 288, false, false}, {"conv1x1/288/16-64", 1, 1, 16, 64, 288, false, false},
    {"conv1x1/144/16-72", 1, 1, 16, 72, 144, false, false}, {"conv1x1/72/72-24", 1, 1, 72, 24, 72, false, false},
    {"conv1x1/64/64-128", 1, 1, 64, 128, 64, false, false}, {"conv1x1+relu/144/16-72", 1, 1, 16, 72, 144, false, true},
    {"conv3x3s2/288/3-16", 3, 2, 3, 16, 288, false, false}, {"conv3x3/144/16-16", 3, 1, 16, 16, 144, false, false},
    {"conv3x3/64/32-32", 3, 1, 32, 32, 64, false, false},   {"dw3x3/288/16", 3, 1, 16, 16, 288, true, false},
    {"dw3x3/144/32", 3, 1, 32, 32, 144, true, false},       {"dw3x3+relu/144/32", 3, 1, 32, 32, 144, true, true},
    {"dw3x3s2/144/72", 3, 2, 72, 72, 144, true, false},     {"dw5x5/64/96", 5, 1, 96, 96, 64, true, false},
    {"dw5x5s2/144/72", 5, 2, 72, 72, 144, true, false},
};

// A fixed seed gives the same values on each run, spread between -0.1 and 0.1.
std::vector<float> Random(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(gen) * 0.1f;
  return v;
}

// The division rounds down: side 288 with kernel 3 and stride 2 gives (288 + 2 - 3) / 2 + 1 = 144,
// while stride 1 keeps the side.
int32_t OutSide(const Shape& s) {
  const int32_t pads = s.kernel - 1;  // SAME padding
  return (s.side + pads - s.kernel) / s.stride + 1;
}

// Layers are added in the order Input, Convolution, ReLU, and ConvLayer indexes them by that
// order. The output class goes to the last blob, so the convolution's blob is plain when a ReLU
// follows.
netdesc::NetDescWriter Network(const Shape& s) {
  netdesc::NetDescWriter w;
  const int32_t out = OutSide(s);
  const auto data = w.AddBlob({3, s.inChannels, s.side, s.side}, netdesc::kClassInput);
  const auto conv = w.AddBlob({3, s.outChannels, out, out}, s.fusedRelu ? netdesc::kClassPlain : netdesc::kClassOutput);
  w.Input(data);
  netdesc::ConvSpec c;
  c.kernelH = c.kernelW = s.kernel;
  c.strideH = c.strideW = s.stride;
  c.groups = s.depthwise ? s.inChannels : 1;
  c.biasTerm = 1;
  c.padTop = c.padLeft = (s.kernel - 1) / 2;
  // The far edges take what the near ones leave of kernel - 1, so the total agrees with OutSide:
  // kernel 5 pads 2 and 2.
  c.padBottom = c.padRight = s.kernel - 1 - (s.kernel - 1) / 2;
  c.padEnabled = s.kernel > 1 ? 1 : 0;
  // Each output channel sees only its group's inputs: depthwise 5x5 on 72 channels needs 72 x 25 x
  // 1 = 1800 weights, and 1x1 from 16 to 64 needs 1024.
  const size_t weights = static_cast<size_t>(s.outChannels) * s.kernel * s.kernel * (s.inChannels / c.groups);
  w.Convolution(c, data, conv, {Random(weights, 1), Random(static_cast<size_t>(s.outChannels), 2)});
  auto last = conv;
  if (s.fusedRelu) {
    last = w.AddBlob({3, s.outChannels, out, out}, netdesc::kClassOutput);
    w.ReLU(0, conv, last);
  }
  w.NameInput(data, "data");
  w.NameOutput(last, "out");
  return w;
}

// Counts the multiply-adds alone, without bias or ReLU. For conv1x1/288/16-16 that is 2 x 288 x
// 288 x 16 x 16, about 42.5 million.
double Flops(const Shape& s) {
  const double out = OutSide(s);
  const double perOutput = static_cast<double>(s.kernel) * s.kernel * (s.depthwise ? 1 : s.inChannels);
  return 2.0 * out * out * s.outChannels * perOutput;
}

// Runs the whole network once, then calls the forward function of the convolution directly, so the
// upload and the reading back of the result stay out of the timing.
void ConvLayer(benchmark::State& state, const Shape& s) {
  const segtest::NetData data(Network(s));
  segtest::NetGuard g;
  if (data.Create({segtest::InputDesc("data", 16)}, &g.net) != kGpuOk) {
    state.SkipWithError("network creation failed");
    return;
  }
  std::vector<float> input = Random(static_cast<size_t>(s.inChannels) * s.side * s.side, 3);
  const int32_t out = OutSide(s);
  std::vector<float> output(static_cast<size_t>(s.outChannels) * out * out);
  GpuNetIoEntry in = segtest::Entry("data", kGpuElemF32, s.inChannels, s.side, s.side, input.data());
  GpuNetIoEntry result = segtest::Entry("out", kGpuElemF32, s.outChannels, out, out, output.data());
  GpuNet* net = g.net;
  // The first run binds memory and creates the kernels.
  if (GpuNetRun(1, &in, &g.net, 1, &result) != kGpuOk) {
    state.SkipWithError("first run failed");
    return;
  }
  GpuNetContext* ctx = net->context;
  // Index 0 is the Input layer, 1 the convolution and 2 the ReLU, which exists only for the fused
  // shapes.
  GpuLayerRecord& conv = net->layers[1];
  // The fused entry takes an array of parameter pointers, with the convolution's in slot 0 and the
  // ReLU's in slot 3. The plain entry takes the convolution's parameters themselves.
  void* fused[4] = {conv.params, nullptr, nullptr, s.fusedRelu ? net->layers[2].params : nullptr};
  const GpuForwardEntry forward = s.fusedRelu ? GpuFusedConvReluEntry() : conv.forward;
  void* params = s.fusedRelu ? static_cast<void*>(fused) : conv.params;
  for (auto _ : state) {
    ctx->nextKernelInstance = 0;  // the Input layer's planar upload launches nothing
    if (forward(params) != kGpuOk) {
      state.SkipWithError("layer failed");
      break;
    }
    // OpenCL launches return before the device has finished, so without this wait the loop would
    // time little more than the queueing.
    clFinish(ctx->cache.queue);
  }
  // The count is for one iteration; the flag multiplies it by the iterations and divides by the
  // elapsed time.
  state.counters["FLOP/s"] =
      benchmark::Counter(Flops(s), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

// The initialiser registers the shapes before main starts, which is when the benchmark library
// looks for them.
const bool kRegistered = [] {
  for (const Shape& s : kShapes) {
    // Wall-clock time is used because the work runs on the device, where this thread's CPU time
    // would not show it.
    benchmark::RegisterBenchmark(s.name, ConvLayer, s)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
