// Models for segmentation front-end tests: a setup that fills a handle with
// the names and (optionally) the network of a StubModel, and networks made
// only of Input layers, whose output is one of their inputs as the Input
// layer converts it, so that a run's result follows from its host tensors.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "segnet/gpu_errors.h"
#include "segnet/gpu_net.h"
#include "segnet/seg_handle.h"
#include "support/segnet_nets.h"

namespace segtest {

struct StubInput {
  std::string name;
  int32_t channels;     // of the network's tensor
  int32_t pixelFormat;  // of the host tensor (2 interleaved bytes, 16 planes, 0x10004 one byte to every plane)
  bool isOutput = false;
  std::vector<float> scales = {};  // when given, the Input layer multiplies by them
};

// One Input layer per input, each a network input of side x side; the one
// marked as output is read back as `outName`.
inline NetData StubNetwork(int32_t side, const std::vector<StubInput>& inputs, const std::string& outName) {
  netdesc::NetDescWriter w;
  for (const StubInput& in : inputs) {
    const auto blob =
        w.AddBlob({3, in.channels, side, side}, in.isOutput ? netdesc::kClassOutput : netdesc::kClassInput);
    w.Input(blob);
    w.NameInput(blob, in.name);
    if (in.isOutput) w.NameOutput(blob, outName);
  }
  return NetData(w);
}

inline std::vector<GpuNetInputDesc> StubInputDescs(const std::vector<StubInput>& inputs) {
  std::vector<GpuNetInputDesc> descs;
  for (const StubInput& in : inputs) {
    descs.push_back(InputDesc(in.name, in.pixelFormat, 0, in.scales.empty() ? 0 : 1, nullptr,
                              in.scales.empty() ? nullptr : in.scales.data(), static_cast<int32_t>(in.scales.size())));
  }
  return descs;
}

// What StubSetup writes into a handle. Without a network the handle gets no
// network set, as after a failed creation.
struct StubModel {
  int32_t modelId = 0;
  std::vector<std::string> inNames;  // inName0, inName1, inName2
  std::string outName;
  std::unique_ptr<NetData> net;
  std::vector<StubInput> inputs;
  float inMean = 0.0f, inStd = 0.0f;
  // Two-stage models: the first stage's side, the second network and its output name.
  int32_t stage1Side = 0;
  std::unique_ptr<NetData> net2;
  std::vector<StubInput> inputs2;
  std::string outName2;
  int32_t setupResult = kSegOk;  // returned after filling the handle
};

// A model named "data" -> "topout" whose handle gets no network.
inline StubModel StubWithoutNetwork(int32_t modelId) {
  StubModel stub;
  stub.modelId = modelId;
  stub.inNames = {"data"};
  stub.outName = "topout";
  return stub;
}

// The model the next StubSetup call uses.
inline const StubModel*& CurrentStub() {
  static const StubModel* stub = nullptr;
  return stub;
}

inline void CopyName(char (&field)[kSegNameLength], const std::string& name) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, name.data(), name.size() < sizeof field - 1 ? name.size() : sizeof field - 1);
}

inline int32_t CreateStubSet(const NetData& net, const std::vector<StubInput>& inputs, GpuNet*** set) {
  const std::vector<GpuNetInputDesc> descs = StubInputDescs(inputs);
  GpuNetRecord record{};
  record.size = sizeof record;
  record.inputCount = static_cast<int32_t>(descs.size());
  record.descWords = static_cast<int32_t>(net.desc.size());
  record.desc = net.desc.data();
  record.weights = reinterpret_cast<const float*>(net.weights.data());
  record.weightBytes = static_cast<uint32_t>(net.weights.size());
  for (size_t i = 0; i < descs.size(); ++i) record.inputs[i] = descs[i];
  int32_t err = kGpuOk;
  *set = GpuNetSetCreateReporting(1, &record, &err);
  return err;
}

inline int32_t StubSetup(SegHandle* h) {
  const StubModel& stub = *CurrentStub();
  h->modelId = stub.modelId;
  char(*names[3])[kSegNameLength] = {&h->inName0, &h->inName1, &h->inName2};
  for (size_t i = 0; i < stub.inNames.size() && i < 3; ++i) CopyName(*names[i], stub.inNames[i]);
  CopyName(h->outName, stub.outName);
  CopyName(h->outName2, stub.outName2);
  h->inMean = stub.inMean;
  h->inStd = stub.inStd;
  h->stage1Width = h->stage1Height = stub.stage1Side;
  int32_t err = kGpuOk;
  if (stub.net != nullptr) err = CreateStubSet(*stub.net, stub.inputs, &h->netSet);
  if (err == kGpuOk && stub.net2 != nullptr) err = CreateStubSet(*stub.net2, stub.inputs2, &h->netSet2);
  return err != kGpuOk ? err : stub.setupResult;
}

// Creates a handle of `creationId`'s side with `stub`.
inline int32_t CreateStubHandle(MemMgr mgr, int32_t creationId, const StubModel& stub, SegHandle** out) {
  CurrentStub() = &stub;
  return SegHandleCreate(mgr, creationId, StubSetup, out);
}

// Destroys a handle when the test ends.
struct HandleGuard {
  SegHandle* h = nullptr;
  ~HandleGuard() { SegHandleDestroy(&h); }
};

}  // namespace segtest
