// The still-image face detector on a 12-megapixel still and a 1080p frame
// (NV21, the camera's format): the detector's own pass on the CPU network
// library against the same pass with the same converted network run by
// OpenCV's DNN module, and the two networks' forward passes alone.
//
//   face_detector_bench [--threads N] [benchmark options]
//
// --threads sets OpenCV's thread count (default 1: the detector runs on the
// calling thread only). --profile prints the time of each kind of layer in
// both engines instead.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/face/opencv_face_peer.h"
#include "face/detector/face_detect_pass.h"
#include "face/detector/face_detector.h"
#include "face/detector/window_input.h"
#include "tools/faceconv/detector_networks.h"
#include "tools/netconv/tflite_model.h"
#include "tools/photo/photo_files.h"
#include "tools/photo/photo_pixels.h"

namespace {

constexpr uint32_t kUprightCode = 5;  // the still-image object's code for an upright frame

struct Picture {
  const char* name;
  std::vector<uint8_t> luma, chroma;
  ImageDescriptor desc{};
};

// The photograph stretched to width x height in NV21.
Picture MakeNv21(const char* name, const photo::RgbImage& photo, int width, int height) {
  const photo::RgbImage big = photo::ResizeArea(photo, width, height);
  Picture p{name, std::vector<uint8_t>(static_cast<size_t>(width) * height),
            std::vector<uint8_t>(static_cast<size_t>(width) * height / 2)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* px = big.rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
      const double l = 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
      p.luma[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::lround(l));
      if (x % 2 == 0 && y % 2 == 0) {
        uint8_t* vu = p.chroma.data() + static_cast<size_t>(y / 2) * width + x;
        vu[0] = static_cast<uint8_t>(std::clamp(std::lround(128 + 0.713 * (px[0] - l)), 0L, 255L));
        vu[1] = static_cast<uint8_t>(std::clamp(std::lround(128 + 0.564 * (px[2] - l)), 0L, 255L));
      }
    }
  }
  p.desc = ImageDescriptor{0x802, width, height, {p.luma.data(), p.chroma.data()}, {width, width}};
  return p;
}

struct Setup {
  std::vector<unsigned char> block = std::vector<unsigned char>(20u << 20);  // the still-image object's block
  MemMgr mgr = nullptr;
  FaceDetector* detector = nullptr;
  faceconv::CpuGraph graph;
  facebench::PeerNetwork peers[2];  // the built-in form, the form with wider kernels
  std::vector<Picture> pictures;

  Setup() {
    mgr = NuMemMgrCreate(block.data(), block.size());
    if (FaceDetectorCreate(mgr, &detector, 0, 16, 10) != 0) throw std::runtime_error("cannot create the detector");
    const photo::RgbImage photo = photo::LoadPhoto(QV_BENCH_PHOTO);
    pictures.push_back(MakeNv21("12 MP", photo, 4000, 3000));
    pictures.push_back(MakeNv21("1080p", photo, 1920, 1080));
    FaceDetectResult* out = nullptr;
    FaceDetectorDetect(mgr, detector, kUprightCode, &pictures[0].desc, &out, nullptr, nullptr);

    // The peer's prior boxes: the values the library's layers wrote.
    const netconv::TfliteModel model = netconv::ReadTfliteFile(QV_FACE_MODEL_PATH);
    graph = faceconv::BuildDetectorNet128(model);
    const faceconv::TensorNumbering numbering = faceconv::NumberTensors(graph, true);
    std::vector<std::vector<float>> priors;
    for (const faceconv::CpuLayer& layer : graph.layers()) {
      if (!std::holds_alternative<faceconv::PriorBoxOp>(layer.op)) continue;
      const CnnTensor* t = cnn_a::CnnNetGetTensor(net()->net, numbering.tensorOf[static_cast<size_t>(layer.output)]);
      priors.emplace_back(t->data, t->data + 2 * t->dims[2]);
    }
    // The peer runs the built-in form of the network, and the form with the
    // wider kernels in place of the padded copies, which suits it better.
    faceconv::DetectorOptions wide;
    wide.depthwisePaddedCopy = false;
    peers[0] = facebench::BuildOpenCvPeer(graph, priors);
    peers[1] = facebench::BuildOpenCvPeer(faceconv::BuildDetectorNet128(model, wide), priors);
    for (facebench::PeerNetwork& peer : peers) CheckPeer(peer);
  }
  ~Setup() {
    FaceDetectorDestroy(mgr, detector);
    NuMemMgrDestroy(mgr);
  }

