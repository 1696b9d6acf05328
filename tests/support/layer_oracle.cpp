#include "support/layer_oracle.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "support/segnet_nets.h"
#include "tools/netconv/description_emitter.h"
#include "tools/netconv/graph_passes.h"

namespace segtest {

std::vector<float> RandomValues(size_t count, uint32_t seed, float scale) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> v(count);
  for (float& x : v) x = dist(rng);
  return v;
}

netconv::Tensor RandomTensor(int channels, int height, int width, uint32_t seed) {
  netconv::Tensor t(channels, height, width);
  t.data = RandomValues(t.data.size(), seed);
  return t;
}

int LayerNet::Input(int channels, int height, int width) {
  const int blob = graph.AddLayer(netconv::InputLayer{}, {}, channels, height, width);
  graph.blobs[static_cast<size_t>(blob)].name = "in" + std::to_string(graph.inputs.size());
  netconv::NetworkInput in;
  in.blob = blob;
  in.pixelFormat = 16;
  graph.inputs.push_back(in);
  return blob;
}

int LayerNet::Add(netconv::LayerParams params, std::vector<int> inputs, int channels, int height,
                  int width, int rank) {
  return graph.AddRankedLayer(std::move(params), std::move(inputs), rank, channels, height, width);
}

std::vector<int> LayerNet::AddSplit(netconv::LayerParams params, int input,
                                    const std::vector<std::vector<int>>& shapes, int rank) {
  std::vector<int> blobs;
  blobs.push_back(Add(std::move(params), {input}, shapes[0][0], shapes[0][1], shapes[0][2], rank));
  for (size_t k = 1; k < shapes.size(); ++k) {
    const int blob = graph.AddBlob(shapes[k][0], shapes[k][1], shapes[k][2]);
    graph.blobs[static_cast<size_t>(blob)].rank = rank;
    graph.layers.back().moreOutputs.push_back(blob);
    blobs.push_back(blob);
  }
  return blobs;
}

void LayerNet::Output(int blob) {
  graph.blobs[static_cast<size_t>(blob)].name = "out" + std::to_string(graph.outputs.size());
  graph.outputs.push_back(blob);
}

namespace {

// The kernel cache lives while any network does. A test builds and releases
// many small networks, so one network is kept from the first run to the end
// of the test program: the cache is built once, not once per network.
class KernelCacheKeeper : public ::testing::Environment {
 public:
  void Keep() {
    if (net_ != nullptr) return;
    netdesc::NetDescWriter w;
    const auto blob = w.AddBlob({3, 1, 1, 4}, netdesc::kClassOutput);
    w.Input(blob);
    w.NameInput(blob, "in0");
    w.NameOutput(blob, "out0");
    NetData(w).Create({InputDesc("in0", 16)}, &net_);
  }
  void TearDown() override { GpuNetRelease(&net_); }

 private:
  GpuNet* net_ = nullptr;
};

KernelCacheKeeper* const kKeeper =
    static_cast<KernelCacheKeeper*>(::testing::AddGlobalTestEnvironment(new KernelCacheKeeper));

netconv::LayerGraph Prepared(const LayerNet& net) {
  netconv::LayerGraph g = net.graph;
  netconv::NumberBlobs(g);
  netconv::ValidateGraph(g);
  return g;
}

std::vector<netconv::HostInput> HostInputs(const netconv::LayerGraph& g,
                                           const std::vector<netconv::Tensor>& inputs) {
  std::vector<netconv::HostInput> hosts;
  for (size_t k = 0; k < g.inputs.size() && k < inputs.size(); ++k) {
    netconv::HostInput h;
    h.name = g.blobs[static_cast<size_t>(g.inputs[k].blob)].name;
    h.channels = inputs[k].channels;
    h.height = inputs[k].height;
    h.width = inputs[k].width;
    h.floats = inputs[k].data.data();
    hosts.push_back(h);
  }
  return hosts;
}

bool ConvertsToBytes(const netconv::LayerGraph& g, int blob) {
  const int producer = g.Producer(blob);
  return producer >= 0 && netconv::Is<netconv::OutputConvertLayer>(g.layers[static_cast<size_t>(producer)]);
}

std::vector<std::string> KernelNames(const GpuNet* net) {
  std::vector<std::string> names;
  const GpuNetContext* ctx = net->context;
  for (int32_t i = 0; i < ctx->kernelInstanceCount; ++i) {
    if (ctx->kernelInstances[i] == nullptr) continue;
    char name[128] = {};
    clGetKernelInfo(ctx->kernelInstances[i], CL_KERNEL_FUNCTION_NAME, sizeof name - 1, name, nullptr);
    names.emplace_back(name);
  }
  return names;
}

}  // namespace

