// The image library's filters against the same operations in OpenCV, on 8-bit
// images of 12 MP (4000 x 3000) and 0.75 MP (1000 x 750), with the same number
// of threads for both (our pool's, at most 4). Each case runs as
// <operation>/<image>/qvx and <operation>/<image>/opencv.
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include "qvx/edge_aware_filter.h"
#include "qvx/median_filter.h"
#include "qvx/parallel.h"
#include "qvx/resize.h"

namespace {

struct ImageSize {
  const char* name;
  int width;
  int height;
};
constexpr ImageSize kSizes[] = {{"12MP", 4000, 3000}, {"0.75MP", 1000, 750}};

// A photograph-like test image: smooth shading, hard-edged shapes and noise,
// made once per size and channel count.
const cv::Mat& testImage(int width, int height, int channels) {
  // References into a std::map stay valid when more entries are added, so callers can keep the
  // returned image. The benchmarks fetch it before their timed loop, which keeps its making out of
  // the measurement.
  static std::map<std::vector<int>, cv::Mat> images;
  cv::Mat& image = images[{width, height, channels}];
  if (!image.empty()) return image;
  image.create(height, width, CV_8UC(channels));
  // The fixed seed gives the same noise in every run, so timings are taken on the same pixels.
  cv::RNG rng(12345);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.ptr(y);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
        double value = 90 + 60 * std::sin(6 * u + 2 * c) * std::cos(4 * v);
        // An ellipse centred at (0.5, 0.45) of the frame, with half axes of about 0.245 of the
        // width and of the height.
        if ((u - 0.5) * (u - 0.5) + (v - 0.45) * (v - 0.45) < 0.06) value += 70;  // a subject
        // Every third diagonal band is darkened: at v = 0, u = 0.4 gives 3.6, cut to 3, and is
        // darkened, while u = 0.5 gives 4 and is not.
        if (static_cast<int>(u * 9 + v * 5) % 3 == 0) value -= 40;                // background stripes
        value += rng.gaussian(6);
        row[x * channels + c] = cv::saturate_cast<uint8_t>(value);
      }
    }
  }
  return image;
}

// Wraps the pixels without copying them, so m must outlive the result. The row step is passed on,
// and the const_cast is there only because the constructor takes a plain pointer; the benchmarks
// use such headers just for guides and sources.
qvx::Mat header(const cv::Mat& m) {
  return qvx::Mat(m.rows, m.cols, QVX_MAKETYPE(QVX_8U, m.channels()), const_cast<uint8_t*>(m.data),
                  static_cast<int32_t>(m.step));
}

// Rate counter: pixels written per second.
void countPixels(benchmark::State& state, int64_t pixels) { state.SetItemsProcessed(state.iterations() * pixels); }
// total() counts pixels and not channel values, so gray and colour rates compare directly.
void countPixels(benchmark::State& state, const cv::Mat& image) {
  countPixels(state, static_cast<int64_t>(image.total()));
}

using Body = std::function<void(benchmark::State&)>;

// The body is captured by value because it runs long after this call has returned. Wall time is
// the measure, as the work is spread over threads, and the CPU time is taken for the whole process
// so that it includes the pool's threads.
void add(const std::string& name, Body body) {
  benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime();
}

// qvx and OpenCV resize of the test image of `source` to `target`.
void addResize(const std::string& name, cv::Size source, cv::Size target, int channels, int qvxCode, int cvCode) {
  // Captures are copies, since the caller's loop variables are gone when the case runs.
  add(name + "/qvx", [=](benchmark::State& state) {
    const cv::Mat& src = testImage(source.width, source.height, channels);
    qvx::Mat dst;
    for (auto _ : state) qvx::resize(header(src), dst, qvx::Size(target.width, target.height), qvxCode);
    // The rate counts target pixels: shrinking 4000 x 3000 to a quarter counts 750,000 for each
    // iteration.
    countPixels(state, target.area());
  });
  add(name + "/opencv", [=](benchmark::State& state) {
    const cv::Mat& src = testImage(source.width, source.height, channels);
    cv::Mat dst;
    for (auto _ : state) cv::resize(src, dst, target, 0, 0, cvCode);
    countPixels(state, target.area());
  });
}

