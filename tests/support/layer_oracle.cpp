/*
 * Runs a small test network on the OpenCL device and on the host reference and compares the
 * outputs. A test builds the graph with the LayerNet methods, which name inputs and outputs by the
 * order of the calls. RunOnDeviceRepeatedly emits and creates the network once and runs it for
 * each set of inputs, and RunOnReference evaluates the same graph on the host.
 * ExpectAgreementOnEveryRun joins the two and leaves the comparison to Agrees.
 */
#include "support/layer_oracle.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "segnet/gpu_errors.h"
#include "segnet/gpu_net.h"
#include "support/segnet_nets.h"
#include "tools/netconv/description_emitter.h"
#include "tools/netconv/graph_passes.h"

namespace segtest {

namespace {

// Used for the graph's inputs and again in the descriptions given to GpuNetCreate, so that the two
// agree.
constexpr int kPlanarFloats = 16;

// The position is the only link between a tensor and its blob, so building, creating and running
// must all take their names from here.
std::string InputName(size_t i) { return "in" + std::to_string(i); }
std::string OutputName(size_t i) { return "out" + std::to_string(i); }

std::vector<std::string> LaunchedKernels(const GpuNet* net) {
  std::vector<std::string> names;
  const GpuNetContext* ctx = net->context;
  for (int32_t i = 0; i < ctx->kernelInstanceCount; ++i) {
    cl_kernel k = ctx->kernelInstances[i];
    // The list ends at the first empty slot, even if kernelInstanceCount is larger.
    if (k == nullptr) break;
    char name[128] = {};
    // The last byte is kept out of the call and stays zero, so the name is terminated in any case.
    clGetKernelInfo(k, CL_KERNEL_FUNCTION_NAME, sizeof name - 1, name, nullptr);
    names.emplace_back(name);
  }
  return names;
}

// Keeps one network alive while the tests run: the process-wide kernel cache
// (every program built from source) then lives from the first network to the
// last test instead of being rebuilt for every network a test makes.
class KernelCacheKeeper : public ::testing::Environment {
 public:
  void SetUp() override {
    LayerNet net;
    // A single ReLU on one value keeps the network as small as possible, since it just has to
    // exist.
    net.Output(net.Add(netconv::ReluLayer{}, {net.Input(1, 1, 1)}, 1, 1, 1));
    netconv::NumberBlobs(net.graph);
    data_ = netconv::EmitNetwork(net.graph);
    const GpuNetInputDesc desc = InputDesc(InputName(0), kPlanarFloats);
    ASSERT_EQ(GpuNetCreate(data_.description.data(), reinterpret_cast<const float*>(data_.weights.data()),
                           static_cast<uint32_t>(data_.weights.size()), static_cast<int32_t>(data_.description.size()),
                           1, &desc, &net_, 0),
              kGpuOk);
  }
  void TearDown() override { GpuNetRelease(&net_); }

 private:
  // A member and not a local, so the description and weights outlive SetUp together with the
  // network made from them.
  netconv::NetworkData data_;
  GpuNet* net_ = nullptr;
};

// The initializer registers the environment before main runs the tests. GoogleTest takes ownership
// and deletes the object itself.
const ::testing::Environment* const kKeeper = ::testing::AddGlobalTestEnvironment(new KernelCacheKeeper);

}  // namespace

// The same seed gives the same values within one build, so a failing test can be repeated.
std::vector<float> RandomValues(size_t count, uint32_t seed, float scale) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> v(count);
  for (float& x : v) x = dist(gen);
  return v;
}

netconv::Tensor RandomTensor(int channels, int height, int width, uint32_t seed) {
  netconv::Tensor t(channels, height, width);
  t.data = RandomValues(t.data.size(), seed);
  return t;
}

int LayerNet::Input(int channels, int height, int width) {
  const int blob = graph.AddLayer(netconv::InputLayer{}, {}, channels, height, width);
  // Named before the push_back below, so the size is still this input's own index and the first
  // one becomes in0.
  graph.blobs[static_cast<size_t>(blob)].name = InputName(graph.inputs.size());
  netconv::NetworkInput in;
  in.blob = blob;
  in.pixelFormat = kPlanarFloats;
  graph.inputs.push_back(in);
  return blob;
}

