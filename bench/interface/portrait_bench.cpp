// The library as a camera host uses it, through libquorvel.so's exported
// factories: a 12 MP still (the astronaut enlarged to 4000 x 3000 NV21)
// through the still object at each quality level, with the host's face and
// with the object's own detector; preview streams of 720p and 1080p frames
// (shifted crops of the photograph) through the video object, the time per
// frame on the host's thread. The peer: the same still job in OpenCV (the
// still network through OpenCV DNN, the guided filter, a disc blur, the
// blends), on one thread and on four.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/refocus/opencv_still_peer.h"
#include "quorvel/quorvel.h"
#include "tools/photo/photo_files.h"

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;

// The photograph enlarged to width x height, as BGR.
cv::Mat PhotoBgr(int32_t width, int32_t height) {
  const photo::RgbImage picture = photo::LoadPhoto(QV_BENCH_PHOTO);
  const cv::Mat rgb(picture.height, picture.width, CV_8UC3, const_cast<uint8_t*>(picture.rgb.data()));
  cv::Mat bgr, large;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  cv::resize(bgr, large, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  return large;
}

// An NV21 frame in the host's memory.
struct Nv21Frame {
  std::vector<uint8_t> bytes;
  quorvel::ImageDescriptor desc{};
  Nv21Frame(int32_t width, int32_t height) : bytes(static_cast<size_t>(width) * height * 3 / 2) {
    desc.format = quorvel::kPixelFormatNv21;
    desc.width = width;
    desc.height = height;
    desc.plane[0] = bytes.data();
    desc.plane[1] = bytes.data() + static_cast<size_t>(width) * height;
    desc.pitch[0] = desc.pitch[1] = width;
  }
  // The crop of `bgr` at (x0, y0), as a camera would deliver it.
  void Fill(const cv::Mat& bgr, int32_t x0, int32_t y0) {
    const int32_t w = desc.width, h = desc.height;
    cv::Mat i420;
    cv::cvtColor(bgr(cv::Rect(x0, y0, w, h)), i420, cv::COLOR_BGR2YUV_I420);
    const size_t luma = static_cast<size_t>(w) * h;
    std::memcpy(bytes.data(), i420.data, luma);
    const uint8_t* u = i420.data + luma;
    const uint8_t* v = u + luma / 4;
    for (size_t i = 0; i < luma / 4; ++i) {
      bytes[luma + 2 * i] = v[i];
      bytes[luma + 2 * i + 1] = u[i];
    }
  }
};

// The astronaut's face in the photograph enlarged to width x height, seen
// from a crop at (x0, y0).
quorvel::FaceRect FaceAt(int32_t width, int32_t height, int32_t x0 = 0, int32_t y0 = 0) {
  const float sx = width / 512.0f, sy = height / 512.0f;
  return {static_cast<int32_t>(170 * sx) - x0, static_cast<int32_t>(60 * sy) - y0, static_cast<int32_t>(270 * sx) - x0,
          static_cast<int32_t>(190 * sy) - y0};
}

quorvel::FaceInput OneFace(const quorvel::FaceRect& face) {
  quorvel::FaceInput faces{};
  faces.count = 1;
  faces.rect[0] = face;
  faces.orient[0] = quorvel::kOrientUpright;
  return faces;
}

// A still capture through the still object. Args: quality level (1 to 4),
// whether the host gives the face (else the object's detector finds it).
void BM_PublicStill12MP(benchmark::State& state) {
  quorvel::ImageAlgorithm* object = nullptr;
  int option = 0;
  if (Create_Quorvel_Image_Algorithm(0, &object) != 0 ||
      object->Init(&option, static_cast<int32_t>(state.range(0))) != 0) {
    state.SkipWithError("the still object cannot start");
    return;
  }
  quorvel::AlgorithmParam param{};
  param.paramType = quorvel::kParamRefocus;
  param.strength = 1.0f;
  object->SetParam(&param);
  Nv21Frame src(kWidth, kHeight), dst(kWidth, kHeight);
  src.Fill(PhotoBgr(kWidth, kHeight), 0, 0);
  quorvel::FaceInput faces = OneFace(FaceAt(kWidth, kHeight));
  quorvel::FrameInput frame{quorvel::kOrientUpright, state.range(1) ? &faces : nullptr};
  for (auto _ : state) {
    if (object->Process(&src.desc, quorvel::kFrameFlagStill, &frame, &dst.desc) != 0) {
      state.SkipWithError("the still failed");
      break;
    }
  }
  object->Uninit();
  object->Release();
}

BENCHMARK(BM_PublicStill12MP)
    ->ArgNames({"quality", "host_face"})
    ->ArgsProduct({{1, 2, 3, 4}, {1}})
    ->Args({3, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// A preview stream through the video object, the host's face given. Arg:
// frame width (16:9).
void BM_PublicVideoStream(benchmark::State& state) {
  const int32_t w = static_cast<int32_t>(state.range(0)), h = w * 9 / 16;
  quorvel::VideoAlgorithm* object = nullptr;
  int option = 0;
  if (Create_Quorvel_Video_Algorithm(0, &object) != 0 || object->Init(&option, 1) != 0) {
    state.SkipWithError("the video object cannot start");
    return;
  }
  quorvel::AlgorithmParam param{};
  param.paramType = quorvel::kParamRefocus;
  param.strength = 1.0f;
  object->SetParam(&param);
  const int32_t sw = w + 64, sh = h + 64;
  const cv::Mat bgr = PhotoBgr(sw, sh);
  Nv21Frame src(w, h), dst(w, h);
  auto run = [&](int32_t i) {
    const int32_t x0 = i % 64, y0 = (i / 2) % 64;
    src.Fill(bgr, x0, y0);
    quorvel::FaceInput faces = OneFace(FaceAt(sw, sh, x0, y0));
    quorvel::FrameInput frame{quorvel::kOrientUpright, &faces};
    return object->Process(&src.desc, quorvel::kFrameFlagPreview, &frame, &dst.desc);
  };
  // The first frames, until the segmentation worker has its first mask, at
  // a camera's pace; they are not timed.
  int32_t i = 0;
  for (; i < 60; ++i) {
    run(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto _ : state) {
    state.PauseTiming();
    const int32_t x0 = i % 64, y0 = (i / 2) % 64;
    src.Fill(bgr, x0, y0);
    quorvel::FaceInput faces = OneFace(FaceAt(sw, sh, x0, y0));
    quorvel::FrameInput frame{quorvel::kOrientUpright, &faces};
    ++i;
    state.ResumeTiming();
    if (object->Process(&src.desc, quorvel::kFrameFlagPreview, &frame, &dst.desc) != 0) {
      state.SkipWithError("the frame failed");
      break;
    }
  }
  object->Uninit();
  object->Release();
}

BENCHMARK(BM_PublicVideoStream)
    ->ArgNames({"width"})
    ->Arg(1280)
    ->Arg(1920)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// The peer: the still job in OpenCV on the same frame. Arg: 1 for four
// threads, 0 for one.
void BM_OpenCvStill12MP(benchmark::State& state) {
  cv::setNumThreads(state.range(0) ? 4 : 1);
  stillpeer::OpenCvStill peer(kWidth, kHeight);
  Nv21Frame src(kWidth, kHeight);
  src.Fill(PhotoBgr(kWidth, kHeight), 0, 0);
  ImageDescriptor frame{src.desc.format, kWidth, kHeight, {src.desc.plane[0], src.desc.plane[1]}, {kWidth, kWidth}};
  std::vector<uint8_t> out;
  for (auto _ : state) {
    peer.Run(frame, &out);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_OpenCvStill12MP)
    ->ArgNames({"threads4"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
