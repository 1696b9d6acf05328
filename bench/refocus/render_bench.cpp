// The engine from RefocusSetInput to RefocusRender on a 12 MP still (the
// astronaut enlarged to 4000 x 3000 NV21): every still path, every quality
// mode on the still host's path, the banded kernels on the calling thread
// (kernels/0, as the still-image host configures the engine) and on the
// engine's pool of four (kernels/1); the engine allocating from a manager
// over the still object's 100 MiB block, whose high-water mark is reported
// with the process's peak resident size and what the runs add to the
// resident size beyond the set-up (the general heap's share). Preview
// streams of 1080p and 720p frames (shifted crops of the photograph) through
// the segmentation worker: the time per frame on the rendering thread. And the peer: the same still
// job in OpenCV (the still network through OpenCV DNN, ximgproc's guided
// filter, a disc kernel through cv::filter2D on the half frame at the same
// radius, the blend by mask), at the same thread counts.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/refocus/opencv_still_peer.h"
#include "platform/nu_mem.h"
#include "qvx/parallel.h"
#include "refocus/colour/colour_bgr_yuv.h"
#include "refocus/image/image_create.h"
#include "refocus/refocus.h"
#include "refocus/refocus_flags.h"
#include "refocus/resample/image_resize.h"
#include "refocus/still_render_paths.h"
#include "segnet/seg_models.h"
#include "tools/photo/photo_files.h"
#include "tools/photo/photo_pixels.h"

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;
constexpr size_t kStillBlock = size_t{100} << 20;  // the still object's block
constexpr size_t kVideoBlock = size_t{50} << 20;   // the video object's
constexpr uint32_t kStillHost = 0x58000000;

class HeapImage {
 public:
  HeapImage(int32_t w, int32_t h, uint32_t format) { CreateImage(nullptr, w, h, format, &image_); }
  ~HeapImage() { ReleaseImage(nullptr, &image_); }
  HeapImage(const HeapImage&) = delete;
  HeapImage& operator=(const HeapImage&) = delete;
  ImageDescriptor* get() { return &image_; }

 private:
  ImageDescriptor image_{};
};

// The photograph enlarged to width x height as packed BGR.
std::vector<uint8_t> PhotoBgr(int32_t width, int32_t height) {
  const photo::RgbImage photo = photo::LoadPhoto(QV_BENCH_PHOTO);
  std::vector<uint8_t> bgr = photo::ToBgr(photo);
  ImageDescriptor small{kPixelFormatBgr, photo.width, photo.height, {bgr.data()}, {3 * photo.width}};
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
  ImageDescriptor large{kPixelFormatBgr, width, height, {out.data()}, {3 * width}};
  if (ResizeImage(nullptr, nullptr, &small, &large) != 0) throw std::runtime_error("resize");
  return out;
}

void ToNv21(const std::vector<uint8_t>& bgr, int32_t stride, int32_t x0, int32_t y0, ImageDescriptor* frame) {
  ConvertBgrToNv21(bgr.data() + (static_cast<size_t>(y0) * stride + x0) * 3, frame->width, frame->height, 3 * stride,
                   frame->plane[0], frame->pitch[0], frame->plane[1], frame->pitch[1]);
}

// The face of the astronaut at the enlarged size.
FaceRect FaceAt(int32_t width, int32_t height, int32_t x0 = 0, int32_t y0 = 0) {
  const float sx = width / 512.0f, sy = height / 512.0f;
  return {static_cast<int32_t>(170 * sx) - x0, static_cast<int32_t>(60 * sy) - y0, static_cast<int32_t>(270 * sx) - x0,
          static_cast<int32_t>(190 * sy) - y0};
}