  SsdNet* net() const { return detector->model->net128; }

  // Both engines on the same input give the same outputs.
  void CheckPeer(facebench::PeerNetwork& peer) {
    SsdNetForward(mgr, net(), nullptr);
    const std::vector<float> conf(net()->confData, net()->confData + 5 * net()->priorCount);
    const std::vector<float> prior(net()->priorData, net()->priorData + 8 * net()->priorCount);
    facebench::PeerForward(mgr, net(), &peer);
    double worst = 0;
    for (size_t i = 0; i < conf.size(); ++i) worst = std::max(worst, std::fabs(double{conf[i]} - net()->confData[i]));
    for (size_t i = 0; i < prior.size(); ++i) {
      worst = std::max(worst, std::fabs(double{prior[i]} - net()->priorData[i]));
    }
    std::printf("peer check: largest difference of the outputs %.2e\n", worst);
    if (!(worst < 1e-4)) throw std::runtime_error("the OpenCV peer computes another network");
  }

  // The pass of FaceDetectorDetect with a peer as its network, and the export.
  int32_t PeerDetect(const ImageDescriptor& picture, facebench::PeerNetwork& peer) {
    const int32_t result =
        FaceDetectPassWith(mgr, detector->model, &picture, detector->candidates, detector->searchRegions,
                           detector->knownFaces, facebench::PeerForward, &peer);
    ExportFaceResult(detector->candidates, kUprightCode, detector->maxFaces, detector->result);
    return result;
  }
};

Setup* g_setup = nullptr;