std::vector<DeviceRun> RunSeriesOnDevice(LayerNet net, const std::vector<std::vector<netconv::Tensor>>& inputSets,
                                         int32_t precision) {
  std::vector<DeviceRun> runs;
  kKeeper->Keep();
  const netconv::LayerGraph g = Prepared(net);
  const netconv::NetworkData data = netconv::EmitNetwork(g);
  std::vector<GpuNetInputDesc> descs;
  for (const netconv::NetworkInput& in : g.inputs) {
    descs.push_back(InputDesc(g.blobs[static_cast<size_t>(in.blob)].name, in.pixelFormat));
  }
  NetGuard guard;
  const int32_t created =
      GpuNetCreate(data.description.data(), reinterpret_cast<const float*>(data.weights.data()),
                   static_cast<uint32_t>(data.weights.size()), static_cast<int32_t>(data.description.size()),
                   static_cast<int32_t>(descs.size()), descs.data(), &guard.net, precision);
  for (const std::vector<netconv::Tensor>& inputs : inputSets) {
    runs.emplace_back();
    DeviceRun& run = runs.back();
    run.createCode = created;
    if (created != kGpuOk) return runs;
    std::vector<GpuNetIoEntry> in;
    for (const netconv::HostInput& h : HostInputs(g, inputs)) {
      in.push_back(Entry(h.name, kGpuElemF32, h.channels, h.height, h.width, const_cast<float*>(h.floats)));
    }
    std::vector<std::vector<uint8_t>> bytes(g.outputs.size());
    std::vector<GpuNetIoEntry> out;
    for (size_t k = 0; k < g.outputs.size(); ++k) {
      const netconv::Blob& b = g.blobs[static_cast<size_t>(g.outputs[k])];
      run.outputs.emplace_back(b.channels, b.height, b.width);
      netconv::Tensor& t = run.outputs.back();
      if (ConvertsToBytes(g, g.outputs[k])) {
        bytes[k].assign(t.data.size(), 0);
        out.push_back(Entry(b.name, kGpuElemU8, b.channels, b.height, b.width, bytes[k].data()));
      } else {
        std::fill(t.data.begin(), t.data.end(), std::nanf(""));
        out.push_back(Entry(b.name, kGpuElemF32, b.channels, b.height, b.width, t.data.data()));
      }
    }
    run.runCode = GpuNetRun(static_cast<int32_t>(in.size()), in.data(), &guard.net,
                            static_cast<int32_t>(out.size()), out.data());
    if (run.runCode != kGpuOk) return runs;
    for (size_t k = 0; k < bytes.size(); ++k) {
      if (!bytes[k].empty()) std::copy(bytes[k].begin(), bytes[k].end(), run.outputs[k].data.begin());
    }
    run.kernels = KernelNames(guard.net);
  }
  return runs;
}

DeviceRun RunOnDevice(LayerNet net, const std::vector<netconv::Tensor>& inputs, int32_t precision,
                      int runs) {
  std::vector<DeviceRun> series =
      RunSeriesOnDevice(std::move(net), std::vector<std::vector<netconv::Tensor>>(static_cast<size_t>(runs), inputs),
                        precision);
  return series.back();
}

std::vector<netconv::Tensor> RunOnReference(const LayerNet& net,
                                            const std::vector<netconv::Tensor>& inputs) {
  const netconv::LayerGraph g = Prepared(net);
  const std::vector<netconv::Tensor> blobs = netconv::RunReference(g, HostInputs(g, inputs));
  std::vector<netconv::Tensor> outputs;
  for (int blob : g.outputs) outputs.push_back(blobs[static_cast<size_t>(blob)]);
  return outputs;
}

::testing::AssertionResult Agrees(const netconv::Tensor& device, const netconv::Tensor& reference,
                                  float tolerance) {
  if (device.data.size() != reference.data.size()) {
    return ::testing::AssertionFailure() << device.data.size() << " values, the reference has "
                                         << reference.data.size();
  }
  double squares = 0;
  for (float v : reference.data) squares += static_cast<double>(v) * v;
  const float rms = reference.data.empty() ? 0.0f : static_cast<float>(std::sqrt(squares / reference.data.size()));
  for (size_t i = 0; i < device.data.size(); ++i) {
    const float want = reference.data[i];
    if (!(std::fabs(device.data[i] - want) <= tolerance * std::max(std::fabs(want), rms))) {
      const size_t plane = static_cast<size_t>(reference.height) * static_cast<size_t>(reference.width);
      return ::testing::AssertionFailure()
             << "value " << i << " (channel " << (plane ? i / plane : 0) << ", row "
             << (reference.width ? i / reference.width % reference.height : 0) << ", column "
             << (reference.width ? i % reference.width : 0) << ") is " << device.data[i]
             << ", the reference " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

DeviceRun ExpectAgreement(const LayerNet& net, const std::vector<netconv::Tensor>& inputs,
                          int32_t precision, float tolerance) {
  const float bound = tolerance > 0 ? tolerance : (precision == 1 ? kHalfTolerance : kFloatTolerance);
  const std::vector<netconv::Tensor> want = RunOnReference(net, inputs);
  DeviceRun run = RunOnDevice(net, inputs, precision);
  EXPECT_EQ(run.createCode, kGpuOk);
  EXPECT_EQ(run.runCode, kGpuOk);
  if (run.runCode != kGpuOk) return run;
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_TRUE(Agrees(run.outputs[k], want[k], bound)) << "output " << k;
  }
  return run;
}

}  // namespace segtest
