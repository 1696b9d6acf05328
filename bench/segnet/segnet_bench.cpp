// One run of each built-in segmentation model on the OpenCL device (PoCL
// here), through the segmentation front end, against the same network built
// layer by layer in OpenCV's DNN module on the CPU, with the same number of
// threads. The networks are converted from the vendored model as the build
// converts them, and checked to be the built-in data word for word.
//
//   segnet_bench [--threads N] [--profile] [Google Benchmark options]
//
// --profile prints the time of each layer of model 5 (the queue finished
// around every kernel), then the convolution and padding kernels in their
// block and item forms side by side, instead of running the benchmarks.
// BM_QuorvelItemForm runs the models with those kernels in the item form (the
// form built for GPUs) forced.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/segnet/kernel_profile.h"
#include "bench/segnet/opencv_peer.h"
#include "segnet/data/built_in_networks.h"
#include "segnet/kernel_cache.h"
#include "segnet/seg_handle.h"
#include "segnet/seg_models.h"
#include "tools/netconv/description_emitter.h"
#include "tools/netconv/reference_executor.h"
#include "tools/netconv/segmentation_networks.h"
#include "tools/netconv/tflite_model.h"
#include "tools/photo/photo_files.h"
#include "tools/photo/photo_pixels.h"

namespace {

struct Model {
  int id;
  SegSetupFn (*setup)();
  const SegNetBuiltInData* data;
};

const Model kModels[] = {
    {3, GetSegNetSetupMaskGuided, &kSegNetDataMaskGuided},
    {4, GetSegNetSetup192, &kSegNetData192},
    {5, GetSegNetSetup288, &kSegNetData288},
};

const Model& ModelOf(int id) {
  for (const Model& m : kModels) {
    if (m.id == id) return m;
  }
  throw std::runtime_error("no model " + std::to_string(id));
}

// The graph of model `id`, as the build converted it.
const netconv::LayerGraph& GraphOf(int id) {
  static std::map<int, netconv::LayerGraph> graphs;
  auto it = graphs.find(id);
  if (it != graphs.end()) return it->second;
  netconv::ConversionOptions options;
  options.premaskWeight = static_cast<float>(QV_SEGNET_PREMASK_WEIGHT);
  netconv::LayerGraph graph =
      netconv::BuildSegmentationNetwork(netconv::ReadTfliteFile(QV_SELFIE_MODEL_PATH), id, options);
  const netconv::NetworkData emitted = netconv::EmitNetwork(graph);
  const SegNetBuiltInData& built = *ModelOf(id).data;
  if (emitted.description.size() != static_cast<size_t>(built.descriptionWords) ||
      emitted.weights.size() != built.weightBytes ||
      std::memcmp(emitted.description.data(), built.description, emitted.description.size() * sizeof(float)) != 0 ||
      std::memcmp(emitted.weights.data(), built.weights, built.weightBytes) != 0) {
    throw std::runtime_error("model " + std::to_string(id) + ": the conversion differs from the built-in data");
  }
  return graphs.emplace(id, std::move(graph)).first->second;
}

int SideOf(int id) { return id == 3 ? 112 : id == 4 ? 192 : 288; }

// The photograph every run segments, in the model's B, G, R input.
std::vector<uint8_t> InputImage(int side) {
  return photo::ToBgr(photo::ResizeArea(photo::LoadPhoto(QV_BENCH_PHOTO), side, side));
}

// Sets the kernel form for the programs built while it lives.
class KernelForm {
 public:
  explicit KernelForm(const char* form) {
    const char* old = std::getenv(kGpuKernelFormVariable);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(kGpuKernelFormVariable, form, 1);
  }
  ~KernelForm() {
    if (had_) {
      setenv(kGpuKernelFormVariable, old_.c_str(), 1);
    } else {
      unsetenv(kGpuKernelFormVariable);
    }
  }
  KernelForm(const KernelForm&) = delete;
  KernelForm& operator=(const KernelForm&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

struct Handle {
  SegHandle* h = nullptr;
  explicit Handle(const Model& m) {
    const int32_t err = SegHandleCreate(nullptr, m.id, m.setup(), &h);
    if (err != kSegOk) throw std::runtime_error("model " + std::to_string(m.id) + " setup: " + std::to_string(err));
  }
  ~Handle() { SegHandleDestroy(&h); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

void RunOurs(SegHandle* h, const std::vector<uint8_t>& image, std::vector<uint8_t>& mask) {
  const int32_t err = SegHandleRun(h, image.data(), 0, mask.data());
  if (err != kSegOk) throw std::runtime_error("segmentation run: " + std::to_string(err));
}

// Peer input blobs for the photograph ("premask" all 0, as a first frame).
std::vector<cv::Mat> PeerInputs(const netconv::LayerGraph& graph, const std::vector<uint8_t>& image, int side) {
  static const std::vector<uint8_t> premask(static_cast<size_t>(side) * side, 0);
  std::vector<cv::Mat> blobs;
  for (const netconv::NetworkInput& in : graph.inputs) {
    const int channels = graph.blobs.at(static_cast<size_t>(in.blob)).channels;
    blobs.push_back(segbench::PeerInputBlob(in, channels, side, side, channels == 3 ? image.data() : premask.data()));
  }
  return blobs;
}

cv::Mat RunPeer(segbench::PeerNetwork& peer, const netconv::LayerGraph& graph, const std::vector<uint8_t>& image,
                int side) {
  const std::vector<cv::Mat> blobs = PeerInputs(graph, image, side);
  for (size_t i = 0; i < blobs.size(); ++i) peer.net.setInput(blobs[i], peer.inputNames[i]);
  return peer.net.forward(peer.outputName);
}

void BM_Quorvel(benchmark::State& state) {
  const Model& m = ModelOf(static_cast<int>(state.range(0)));
  const int side = SideOf(m.id);
  const std::vector<uint8_t> image = InputImage(side);
  std::vector<uint8_t> mask(static_cast<size_t>(side) * side);
  Handle handle(m);
  for (int i = 0; i < 3; ++i) RunOurs(handle.h, image, mask);  // kernels and memory made, caches warm
  for (auto _ : state) {
    RunOurs(handle.h, image, mask);
    benchmark::DoNotOptimize(mask.data());
  }
}

void BM_OpenCvDnn(benchmark::State& state) {
  const int id = static_cast<int>(state.range(0));
  const int side = SideOf(id);
  const netconv::LayerGraph& graph = GraphOf(id);
  const std::vector<uint8_t> image = InputImage(side);
  segbench::PeerNetwork peer = segbench::BuildOpenCvPeer(graph);
  for (int i = 0; i < 3; ++i) RunPeer(peer, graph, image, side);
  for (auto _ : state) {
    cv::Mat out = RunPeer(peer, graph, image, side);
    benchmark::DoNotOptimize(out.data);
  }
}

// The same with the convolution and padding kernels in their item form: the
// handle is the only one, so its creation builds the kernel cache anew, in the
// form the setting asks for.
void BM_QuorvelItemForm(benchmark::State& state) {
  const Model& m = ModelOf(static_cast<int>(state.range(0)));
  const int side = SideOf(m.id);
  const std::vector<uint8_t> image = InputImage(side);
  std::vector<uint8_t> mask(static_cast<size_t>(side) * side);
  KernelForm form("gpu");
  Handle handle(m);
  for (int i = 0; i < 3; ++i) RunOurs(handle.h, image, mask);
  for (auto _ : state) {
    RunOurs(handle.h, image, mask);
    benchmark::DoNotOptimize(mask.data());
  }
}

BENCHMARK(BM_Quorvel)->Arg(3)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OpenCvDnn)->Arg(3)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_QuorvelItemForm)->Arg(3)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The peer computes what the converted network computes: its output against
// the reference executor's on the same input.
void CheckPeer(int id) {
  const int side = SideOf(id);
  const netconv::LayerGraph& graph = GraphOf(id);
  const std::vector<uint8_t> image = InputImage(side);
  const std::vector<uint8_t> premask(static_cast<size_t>(side) * side, 0);
  const std::vector<netconv::Tensor> blobs =
      netconv::RunReference(graph, {{"data", 3, side, side, image.data()}, {"premask", 1, side, side, premask.data()}});
  const netconv::Tensor& expected = blobs.at(static_cast<size_t>(graph.outputs.at(0)));
  segbench::PeerNetwork peer = segbench::BuildOpenCvPeer(graph);
  const cv::Mat out = RunPeer(peer, graph, image, side);
  if (out.total() != expected.data.size()) throw std::runtime_error("peer output of another size");
  double worst = 0, largest = 0;
  const float* got = out.ptr<float>();
  for (size_t i = 0; i < expected.data.size(); ++i) {
    worst = std::fmax(worst, std::fabs(static_cast<double>(got[i]) - expected.data[i]));
    largest = std::fmax(largest, std::fabs(static_cast<double>(expected.data[i])));
  }
  std::printf("model %d: OpenCV DNN peer against the reference executor: max |difference| %.3g (largest value %.3g)\n",
              id, worst, largest);
  if (!(worst <= 1e-3 * std::fmax(1.0, largest))) throw std::runtime_error("the peer computes another network");
}

// An undisturbed run, from the launches' events: the device's own time in
// each kernel family, and how long each launch waited to start once the
// launch before it had ended.
void PrintEventProfile(SegHandle* h, const std::vector<uint8_t>& image, std::vector<uint8_t>& mask) {
  segbench::StartEventProfile();
  const auto start = std::chrono::steady_clock::now();
  RunOurs(h, image, mask);
  const std::chrono::duration<double, std::milli> run = std::chrono::steady_clock::now() - start;
  const std::vector<segbench::LaunchEvent> launches = segbench::StopEventProfile();
  if (launches.empty()) return;
  std::map<std::string, std::pair<double, int>> device;
  double busy = 0, waited = 0;
  for (size_t i = 0; i < launches.size(); ++i) {
    const segbench::LaunchEvent& l = launches[i];
    device[l.kernel].first += l.ended - l.started;
    device[l.kernel].second += 1;
    busy += l.ended - l.started;
    if (i > 0) waited += l.started - launches[i - 1].ended;
  }
  const double waits = static_cast<double>(launches.size() - 1);
  std::printf(
      "\nModel 5, one undisturbed run: %.2f ms; %zu launches from the first start to the last end %.2f ms: "
      "%.2f ms running, %.2f ms between launches (%.3f ms per launch)\n",
      run.count(), launches.size(), launches.back().ended - launches.front().started, busy, waited,
      waits > 0 ? waited / waits : 0.0);
  std::vector<std::pair<std::string, std::pair<double, int>>> sorted(device.begin(), device.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  std::printf("Device time by kernel, largest first:\n");
  for (const auto& [name, v] : sorted) {
    std::printf("  %-40s %3d launches %8.3f ms %5.1f%%\n", name.c_str(), v.second, v.first, 100.0 * v.first / busy);
  }
  std::printf("\n");
}

void PrintProfile() {
  const Model& m = ModelOf(5);
  const int side = SideOf(m.id);
  const std::vector<uint8_t> image = InputImage(side);
  std::vector<uint8_t> mask(static_cast<size_t>(side) * side);
  Handle handle(m);
  GpuNet* net = handle.h->netSet[0];
  segbench::WatchLayers(net);
  for (int i = 0; i < 3; ++i) RunOurs(handle.h, image, mask);
  const double empty = segbench::EmptyLaunchMilliseconds(net);
  segbench::StartKernelProfile();
  const auto start = std::chrono::steady_clock::now();
  RunOurs(handle.h, image, mask);
  const std::chrono::duration<double, std::milli> run = std::chrono::steady_clock::now() - start;
  const std::vector<segbench::LayerTime> layers = segbench::StopKernelProfile(net);
  double total = 0;
  size_t launches = 0;
  for (const segbench::LayerTime& l : layers) {
    total += l.milliseconds;
    launches += l.kernels.size();
  }
  std::printf(
      "\nModel 5, one run with the queue finished around each of its %zu launches: %.2f ms, %.2f ms of it "
      "in launches (an empty kernel measures %.3f ms this way)\n",
      launches, run.count(), total, empty);
  std::printf("%8s  %-44s %8s %6s  %s\n", "layers", "types -> output", "ms", "share", "kernels");
  std::map<std::string, std::pair<double, int>> byKernels;
  for (const segbench::LayerTime& l : layers) {
    std::string kernels;
    for (const std::string& k : l.kernels) kernels += (kernels.empty() ? "" : " + ") + k;
    const std::string range =
        l.first == l.last ? std::to_string(l.first) : std::to_string(l.first) + "-" + std::to_string(l.last);
    std::printf("%8s  %-44s %8.3f %5.1f%%  %s\n", range.c_str(), l.description.c_str(), l.milliseconds,
                100.0 * l.milliseconds / total, kernels.c_str());
    byKernels[kernels].first += l.milliseconds;
    byKernels[kernels].second += 1;
  }
  std::vector<std::pair<std::string, std::pair<double, int>>> sorted(byKernels.begin(), byKernels.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  std::printf("\nBy kernel, largest first:\n");
  for (const auto& [name, v] : sorted) {
    std::printf("  %-40s %3d layers %8.3f ms %5.1f%%\n", name.c_str(), v.second, v.first, 100.0 * v.first / total);
  }
  PrintEventProfile(handle.h, image, mask);
}

// Device time of the convolution and padding kernels of model 5 in one form:
// per kernel, the median over a few profiled runs (the queue finished around
// each launch), and the layer types each kernel serves.
struct FormProfile {
  std::map<std::string, double> milliseconds;
  std::map<std::string, std::string> layerTypes;
  double total = 0;
};

FormProfile ProfileForm(const char* form) {
  KernelForm setting(form);
  const Model& m = ModelOf(5);
  const int side = SideOf(m.id);
  const std::vector<uint8_t> image = InputImage(side);
  std::vector<uint8_t> mask(static_cast<size_t>(side) * side);
  Handle handle(m);
  GpuNet* net = handle.h->netSet[0];
  segbench::WatchLayers(net);
  for (int i = 0; i < 3; ++i) RunOurs(handle.h, image, mask);
  constexpr int kRuns = 5;
  std::map<std::string, std::vector<double>> runs;
  FormProfile profile;
  for (int run = 0; run < kRuns; ++run) {
    segbench::StartKernelProfile();
    RunOurs(handle.h, image, mask);
    std::map<std::string, double> sums;
    for (const segbench::LayerTime& l : segbench::StopKernelProfile(net)) {
      const std::string types = l.description.substr(0, l.description.find(" -> "));
      for (size_t i = 0; i < l.kernels.size(); ++i) {
        const std::string& k = l.kernels[i];
        const bool ours = k.rfind("mcConv", 0) == 0 || k.find("Pad") != std::string::npos;
        if (!ours) continue;
        sums[k] += l.kernelMilliseconds[i];
        std::string& served = profile.layerTypes[k];
        if (served.find(types) == std::string::npos) served += (served.empty() ? "" : ", ") + types;
      }
    }
    for (const auto& [k, ms] : sums) runs[k].push_back(ms);
  }
  for (auto& [k, times] : runs) {
    std::sort(times.begin(), times.end());
    profile.milliseconds[k] = times[times.size() / 2];
    profile.total += profile.milliseconds[k];
  }
  return profile;
}

void PrintFormComparison() {
  const FormProfile block = ProfileForm("cpu");
  const FormProfile item = ProfileForm("gpu");
  std::printf(
      "\nModel 5, convolution and padding kernels in the block form (CPU) and the item form (GPU), "
      "median of 5 profiled runs, ms per run:\n");
  std::printf("  %-22s %9s %9s %7s  %s\n", "kernel", "block", "item", "item/bl", "layer types");
  for (const auto& [k, ms] : block.milliseconds) {
    const auto it = item.milliseconds.find(k);
    const double other = it != item.milliseconds.end() ? it->second : 0.0;
    std::printf("  %-22s %9.3f %9.3f %6.2fx  %s\n", k.c_str(), ms, other, ms > 0 ? other / ms : 0.0,
                block.layerTypes.at(k).c_str());
  }
  std::printf("  %-22s %9.3f %9.3f %6.2fx\n", "all of them", block.total, item.total,
              block.total > 0 ? item.total / block.total : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  bool profile = false;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--profile") == 0) {
      profile = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  // Before the OpenCL platform is first opened: PoCL reads its thread count once.
  setenv("POCL_MAX_PTHREAD_COUNT", std::to_string(threads).c_str(), 1);
  cv::setNumThreads(threads);
  std::printf("threads: %d (PoCL and OpenCV)\n", threads);
  try {
    if (profile) {
      PrintProfile();
      PrintFormComparison();
      return 0;
    }
    for (const Model& m : kModels) CheckPeer(m.id);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "segnet_bench: %s\n", e.what());
    return 1;
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