void addResizes() {
  for (const ImageSize& size : kSizes) {
    const cv::Size full(size.width, size.height);
    // Integer division: 1000 x 750 gives 250 x 187, so the vertical ratio of the smaller size is
    // slightly more than 4.
    const cv::Size quarter(size.width / 4, size.height / 4);
    for (int channels : {1, 3}) {
      const std::string image = std::string(size.name) + (channels == 1 ? "_gray" : "_bgr");
      addResize("linear_shrink_x0.25/" + image, full, quarter, channels, qvx::INTER_LINEAR, cv::INTER_LINEAR);
      addResize("linear_enlarge_x4/" + image, quarter, full, channels, qvx::INTER_LINEAR, cv::INTER_LINEAR);
      addResize("area_shrink_x0.5/" + image, full, cv::Size(size.width / 2, size.height / 2), channels, qvx::INTER_AREA,
                cv::INTER_AREA);
      addResize("area_shrink_x0.25/" + image, full, quarter, channels, qvx::INTER_AREA, cv::INTER_AREA);
      // Here each target pixel covers 2.5 source pixels a side, so source pixels are shared
      // between neighbours, unlike at 0.5. Multiplying before dividing keeps the sizes exact: 4000
      // x 3000 gives 1600 x 1200.
      addResize("area_shrink_x0.4/" + image, full, cv::Size(size.width * 2 / 5, size.height * 2 / 5), channels,
                qvx::INTER_AREA, cv::INTER_AREA);
    }
  }
}

void addMedians() {
  for (const ImageSize& size : kSizes) {
    for (int ksize : {5, 7, 15, 31}) {
      const std::string name = "median_k" + std::to_string(ksize) + "/" + size.name + "_gray";
      add(name + "/qvx", [=](benchmark::State& state) {
        const cv::Mat& src = testImage(size.width, size.height, 1);
        // The case stays registered and is reported as skipped, while its OpenCV counterpart still
        // runs.
        if (ksize == 5) {
          state.SkipWithError("windows 3 and 5 are not offered (see median_k7)");
          return;
        }
        qvx::Mat dst;
        for (auto _ : state) qvx::medianFilter(header(src), dst, ksize);
        countPixels(state, src);
      });
      add(name + "/opencv", [=](benchmark::State& state) {
        const cv::Mat& src = testImage(size.width, size.height, 1);
        cv::Mat dst;
        for (auto _ : state) cv::medianBlur(src, dst, ksize);
        countPixels(state, src);
      });
    }
  }
}

constexpr int kRadius = 8;
constexpr double kEps = 65.025;  // what the refocus engine passes

// Build, filter once and release: how the engine uses the filters.
void qvxGuided(const cv::Mat& guide, const cv::Mat& src, qvx::Mat& dst, int scale) {
  qvx::RefPtr<qvx::EdgeAwareFilter> filter;
  // A scale of 1 means the full guided filter; larger scales go to the fast variant. The filter is
  // released on return, so each timed iteration pays for building it as well.
  if (scale == 1) {
    qvx::createGuidedFilter(&filter, header(guide), kRadius, kEps);
  } else {
    qvx::createFastGuidedFilter(&filter, header(guide), kRadius, kEps, scale);
  }
  filter->filter(header(src), dst, -1);
}

void addGuidedFilters() {
  for (const ImageSize& size : kSizes) {
    for (int guideChannels : {1, 3}) {
      const std::string image = std::string(size.name) + (guideChannels == 1 ? "_gray_guide" : "_bgr_guide");
      for (int scale : {1, 2, 4}) {
        const std::string name =
            (scale == 1 ? std::string("guided_r8/") : "fast_guided_r8_s" + std::to_string(scale) + "/") + image;
        add(name + "/qvx", [=](benchmark::State& state) {
          const cv::Mat& guide = testImage(size.width, size.height, guideChannels);
          const cv::Mat& src = testImage(size.width, size.height, 1);
          qvx::Mat dst;
          for (auto _ : state) qvxGuided(guide, src, dst, scale);
          countPixels(state, src);
        });
      }
      // Registered once per guide, outside the scale loop: the fast variants have no OpenCV case
      // of their own and are to be read against this full filter. The one-call form also builds
      // its filter on every call, as qvxGuided does.
      add("guided_r8/" + image + "/opencv", [=](benchmark::State& state) {
        const cv::Mat& guide = testImage(size.width, size.height, guideChannels);
        const cv::Mat& src = testImage(size.width, size.height, 1);
        cv::Mat dst;
        for (auto _ : state) cv::ximgproc::guidedFilter(guide, src, dst, kRadius, kEps, -1);
        countPixels(state, src);
      });
    }
  }
}

}  // namespace

// The cases are registered at run time, so they must all be added before RunSpecifiedBenchmarks,
// which picks among them by the flags Initialize has parsed. OpenCV's thread count is set once
// here and holds for every case.
int main(int argc, char** argv) {
  const int threads = qvx::getNumThreads();
  cv::setNumThreads(threads);
  benchmark::AddCustomContext("threads (qvx pool and OpenCV)", std::to_string(threads));
  addResizes();
  addMedians();
  addGuidedFilters();
  benchmark::Initialize(&argc, argv);
  // An unknown flag ends the program with 1 before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
