// The style renderer's CPU stages on a 12 MP picture against OpenCV doing the
// same work, with the same number of threads (4, the renderer's pool).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "style/box_filter_banded.h"
#include "style/image_adjust.h"
#include "taskpool/task_pool.h"

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;
constexpr int kThreads = 4;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A photograph-like plane: smooth gradients with noise, so that the
// adjustment's clamps are taken sometimes and not always.
std::vector<uint8_t> PicturePlane(int32_t w, int32_t h, uint32_t seed) {
  std::vector<uint8_t> v = RandomBytes(size_t(w) * h, seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t& p = v[size_t(y) * w + x];
      p = static_cast<uint8_t>((x * 255 / w + y * 255 / h) / 2 + (p & 31) - 16);
    }
  return v;
}

struct Pool {
  TaskPool* pool = TaskPoolCreate(nullptr, kThreads);
  ~Pool() { TaskPoolDestroy(pool); }
};

struct Picture {
  std::vector<uint8_t> luma = PicturePlane(kWidth, kHeight, 1);
  std::vector<uint8_t> chroma = PicturePlane(kWidth, kHeight / 2, 2);
  ImageDescriptor desc{kPixelFormatNv21, kWidth, kHeight, {luma.data(), chroma.data()}, {kWidth, kWidth}};
};

const int32_t kAdjust[3] = {30, 20, 40};

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3 / 2);
}

void BM_ImageAdjust_Pooled(benchmark::State& state) {
  Pool pool;
  Picture picture;
  for (auto _ : state) ImageAdjustWithPool(pool.pool, &picture.desc, nullptr, kAdjust);
  SetBytes(state);
}

// As the still-image object calls it: a pool of four threads made per call.
void BM_ImageAdjust_OwnPool(benchmark::State& state) {
  Picture picture;
  for (auto _ : state) ImageAdjust(&picture.desc, nullptr, kAdjust);
  SetBytes(state);
}

// The same adjustment in OpenCV: table lookups for the contrast and
// saturation curves (the fastest form of a per-byte curve), an 11 x 11 box
// blur and the unsharp step as one parallel loop.
void BM_ImageAdjust_OpenCv(benchmark::State& state) {
  cv::setNumThreads(kThreads);
  Picture picture;
  const AdjustFactors f = AdjustFactorsOf(kAdjust);
  cv::Mat contrast(1, 256, CV_8U), saturation(1, 256, CV_8U);
  for (int i = 0; i < 256; ++i) {
    contrast.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(128 + (((i - 128) * f.contrast) >> 7));
    saturation.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(128 + ((((i - 128) * f.saturation) + 64) >> 7));
  }
  cv::Mat luma(kHeight, kWidth, CV_8U, picture.luma.data());
  cv::Mat chroma(kHeight / 2, kWidth, CV_8U, picture.chroma.data());
  cv::Mat blurred;
  for (auto _ : state) {
    cv::LUT(luma, contrast, luma);
    cv::LUT(chroma, saturation, chroma);
    cv::blur(luma, blurred, cv::Size(11, 11), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::parallel_for_(cv::Range(0, kHeight), [&](const cv::Range& rows) {
      for (int y = rows.start; y < rows.end; ++y) {
        uint8_t* l = luma.ptr<uint8_t>(y);
        const uint8_t* b = blurred.ptr<uint8_t>(y);
        for (int x = 0; x < kWidth; ++x) {
          l[x] = cv::saturate_cast<uint8_t>(l[x] + (((l[x] - b[x]) * f.sharpening) >> 7));
        }
      }
    });
  }
  SetBytes(state);
}

// Arguments: the radius, and the thread count (4: the renderer's pool; 1: no
// pool, and OpenCV held to one thread).
void BM_BoxFilter_Banded(benchmark::State& state) {
  const int32_t radius = static_cast<int32_t>(state.range(0));
  Pool pool;
  TaskPool* used = state.range(1) > 1 ? pool.pool : nullptr;
  const std::vector<uint8_t> src = PicturePlane(kWidth, kHeight, 3);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) BoxFilterPlaneBanded(used, src.data(), kWidth, kHeight, kWidth, dst.data(), kWidth, radius);
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_BoxFilter_OpenCvBlur(benchmark::State& state) {
  const int radius = static_cast<int>(state.range(0));
  cv::setNumThreads(static_cast<int>(state.range(1)));
  const std::vector<uint8_t> src = PicturePlane(kWidth, kHeight, 3);
  std::vector<uint8_t> dst(src.size());
  const cv::Mat in(kHeight, kWidth, CV_8U, const_cast<uint8_t*>(src.data()));
  cv::Mat out(kHeight, kWidth, CV_8U, dst.data());
  for (auto _ : state) {
    cv::blur(in, out, cv::Size(2 * radius + 1, 2 * radius + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

#define QV_STYLE_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()

QV_STYLE_BENCH(BM_ImageAdjust_Pooled);
QV_STYLE_BENCH(BM_ImageAdjust_OwnPool);
QV_STYLE_BENCH(BM_ImageAdjust_OpenCv);
QV_STYLE_BENCH(BM_BoxFilter_Banded)->ArgsProduct({{3, 11, 23}, {kThreads, 1}});
QV_STYLE_BENCH(BM_BoxFilter_OpenCvBlur)->ArgsProduct({{3, 11, 23}, {kThreads, 1}});

}  // namespace
