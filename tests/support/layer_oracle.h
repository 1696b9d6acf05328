// Layers on the OpenCL device against the CPU reference executor: a small
// netconv layer graph (planar float inputs, the layers under test, named
// outputs) is emitted through the description writer, created and run on the
// device, and run by netconv::RunReference on the same inputs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/netconv/layer_graph.h"
#include "tools/netconv/reference_executor.h"

namespace segtest {

// Values uniform in [-scale, scale] from a fixed seed.
std::vector<float> RandomValues(size_t count, uint32_t seed, float scale = 1.0f);
netconv::Tensor RandomTensor(int channels, int height, int width, uint32_t seed);

// A network under test. Inputs are planar floats (pixel format 16) without
// normalisation; every blob not marked as an output is plain.
struct LayerNet {
  netconv::LayerGraph graph;

  int Input(int channels, int height, int width);
  // Appends a layer writing a new blob; returns the blob.
  int Add(netconv::LayerParams params, std::vector<int> inputs, int channels, int height, int width, int rank = 3);
  // Appends a layer writing one new blob per shape {channels, height, width}
  // (a Slice); returns the blobs.
  std::vector<int> AddSplit(netconv::LayerParams params, int input, const std::vector<std::vector<int>>& shapes,
                            int rank = 3);
  void Output(int blob);
};

struct DeviceRun {
  int32_t createCode = -1;
  int32_t runCode = -1;  // of the first run that failed, else 0
  // Per run, the outputs in the order they were marked.
  std::vector<std::vector<netconv::Tensor>> outputs;
  std::vector<std::string> kernels;  // the kernels the first run launched, in order
  bool sameKernelsLater = true;      // later runs created no kernel
};

// Creates the network (precision 0 float, 1 half), runs it once per entry of
// `runs` (one tensor per Input layer, in order) and reads every output back
// (the bytes of an output conversion as values 0 .. 255).
DeviceRun RunOnDeviceRepeatedly(LayerNet net, const std::vector<std::vector<netconv::Tensor>>& runs,
                                int32_t precision = 0);
inline DeviceRun RunOnDevice(LayerNet net, const std::vector<netconv::Tensor>& inputs, int32_t precision = 0) {
  return RunOnDeviceRepeatedly(std::move(net), {inputs}, precision);
}
// The reference executor's outputs, in the same order.
std::vector<netconv::Tensor> RunOnReference(const LayerNet& net, const std::vector<netconv::Tensor>& inputs);

// Every element within tolerance * max(|reference|, RMS of the reference);
// the failure names the first index that is not.
::testing::AssertionResult Agrees(const netconv::Tensor& device, const netconv::Tensor& reference, float tolerance);

// Relative tolerances of float networks and of half networks (half storage
// of tensors and weights, float arithmetic).
constexpr float kFloatTolerance = 1e-4f;
constexpr float kHalfTolerance = 4e-3f;

// Runs the network on both and compares each output of each run (within
// `tolerance`, or the precision's tolerance when 0); the device runs are
// returned for further checks.
DeviceRun ExpectAgreementOnEveryRun(const LayerNet& net, const std::vector<std::vector<netconv::Tensor>>& runs,
                                    int32_t precision = 0, float tolerance = 0.0f);
inline DeviceRun ExpectAgreement(const LayerNet& net, const std::vector<netconv::Tensor>& inputs, int32_t precision = 0,
                                 float tolerance = 0.0f) {
  return ExpectAgreementOnEveryRun(net, {inputs}, precision, tolerance);
}

}  // namespace segtest