struct FaceRecord {
  int32_t orient[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  int32_t present[10] = {1};
  FaceRect rects[10] = {};
  FaceList list{1, present, orient, rects, 0};
  RefocusFaceInfo info{};
  explicit FaceRecord(FaceRect face) {
    rects[0] = face;
    info.pFaceList = &list;
    info.imgOrient = 1;
  }
};

// The engine over a manager on a block of `blockBytes`, as the algorithm
// objects make it.
struct Engine {
  std::vector<char> block;
  MemMgr mm = nullptr;
  RefocusContext* ctx = nullptr;
  Engine(size_t blockBytes, const RefocusConfig& config) : block(blockBytes) {
    mm = NuMemMgrCreate(block.data(), block.size());
    if (!mm || RefocusInit(mm, &config, &ctx) != 0) throw std::runtime_error("engine");
  }
  ~Engine() {
    RefocusUninit(&ctx);
    NuMemMgrDestroy(mm);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
};

// The still network of a quality level: model 3, 4 (the default) or 5.
RefocusConfig StillConfig(int32_t kernels, int32_t model) {
  RefocusConfig config{};
  config.modelIdB = model;
  config.setupB = model == 3 ? GetSegNetSetupMaskGuided() : model == 4 ? GetSegNetSetup192() : GetSegNetSetup288();
  config.flags = 0x18000;
  config.runParamAC = 1;
  config.runParamBD = 4;
  config.poolToKernels = kernels;
  return config;
}

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// A line "<key>: <n> kB" of /proc/self/status, in MiB.
double StatusMiB(const char* key) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  return 0.0;
}

// The process's peak resident size counts again from its size now, so that
// a benchmark's peak is its own and not that of the benchmarks before it
// (the process's lifetime peak, ru_maxrss, only ever grows).
void RestartPeakResidentSize() { std::ofstream("/proc/self/clear_refs") << "5"; }

int RunStill(RefocusContext* ctx, uint32_t callFlags, ImageDescriptor* frame, FaceRecord* faces, RefocusParam* param,
             ImageDescriptor* dst) {
  int r = RefocusSetInput(ctx, callFlags, frame, param, dst);
  if (r == 0) r = RefocusPrepareMask(ctx, callFlags, &faces->info, param, nullptr);
  if (r == 0) r = RefocusRefineMask(ctx, callFlags, &faces->info, param, nullptr);
  if (r == 0) r = RefocusRender(ctx, callFlags, frame, param, dst);
  return r;
}

// Our still, set input to render. Args: path flags (the still host's 0x58,
// 0 the Yuv path, 0x10 Full, 0x18 Full with highlights, 0x28 the scatter on
// the quarter frame, 0x68 on the half frame, 0x40 Simple without highlights;
// in units of 2^24), quality mode, kernels on the pool, still network. The
// still host's quality levels are model 3 with mode 2, model 4 with mode 3
// (the default), model 5 with mode 3 and model 5 with mode 5.
void BM_Still12MP(benchmark::State& state) {
  const uint32_t flags = static_cast<uint32_t>(state.range(0)) << 24;
  Engine engine(kStillBlock, StillConfig(static_cast<int32_t>(state.range(2)), static_cast<int32_t>(state.range(3))));
  HeapImage frame(kWidth, kHeight, kPixelFormatNv21), dst(kWidth, kHeight, kPixelFormatNv21);
  ToNv21(PhotoBgr(kWidth, kHeight), kWidth, 0, 0, frame.get());
  FaceRecord faces(FaceAt(kWidth, kHeight));
  BokehParam bokeh{2, 24, 0.0f, nullptr, 0};
  RefocusParam param{};
  param.refocusType = kRefocusTypeRender;
  param.qualityMode = static_cast<int32_t>(state.range(1));
  param.blurParam.fStrength = 1.0f;
  param.blurParam.pBokehParam = &bokeh;
  param.highlightMethod = 1;
  param.restoreSharp = 1;
  const uint32_t callFlags = flags | kCallStillFrame;
  // What the runs add to the resident size: the still block (touched when
  // it was made), the caller's frames and the photograph are already in.
  RestartPeakResidentSize();
  const double setupRss = StatusMiB("VmRSS");
  for (auto _ : state) {
    if (RunStill(engine.ctx, callFlags, frame.get(), &faces, &param, dst.get()) != 0) {
      state.SkipWithError("still failed");
      break;
    }
  }
  const double runPeakRss = StatusMiB("VmHWM");
  state.counters["block_peak_MiB"] = NuMemTestPeakBytesInUse(engine.mm) / 1048576.0;
  state.counters["process_peak_rss_MiB"] = PeakRssMiB();
  state.counters["setup_rss_MiB"] = setupRss;
  state.counters["run_peak_rss_MiB"] = runPeakRss;
  state.counters["run_added_rss_MiB"] = runPeakRss - setupRss;
  state.counters["subject_share"] = engine.ctx->subjectFraction;
}

BENCHMARK(BM_Still12MP)
    ->ArgNames({"flags", "mode", "kernels", "model"})
    ->ArgsProduct({{kStillHost >> 24}, {3}, {0, 1}, {4}})
    ->ArgsProduct({{kStillHost >> 24}, {2}, {0, 1}, {3}})
    ->ArgsProduct({{kStillHost >> 24}, {0, 1, 2, 3, 4, 5}, {0, 1}, {5}})
    ->ArgsProduct({{0, 0x10, 0x18, 0x28, 0x68, 0x40}, {3}, {0, 1}, {4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// A preview stream: shifted crops of the enlarged photograph, one frame per
// iteration on this thread, the segmentation worker on its own.
void BM_PreviewStream(benchmark::State& state) {
  const int32_t w = static_cast<int32_t>(state.range(0)), h = w * 9 / 16;
  RefocusConfig config{};
  config.modelIdA = 3;
  config.setupA = GetSegNetSetupMaskGuided();
  config.flags = 0x18000;
  config.workerPeriod = 5;
  config.runParamAC = 1;
  config.runParamBD = 4;
  config.poolToKernels = static_cast<int32_t>(state.range(1));
  Engine engine(kVideoBlock, config);
  const int32_t sw = w + 64, sh = h + 64;
  const std::vector<uint8_t> bgr = PhotoBgr(sw, sh);
  HeapImage frame(w, h, kPixelFormatNv21), dst(w, h, kPixelFormatNv21);
  RefocusParam param{};
  param.refocusType = kRefocusTypeRender;
  param.qualityMode = 3;
  param.blurParam.fStrength = 1.0f;
  const uint32_t callFlags = kCallPreviewFrame;
  // Frames until the worker's first mask; they are not timed.
  for (int i = 0; i < 2000 && !engine.ctx->maskReady; ++i) {
    ToNv21(bgr, sw, i % 64, (i / 2) % 64, frame.get());
    FaceRecord faces(FaceAt(sw, sh, i % 64, (i / 2) % 64));
    RunStill(engine.ctx, callFlags, frame.get(), &faces, &param, dst.get());
    if (!engine.ctx->maskReady) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int32_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int32_t x0 = i % 64, y0 = (i / 2) % 64;
    ToNv21(bgr, sw, x0, y0, frame.get());
    FaceRecord faces(FaceAt(sw, sh, x0, y0));
    ++i;
    state.ResumeTiming();
    if (RunStill(engine.ctx, callFlags, frame.get(), &faces, &param, dst.get()) != 0) {
      state.SkipWithError("frame failed");
      break;
    }
  }
  state.counters["block_peak_MiB"] = NuMemTestPeakBytesInUse(engine.mm) / 1048576.0;
}

BENCHMARK(BM_PreviewStream)
    ->ArgNames({"width", "kernels"})
    ->ArgsProduct({{1920, 1280}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// --- the peer ------------------------------------------------------------------

// The still job in OpenCV on a 12 MP NV21 frame: to BGR, the half frame,
// the network's mask, the guided filter against the half frame, the disc
// blur of the half frame at the Simple path's radius, the blend at half
// size, doubled and blended with the full frame, back to NV21.
void BM_OpenCvStill12MP(benchmark::State& state) {
  const int threads = state.range(0) ? 4 : 1;
  cv::setNumThreads(threads);
  stillpeer::OpenCvStill peer(kWidth, kHeight);
  HeapImage frame(kWidth, kHeight, kPixelFormatNv21);
  ToNv21(PhotoBgr(kWidth, kHeight), kWidth, 0, 0, frame.get());
  std::vector<uint8_t> out;
  double subject = 0;
  RestartPeakResidentSize();
  const double setupRss = StatusMiB("VmRSS");
  for (auto _ : state) {
    subject = peer.Run(*frame.get(), &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["radius"] = peer.radius();
  state.counters["subject_share"] = subject;
  state.counters["process_peak_rss_MiB"] = PeakRssMiB();
  state.counters["run_added_rss_MiB"] = StatusMiB("VmHWM") - setupRss;
}

BENCHMARK(BM_OpenCvStill12MP)
    ->ArgNames({"threads4"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