// What a layer is, for the profile: the convolutions by their role.
std::string LayerKind(const faceconv::CpuGraph& graph, const faceconv::CpuLayer& layer) {
  const auto* conv = std::get_if<faceconv::ConvolutionOp>(&layer.op);
  if (conv == nullptr) return faceconv::OpName(layer.op);
  const cpunetdesc::ConvSpec& c = conv->spec;
  const int32_t inChannels = graph.ShapeOf(layer.inputs[0]).dims[1];
  if (c.group > 1) return "Convolution depthwise " + std::to_string(c.kernelH) + "x" + std::to_string(c.kernelW);
  if (c.kernelH > 1) return "Convolution " + std::to_string(c.kernelH) + "x" + std::to_string(c.kernelW);
  if (c.biasTerm == 0) return "Convolution 1x1, channel padding";
  return inChannels == 3 ? "Convolution 1x1, input normalisation" : "Convolution 1x1";
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Per kind of layer, the medians over a number of runs of each layer's time
// in the library (its forward operation alone) and in OpenCV (its own
// profile, where a layer it fuses into the one before costs nothing).
void PrintProfile(Setup& s) {
  constexpr int kRuns = 51;
  cnn_a::CnnNet* net = s.net()->net;
  const std::vector<faceconv::CpuLayer>& layers = s.graph.layers();
  std::vector<std::vector<double>> ours(layers.size()), theirs(layers.size());
  for (int run = 0; run < kRuns; ++run) {
    for (int32_t l = 0; l < net->layerCount; ++l) {
      const auto start = std::chrono::steady_clock::now();
      net->layers[l].forward(&net->layers[l]);
      ours[static_cast<size_t>(l)].push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    facebench::PeerNetwork& peer = s.peers[0];
    facebench::PeerForward(s.mgr, s.net(), &peer);
    std::vector<double> ticks;
    peer.net.getPerfProfile(ticks);
    for (size_t l = 0; l < layers.size(); ++l) {
      const int id = peer.net.getLayerId(peer.layers[l]);
      const double t = id >= 1 && static_cast<size_t>(id) <= ticks.size() ? ticks[static_cast<size_t>(id - 1)] : 0.0;
      theirs[l].push_back(t * 1000.0 / cv::getTickFrequency());
    }
  }
  std::map<std::string, std::array<double, 3>> byKind;  // layers, ours, theirs
  double totalOurs = 0, totalTheirs = 0;
  for (size_t l = 0; l < layers.size(); ++l) {
    std::array<double, 3>& k = byKind[LayerKind(s.graph, layers[l])];
    k[0] += 1;
    k[1] += Median(ours[l]);
    k[2] += Median(theirs[l]);
    totalOurs += Median(ours[l]);
    totalTheirs += Median(theirs[l]);
  }
  std::printf("\n%-40s %6s %10s %10s %7s\n", "layers (median of each over 51 runs)", "count", "ours ms", "OpenCV ms",
              "ratio");
  for (const auto& [kind, k] : byKind) {
    std::printf("%-40s %6.0f %10.3f %10.3f %7.2f\n", kind.c_str(), k[0], k[1], k[2], k[2] > 0 ? k[1] / k[2] : 0.0);
  }
  std::printf("%-40s %6zu %10.3f %10.3f %7.2f\n", "all", layers.size(), totalOurs, totalTheirs,
              totalTheirs > 0 ? totalOurs / totalTheirs : 0.0);
}

constexpr const char* kForms[] = {"built-in network", "wider kernels"};

void ReportFaces(benchmark::State& state, const char* form) {
  state.counters["faces"] = g_setup->detector->result->count;
  state.SetLabel(std::string(g_setup->pictures[static_cast<size_t>(state.range(0))].name) + ", " + form);
}

void BM_Detect_Quorvel(benchmark::State& state) {
  const ImageDescriptor& picture = g_setup->pictures[static_cast<size_t>(state.range(0))].desc;
  FaceDetectResult* out = nullptr;
  for (auto _ : state) {
    if (FaceDetectorDetect(g_setup->mgr, g_setup->detector, kUprightCode, &picture, &out, nullptr, nullptr) != 0) {
      state.SkipWithError("detection failed");
    }
  }
  ReportFaces(state, kForms[0]);
}

// range(0): the picture; range(1): the network's form.
void BM_Detect_OpenCvDnn(benchmark::State& state) {
  const ImageDescriptor& picture = g_setup->pictures[static_cast<size_t>(state.range(0))].desc;
  facebench::PeerNetwork& peer = g_setup->peers[state.range(1)];
  for (auto _ : state) {
    if (g_setup->PeerDetect(picture, peer) != 0) state.SkipWithError("detection failed");
  }
  ReportFaces(state, kForms[state.range(1)]);
}

// The window of the whole picture sampled into the network's input.
void BM_WindowInput(benchmark::State& state) {
  const Picture& picture = g_setup->pictures[static_cast<size_t>(state.range(0))];
  const FaceCandidate whole = {-1, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f};
  const FaceCandidate window = DetectionWindow(whole, picture.desc.width, picture.desc.height, kSsdNet128Side);
  for (auto _ : state) {
    ConvertWindowToInput(&picture.desc, g_setup->net()->input, kSsdNet128Side, kSsdNet128Side, &window);
  }
  state.SetLabel(picture.name);
}

void BM_Network_Quorvel(benchmark::State& state) {
  for (auto _ : state) SsdNetForward(g_setup->mgr, g_setup->net(), nullptr);
  state.SetLabel(kForms[0]);
}

void BM_Network_OpenCvDnn(benchmark::State& state) {
  for (auto _ : state) facebench::PeerForward(g_setup->mgr, g_setup->net(), &g_setup->peers[state.range(0)]);
  state.SetLabel(kForms[state.range(0)]);
}

BENCHMARK(BM_Detect_Quorvel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Detect_OpenCvDnn)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK(BM_WindowInput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_Network_Quorvel)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Network_OpenCvDnn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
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
  cv::setNumThreads(threads);
  std::printf("OpenCV threads: %d; the detector runs on the calling thread\n", threads);
  try {
    static Setup setup;
    g_setup = &setup;
    if (profile) {
      PrintProfile(setup);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "face_detector_bench: %s\n", e.what());
    return 1;
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