int LayerNet::Add(netconv::LayerParams params, std::vector<int> inputs, int channels, int height, int width, int rank) {
  const int blob = graph.AddLayer(std::move(params), std::move(inputs), channels, height, width);
  graph.blobs[static_cast<size_t>(blob)].rank = rank;
  return blob;
}

// Adds one layer with several outputs. Each shape holds channels, height and width, and shapes
// must not be empty, because the first one goes to the layer's main output.
std::vector<int> LayerNet::AddSplit(netconv::LayerParams params, int input, const std::vector<std::vector<int>>& shapes,
                                    int rank) {
  std::vector<int> blobs{Add(std::move(params), {input}, shapes[0][0], shapes[0][1], shapes[0][2], rank)};
  for (size_t k = 1; k < shapes.size(); ++k) {
    const int blob = graph.AddBlob(shapes[k][0], shapes[k][1], shapes[k][2]);
    graph.blobs[static_cast<size_t>(blob)].rank = rank;
    // back() is the layer that Add has just appended, so no other layer may be added before this
    // loop ends.
    graph.layers.back().moreOutputs.push_back(blob);
    blobs.push_back(blob);
  }
  return blobs;
}

void LayerNet::Output(int blob) {
  graph.blobs[static_cast<size_t>(blob)].name = OutputName(graph.outputs.size());
  graph.outputs.push_back(blob);
}

// The network is taken by value because NumberBlobs works on its graph, and the caller still needs
// its own copy for the reference run.
DeviceRun RunOnDeviceRepeatedly(LayerNet net, const std::vector<std::vector<netconv::Tensor>>& runs,
                                int32_t precision) {
  DeviceRun run;
  netconv::NumberBlobs(net.graph);
  netconv::ValidateGraph(net.graph);
  const netconv::NetworkData data = netconv::EmitNetwork(net.graph);
  std::vector<GpuNetInputDesc> descs;
  for (size_t i = 0; i < net.graph.inputs.size(); ++i) descs.push_back(InputDesc(InputName(i), kPlanarFloats));
  NetGuard g;
  run.createCode =
      GpuNetCreate(data.description.data(), reinterpret_cast<const float*>(data.weights.data()),
                   static_cast<uint32_t>(data.weights.size()), static_cast<int32_t>(data.description.size()),
                   static_cast<int32_t>(descs.size()), descs.data(), &g.net, precision);
  // On this return outputs is empty, so callers must look at the codes before they index it.
  if (run.createCode != kGpuOk) return run;
  // The kernels are read while the network lives: a failed run releases it.
  GpuNet* const net0 = g.net;
  run.runCode = kGpuOk;
  for (const std::vector<netconv::Tensor>& inputs : runs) {
    std::vector<GpuNetIoEntry> hostIn;
    for (size_t i = 0; i < inputs.size(); ++i) {
      const netconv::Tensor& t = inputs[i];
      // An entry takes a writable pointer for inputs and outputs alike, hence the cast.
      hostIn.push_back(
          Entry(InputName(i), kGpuElemF32, t.channels, t.height, t.width, const_cast<float*>(t.data.data())));
    }
    std::vector<netconv::Tensor> outputs;
    for (int out : net.graph.outputs) {
      const netconv::Blob& b = net.graph.blobs[static_cast<size_t>(out)];
      outputs.emplace_back(b.channels, b.height, b.width);
    }
    // An output conversion writes bytes.
    std::vector<std::vector<uint8_t>> bytes(outputs.size());
    // The entries point into outputs and bytes, so neither vector may grow from here until the run
    // is over.
    std::vector<GpuNetIoEntry> hostOut;
    for (size_t i = 0; i < outputs.size(); ++i) {
      netconv::Tensor& t = outputs[i];
      // The producer is negative when no layer makes the blob, so it is tested before it is used
      // as an index.
      const int producer = net.graph.Producer(net.graph.outputs[i]);
      if (producer >= 0 && netconv::Is<netconv::OutputConvertLayer>(net.graph.layers[static_cast<size_t>(producer)])) {
        // A filled buffer also marks this output as bytes for the copy after the run.
        bytes[i].assign(t.data.size(), 0);
        hostOut.push_back(Entry(OutputName(i), kGpuElemU8, t.channels, t.height, t.width, bytes[i].data()));
      } else {
        hostOut.push_back(Entry(OutputName(i), kGpuElemF32, t.channels, t.height, t.width, t.data.data()));
      }
    }
    run.runCode = GpuNetRun(static_cast<int32_t>(hostIn.size()), hostIn.data(), &g.net,
                            static_cast<int32_t>(hostOut.size()), hostOut.data());
    if (run.runCode != kGpuOk) return run;
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Bytes are widened to floats, so 200 becomes 200.0 and can be compared like the other
      // outputs.
      if (!bytes[i].empty()) std::copy(bytes[i].begin(), bytes[i].end(), outputs[i].data.begin());
    }
    run.outputs.push_back(std::move(outputs));
    // The first run records the kernel names and later runs are compared with them. One deviation
    // clears sameKernelsLater for good.
    if (run.kernels.empty()) {
      run.kernels = LaunchedKernels(net0);
    } else {
      run.sameKernelsLater = run.sameKernelsLater && LaunchedKernels(net0) == run.kernels;
    }
  }
  return run;
}

