// Per-frame time of the video face tracker on 720p and 1080p preview streams
// (NV21, as the video object hands them over): the astronaut photo filling
// the frame, drifting, zooming and turning a little from frame to frame.
//
// - Tracking: the face is being followed (re-detection every frame, a full
//   detection of one scan phase every third frame, correlation-filter steps).
// - Searching: a stream without faces (the coffee photo), where every frame
//   runs a full detection trying four orientations.
// - Peer: OpenCV's KCF tracker (a correlation-filter tracker) updated on the
//   same frames (in B, G, R: its grey-only forms do not run in this OpenCV),
//   following the same face, on one thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "face/tracker/face_tracker.h"
#include "face/tracker/tracker_video.h"
#include "support/block_manager.h"
#include "tools/photo/photo_files.h"

namespace {

constexpr int kStreamFrames = 24;

struct Stream {
  int32_t width, height;
  std::vector<std::unique_ptr<facetest::VideoFrame>> frames;
  std::vector<cv::Mat> bgr;  // the same frames in B, G, R, for the peer
};

// The photo scaled to fill the frame's height, drifting by up to a tenth of
// the frame, zooming by 10 % and turning by up to 3 degrees over the stream.
Stream MakeStream(const char* file, int32_t W, int32_t H) {
  const photo::RgbImage image = photo::LoadPhoto(std::string(QV_BENCH_PHOTO_DIR) + "/" + file);
  Stream s{W, H, {}, {}};
  const float base = static_cast<float>(H) / static_cast<float>(image.height);
  for (int f = 0; f < kStreamFrames; ++f) {
    const float t = static_cast<float>(f) / kStreamFrames;
    const facetest::CameraPose pose = {image.width / 2.0f + 0.1f * image.width * std::sin(6.283f * t),
                                       image.height / 2.0f + 0.05f * image.height * std::sin(12.566f * t),
                                       base * (1.0f + 0.1f * std::sin(6.283f * t)), 3.0f * std::sin(6.283f * t)};
    const std::vector<uint8_t> bgr = facetest::PoseFrameBgr(image, pose, W, H);
    s.frames.push_back(std::make_unique<facetest::VideoFrame>(kPixelFormatNv21, bgr, W, H));
    s.bgr.push_back(cv::Mat(H, W, CV_8UC3, const_cast<uint8_t*>(bgr.data())).clone());
  }
  return s;
}

const Stream& StreamOf(const char* file, int32_t W, int32_t H) {
  static std::vector<std::pair<std::string, std::unique_ptr<Stream>>> cache;
  const std::string key = std::string(file) + std::to_string(W);
  for (auto& [k, s] : cache) {
    if (k == key) return *s;
  }
  cache.emplace_back(key, std::make_unique<Stream>(MakeStream(file, W, H)));
  return *cache.back().second;
}

void TrackerFrames(benchmark::State& state, const char* file) {
  const int32_t W = static_cast<int32_t>(state.range(0));
  const int32_t H = static_cast<int32_t>(state.range(1));
  const Stream& stream = StreamOf(file, W, H);
  testsupport::BlockManager mgr(20 << 20);
  FaceTracker* tracker = nullptr;
  if (FaceTrackerCreate(mgr.get(), &tracker, 16, 10) != 0) {
    state.SkipWithError("no tracker");
    return;
  }
  FaceTrackResult* r = nullptr;
  // One pass over the stream first: the face is found and followed.
  for (const auto& frame : stream.frames) FaceTrackerProcess(mgr.get(), tracker, 4, frame->desc(), &r);
  size_t next = 0;
  int64_t faces = 0;
  for (auto _ : state) {
    FaceTrackerProcess(mgr.get(), tracker, 4, stream.frames[next]->desc(), &r);
    faces += r->count;
    next = (next + 1) % stream.frames.size();
  }
  state.counters["faces/frame"] = static_cast<double>(faces) / static_cast<double>(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  FaceTrackerDestroy(mgr.get(), tracker);
}

void BM_TrackerTracking(benchmark::State& state) { TrackerFrames(state, "astronaut.png"); }
void BM_TrackerSearching(benchmark::State& state) { TrackerFrames(state, "coffee.png"); }

void BM_PeerOpenCvKcf(benchmark::State& state) {
  const int32_t W = static_cast<int32_t>(state.range(0));
  const int32_t H = static_cast<int32_t>(state.range(1));
  const Stream& stream = StreamOf("astronaut.png", W, H);
  cv::setNumThreads(1);
  // The face where and when our tracker first reports it.
  testsupport::BlockManager mgr(20 << 20);
  FaceTracker* tracker = nullptr;
  FaceTrackResult* r = nullptr;
  FaceTrackerCreate(mgr.get(), &tracker, 16, 10);
  size_t first = 0;
  while (first < stream.frames.size()) {
    FaceTrackerProcess(mgr.get(), tracker, 4, stream.frames[first]->desc(), &r);
    if (r->count > 0) break;
    ++first;
  }
  if (first == stream.frames.size()) {
    state.SkipWithError("no face to follow");
    FaceTrackerDestroy(mgr.get(), tracker);
    return;
  }
  const cv::Rect face(r->rects[0].left, r->rects[0].top, r->rects[0].right - r->rects[0].left,
                      r->rects[0].bottom - r->rects[0].top);
  FaceTrackerDestroy(mgr.get(), tracker);
  // OpenCV's KCF in its default form (grey and colour-name features); its
  // grey-only forms fail on the second frame in this OpenCV version.
  cv::Ptr<cv::TrackerKCF> kcf = cv::TrackerKCF::create();
  kcf->init(stream.bgr[first], face);
  cv::Rect box = face;
  for (size_t i = first + 1; i < stream.frames.size(); ++i) kcf->update(stream.bgr[i], box);
  size_t next = 0;
  int64_t followed = 0;
  for (auto _ : state) {
    followed += kcf->update(stream.bgr[next], box) ? 1 : 0;
    next = (next + 1) % stream.frames.size();
  }
  state.counters["faces/frame"] = static_cast<double>(followed) / static_cast<double>(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MinTime(2.0);
}

BENCHMARK(BM_TrackerTracking)->Apply(Sizes);
BENCHMARK(BM_PeerOpenCvKcf)->Apply(Sizes);
BENCHMARK(BM_TrackerSearching)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
