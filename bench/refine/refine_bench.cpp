// The refinement stages against OpenCV doing the same work in the same run,
// with one thread each and with four (our pool of four against OpenCV's four
// threads): the domain transform against ximgproc::dtFilter, the bilateral
// solver over a mask's confidence against ximgproc::fastBilateralSolverFilter
// with the same grid settings and the same confidence, and the refinement
// stage's whole solver path against the same three steps in OpenCV.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

#include "refine/mask/mask_confidence.h"
#include "refine/smooth/domain_transform.h"
#include "refine/stage/bilateral_solver_driver.h"
#include "refine/stage/refine_mask_stage.h"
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

// The photograph as the solver's guide and a soft mask as its target.
struct SolverProblem {
  cv::Mat guide = PhotoBgr(kPlaneWidth, kPlaneHeight);
  cv::Mat target = BenchPlane(1);
  ImageDescriptor guideImage{kPixelFormatBgr, kPlaneWidth, kPlaneHeight, {guide.data}, {int32_t(guide.step)}};

  // The confidence the driver builds: the box mean first, gain 5.
  cv::Mat Confidence() const {
    cv::Mat confidence(target.size(), CV_8UC1);
    MaskConfidenceFromSoftMask(nullptr, nullptr, target.data, kPlaneWidth, kPlaneHeight, int32_t(target.step), 1,
                               kRefineConfidenceGain, confidence.data);
    return confidence;
  }
};

ImageDescriptor GrayImageOf(cv::Mat& m) {
  return ImageDescriptor{kPixelFormatGray, m.cols, m.rows, {m.data}, {int32_t(m.step)}};
}

void SolverOurs(benchmark::State& state, bool pooled) {
  SolverProblem p;
  Pool pool;
  cv::Mat out(p.target.size(), CV_8UC1);
  ImageDescriptor target = GrayImageOf(p.target), dst = GrayImageOf(out);
  for (auto _ : state) {
    if (BilateralSolverDriver(nullptr, pooled ? pool.pool : nullptr, &target, 1, &p.guideImage, &kRefineSolverParams,
                              kRefineConfidenceGain, &dst) != 0) {
      state.SkipWithError("solver failed");
    }
    benchmark::DoNotOptimize(out.data);
  }
}

// The same grid (cells of 20, colour bins of 10 on every channel), lambda,
// iterations and tolerance; the confidence is handed over ready.
void SolverOpenCv(benchmark::State& state, int threads) {
  SolverProblem p;
  const cv::Mat confidence = p.Confidence();
  cv::Mat out;
  cv::setNumThreads(threads);
  for (auto _ : state) {
    cv::ximgproc::fastBilateralSolverFilter(p.guide, p.target, confidence, out, kRefineSolverParams.sigmaSpatial,
                                            kRefineSolverParams.sigmaColor, kRefineSolverParams.sigmaColor,
                                            kRefineSolverParams.lambda, kRefineSolverParams.iterations, 1e-5);
    benchmark::DoNotOptimize(out.data);
  }
}

void SolverPathOurs(benchmark::State& state, bool pooled) {
  SolverProblem p;
  Pool pool;
  cv::Mat mask = p.target.clone();
  ImageDescriptor image = GrayImageOf(mask);
  for (auto _ : state) {
    std::memcpy(mask.data, p.target.data, p.target.total());
    RefineOptions opt{};
    opt.useSolver = 1;
    if (RefineMaskStage(nullptr, pooled ? pool.pool : nullptr, &image, &p.guideImage, &opt, &image) != 0) {
      state.SkipWithError("stage failed");
    }
    benchmark::DoNotOptimize(mask.data);
  }
}

// The solver path's steps in OpenCV: the solve, the domain transform of the
// result by itself and a 3 x 3 box mean.
void SolverPathOpenCv(benchmark::State& state, int threads) {
  SolverProblem p;
  const cv::Mat confidence = p.Confidence();
  cv::Mat solved, smoothed, out;
  cv::setNumThreads(threads);
  for (auto _ : state) {
    cv::ximgproc::fastBilateralSolverFilter(p.guide, p.target, confidence, solved, kRefineSolverParams.sigmaSpatial,
                                            kRefineSolverParams.sigmaColor, kRefineSolverParams.sigmaColor,
                                            kRefineSolverParams.lambda, kRefineSolverParams.iterations, 1e-5);
    cv::ximgproc::dtFilter(solved, solved, smoothed, 100.0, 50.0, cv::ximgproc::DTF_NC, 1);
    cv::blur(smoothed, out, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_Solver_Ours_1Thread(benchmark::State& state) { SolverOurs(state, false); }
void BM_Solver_OpenCv_1Thread(benchmark::State& state) { SolverOpenCv(state, 1); }
void BM_Solver_Ours_4Threads(benchmark::State& state) { SolverOurs(state, true); }
void BM_Solver_OpenCv_4Threads(benchmark::State& state) { SolverOpenCv(state, kThreads); }
void BM_SolverPath_Ours_1Thread(benchmark::State& state) { SolverPathOurs(state, false); }
void BM_SolverPath_OpenCv_1Thread(benchmark::State& state) { SolverPathOpenCv(state, 1); }
void BM_SolverPath_Ours_4Threads(benchmark::State& state) { SolverPathOurs(state, true); }
void BM_SolverPath_OpenCv_4Threads(benchmark::State& state) { SolverPathOpenCv(state, kThreads); }

BENCHMARK(BM_Solver_Ours_1Thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Solver_OpenCv_1Thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Solver_Ours_4Threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Solver_OpenCv_4Threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SolverPath_Ours_1Thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SolverPath_OpenCv_1Thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SolverPath_Ours_4Threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SolverPath_OpenCv_4Threads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