std::vector<netconv::Tensor> RunOnReference(const LayerNet& net, const std::vector<netconv::Tensor>& inputs) {
  std::vector<netconv::HostInput> host;
  // Inputs must come in the order of the Input calls, as on the device. The tensors' data is
  // borrowed, not copied.
  for (size_t i = 0; i < inputs.size(); ++i) {
    netconv::HostInput h;
    h.name = InputName(i);
    h.channels = inputs[i].channels;
    h.height = inputs[i].height;
    h.width = inputs[i].width;
    h.floats = inputs[i].data.data();
    host.push_back(h);
  }
  const std::vector<netconv::Tensor> blobs = netconv::RunReference(net.graph, host);
  std::vector<netconv::Tensor> outputs;
  // The reference returns the tensors of the graph indexed by blob, so the outputs are picked out
  // in the order of the Output calls.
  for (int out : net.graph.outputs) outputs.push_back(blobs[static_cast<size_t>(out)]);
  return outputs;
}

::testing::AssertionResult Agrees(const netconv::Tensor& device, const netconv::Tensor& reference, float tolerance) {
  if (device.data.size() != reference.data.size()) {
    return ::testing::AssertionFailure() << "sizes " << device.data.size() << " and " << reference.data.size();
  }
  double squares = 0;
  for (float r : reference.data) squares += static_cast<double>(r) * r;
  const double rms = reference.data.empty() ? 0.0 : std::sqrt(squares / reference.data.size());
  for (size_t i = 0; i < device.data.size(); ++i) {
    const double r = reference.data[i], d = device.data[i];
    // The root mean square keeps values near zero from getting a bound that is far too tight. With
    // tolerance 0.01, rms 2 and reference 0.1 the bound is 0.02, not 0.001.
    const double bound = tolerance * std::max(std::fabs(r), rms);
    // Written as a negated comparison so that a NaN on either side counts as a difference.
    if (!(std::fabs(d - r) <= bound)) {
      // Turns the flat index into a position: in a 2 x 3 x 4 tensor a plane has 12 elements, so
      // element 17 is channel 1, row 1, column 1.
      const size_t plane = static_cast<size_t>(reference.height) * reference.width;
      return ::testing::AssertionFailure()
             << "element " << i << " (channel " << i / plane << ", row " << (i % plane) / reference.width << ", column "
             << i % reference.width << "): device " << d << ", reference " << r << ", allowed difference " << bound;
    }
  }
  return ::testing::AssertionSuccess();
}

DeviceRun ExpectAgreementOnEveryRun(const LayerNet& net, const std::vector<std::vector<netconv::Tensor>>& runs,
                                    int32_t precision, float tolerance) {
  DeviceRun run = RunOnDeviceRepeatedly(net, runs, precision);
  EXPECT_EQ(run.createCode, kGpuOk);
  EXPECT_EQ(run.runCode, kGpuOk);
  // After a failure outputs may hold fewer runs than were asked for, so the loop below must not
  // index it.
  if (run.runCode != kGpuOk) return run;
  // A positive tolerance from the caller wins; otherwise precision 1 takes the half-float bound
  // and the rest the float bound.
  const float bound = tolerance > 0 ? tolerance : precision == 1 ? kHalfTolerance : kFloatTolerance;
  for (size_t r = 0; r < runs.size(); ++r) {
    const std::vector<netconv::Tensor> expected = RunOnReference(net, runs[r]);
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(Agrees(run.outputs[r][i], expected[i], bound)) << "run " << r << ", output " << i;
    }
  }
  return run;
}

}  // namespace segtest
