// The refinement stages against OpenCV doing the same work in the same run:
// the domain transform against ximgproc::dtFilter, with one thread each and
// with four (our pool of four against OpenCV's four threads).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

#include "refine/smooth/domain_transform.h"
#include "taskpool/task_pool.h"
#include "tools/photo/photo_files.h"

namespace {

constexpr int32_t kPlaneWidth = 1000, kPlaneHeight = 750;
constexpr int kThreads = 4;

struct Pool {
  TaskPool* pool = TaskPoolCreate(nullptr, kThreads);
  ~Pool() { TaskPoolDestroy(pool); }
};

// The photograph, B, G, R, at w x h.
cv::Mat PhotoBgr(int32_t w, int32_t h) {
  const photo::RgbImage photo = photo::LoadPhoto(QV_BENCH_PHOTO);
  const cv::Mat rgb(photo.height, photo.width, CV_8UC3, const_cast<uint8_t*>(photo.rgb.data()));
  cv::Mat bgr, sized;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  cv::resize(bgr, sized, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
  return sized;
}

// The planes the filter is measured on: the photograph's luma, and a soft
// person-like mask (what the refinement stage smooths).
cv::Mat BenchPlane(int64_t kind) {
  if (kind == 0) {
    cv::Mat gray;
    cv::cvtColor(PhotoBgr(kPlaneWidth, kPlaneHeight), gray, cv::COLOR_BGR2GRAY);
    return gray;
  }
  cv::Mat mask(kPlaneHeight, kPlaneWidth, CV_8UC1, cv::Scalar(0));
  cv::ellipse(mask, cv::Point(500, 420), cv::Size(230, 330), 0, 0, 360, cv::Scalar(255), -1);
  cv::circle(mask, cv::Point(500, 160), 120, cv::Scalar(255), -1);
  cv::GaussianBlur(mask, mask, cv::Size(0, 0), 6.0);
  return mask;
}

const char* PlaneName(int64_t kind) { return kind == 0 ? "photo" : "mask"; }

void DomainTransformOurs(benchmark::State& state, bool pooled) {
  const cv::Mat source = BenchPlane(state.range(0));
  cv::Mat plane = source.clone();
  Pool pool;
  ImageDescriptor gray{kPixelFormatGray, kPlaneWidth, kPlaneHeight, {plane.data}, {int32_t(plane.step)}};
  for (auto _ : state) {
    std::memcpy(plane.data, source.data, source.total());
    if (DomainTransformSmoothPlane(pooled ? pool.pool : nullptr, &gray, 100.0f, 50.0f, 1) != 0) {
      state.SkipWithError("filter failed");
    }
    benchmark::DoNotOptimize(plane.data);
  }
  state.SetLabel(PlaneName(state.range(0)));
}

void DomainTransformOpenCv(benchmark::State& state, int threads) {
  const cv::Mat source = BenchPlane(state.range(0));
  cv::Mat out;
  cv::setNumThreads(threads);
  for (auto _ : state) {
    cv::ximgproc::dtFilter(source, source, out, 100.0, 50.0, cv::ximgproc::DTF_NC, 1);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetLabel(PlaneName(state.range(0)));
}

void BM_DomainTransform_Ours_1Thread(benchmark::State& state) { DomainTransformOurs(state, false); }
void BM_DomainTransform_OpenCv_1Thread(benchmark::State& state) { DomainTransformOpenCv(state, 1); }
void BM_DomainTransform_Ours_4Threads(benchmark::State& state) { DomainTransformOurs(state, true); }
void BM_DomainTransform_OpenCv_4Threads(benchmark::State& state) { DomainTransformOpenCv(state, kThreads); }

BENCHMARK(BM_DomainTransform_Ours_1Thread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DomainTransform_OpenCv_1Thread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DomainTransform_Ours_4Threads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DomainTransform_OpenCv_4Threads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
