// libFuzzer target: creating a GPU network from a fuzzed description, weight
// blob and host input record (the layout is in gpu_net_fuzz_input.h). Every
// input must give a network or one of the runtime's codes with no network;
// the sanitizers report everything else.
#include <cstdlib>

#include "fuzz/gpu_net_fuzz_input.h"
#include "segnet/gpu_errors.h"
#include "tools/netdesc/net_desc_writer.h"

namespace {

bool KnownCode(int32_t err) {
  switch (err) {
    case kGpuOk:
    case kGpuErrHostMemory:
    case kGpuErrBadNetwork:
    case kGpuErrLayerType:
    case kGpuErrWeights:
    case kGpuErrNoAllocSlot:
    case kGpuErrGpuMemory:
    case kGpuErrDescHeader:
      return true;
    default:
      return err < 0;  // an OpenCL code a loader passes on
  }
}

// One network kept for the whole run: the kernel cache (every program built)
// is then made once, not for every input.
void KeepKernelCache() {
  static netdesc::NetDescWriter* writer = [] {
    auto* w = new netdesc::NetDescWriter;
    const auto data = w->AddBlob({3, 1, 2, 2}, netdesc::kClassInput);
    w->Input(data);
    w->NameInput(data, "data");
    return w;
  }();
  static const std::vector<float> desc = writer->Description();
  static const std::vector<uint8_t> weights = writer->Weights();
  GpuNetInputDesc input = fuzzinput::FuzzHostInput("data", 16);
  static GpuNet* keeper = nullptr;
  if (GpuNetCreate(desc.data(), reinterpret_cast<const float*>(weights.data()), static_cast<uint32_t>(weights.size()),
                   static_cast<int32_t>(desc.size()), 1, &input, &keeper, 0) != kGpuOk) {
    std::abort();  // no OpenCL device: nothing to fuzz
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KeepKernelCache();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::GpuNetFuzzInput in;
  fuzzinput::DecodeGpuNetFuzzInput(data, size, &in);
  GpuNet* net = nullptr;
  const int32_t err = in.Create(&net);
  if (!KnownCode(err) || (err == kGpuOk) != (net != nullptr)) std::abort();
  GpuNetRelease(&net);
  return 0;
}
