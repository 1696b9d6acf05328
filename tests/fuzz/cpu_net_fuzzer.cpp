// libFuzzer target: building a CPU network (either library version) from a
// fuzzed description and weights array (the layout is in
// cpu_net_fuzz_input.h), then running it at its size and reshaped to two
// others. Every input must give a network or 2 or 4 with none, every pass
// 0, 2 or 4, and the release must hand every byte back to the manager; the
// sanitizers report everything else.
#include <cstdlib>
#include <vector>

#include "face/cnn/cnn_net.h"
#include "fuzz/cpu_net_fuzz_input.h"
#include "platform/nu_mem.h"

namespace {

bool KnownCode(int32_t code) { return code == 0 || code == 2 || code == 4; }

template <class Net, class Build, class Forward, class Release>
void Exercise(const fuzzinput::CpuNetFuzzInput& in, Build build, Forward forward, Release release) {
  static std::vector<unsigned char>* block = new std::vector<unsigned char>(64u << 20);
  MemMgr mgr = NuMemMgrCreate(block->data(), block->size());
  Net* net = nullptr;
  const int32_t built = build(mgr, &net, in.desc.data(), static_cast<int32_t>(in.desc.size()), in.weights.data(),
                              static_cast<int32_t>(in.weights.size()), in.channels, in.width, in.height);
  if (!KnownCode(built) || (built == 0) != (net != nullptr)) std::abort();
  if (net != nullptr) {
    const int32_t c = in.channels, w = in.width, h = in.height;
    std::vector<float> input(static_cast<size_t>(c) * (w + 5) * (h + 3), 100.0f);
    const int32_t sizes[][3] = {{w, h, 0}, {w > 3 ? w - 3 : w, h > 2 ? h - 2 : h, 1}, {w + 5, h + 3, 1}};
    for (const auto& s : sizes) {
      if (!KnownCode(forward(mgr, net, input.data(), c, s[0], s[1], s[2]))) std::abort();
    }
    release(mgr, net);
  }
  if (NuMemTestBytesInUse(mgr) != 0) std::abort();
  NuMemMgrDestroy(mgr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::CpuNetFuzzInput in;
  fuzzinput::DecodeCpuNetFuzzInput(data, size, &in);
  if (in.versionB) {
    Exercise<cnn_b::CnnNet>(in, cnn_b::CnnNetBuild, cnn_b::CnnNetForward, cnn_b::CnnNetRelease);
  } else {
    Exercise<cnn_a::CnnNet>(in, cnn_a::CnnNetBuild, cnn_a::CnnNetForward, cnn_a::CnnNetRelease);
  }
  return 0;
}
