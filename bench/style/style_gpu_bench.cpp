// The style renderer on the OpenCL device (PoCL here), each mode on a 12 MP
// NV21 picture: SetMask (or SetDepth) and Process as the still-image object
// calls them. With --profile, one picture per mode instead, and the time of
// each kernel.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/style/kernel_launch_profile.h"
#include "refocus/colour/colour_bgr_yuv.h"
#include "style/image_alloc.h"
#include "style/style_render.h"
#include "style/style_renderer.h"
#include "tools/photo/photo_files.h"
#include "tools/photo/photo_pixels.h"

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;

// Owns the planes that ImageAlloc gives it. A failed allocation ends the program, so code that
// holds an Image need not check it. Pass it by reference: a copy would hold the same plane
// pointers and free them a second time.
struct Image {
  ImageDescriptor d{};
  Image(int32_t w, int32_t h, uint32_t format) {
    if (ImageAlloc(nullptr, w, h, format, &d, 0) != 0) std::abort();
  }
  ~Image() { ImageFree(nullptr, &d); }
};

// The sample photograph at 12 MP, a background mask with an elliptical subject
// at half size, and a depth map rising from the bottom to the top.
struct Scene {
  Image picture{kWidth, kHeight, kPixelFormatNv21}, out{kWidth, kHeight, kPixelFormatNv21};
  Image mask{kWidth / 2, kHeight / 2, kPixelFormatGray}, depth{kWidth / 2, kHeight / 2, kPixelFormatGray};
  Scene() {
    const photo::RgbImage photo = photo::ResizeArea(photo::LoadPhoto(QV_BENCH_PHOTO), kWidth, kHeight);
    const std::vector<uint8_t> bgr = photo::ToBgr(photo);
    ConvertBgrToNv21(bgr.data(), kWidth, kHeight, kWidth * 3, picture.d.plane[0], picture.d.pitch[0],
                     picture.d.plane[1], picture.d.pitch[1]);
    for (int32_t y = 0; y < kHeight / 2; ++y) {
      for (int32_t x = 0; x < kWidth / 2; ++x) {
        // The ellipse is centred at (1000, 825) of the 2000 x 1500 mask, with half axes of 333.3
        // and 450 pixels. At (1400, 825) dx is 1.2 and dy is 0, which is outside, so the mask is
        // 255 there.
        const double dx = (x - kWidth / 4.0) / (kWidth / 12.0), dy = (y - kHeight * 0.275) / (kHeight * 0.15);
        mask.d.plane[0][size_t(y) * mask.d.pitch[0] + x] = dx * dx + dy * dy <= 1 ? 0 : 255;
        // Row 0 gets 255, row 750 gets 255 - 127 = 128 and the last row, 1499, gets 255 - 254 = 1,
        // so the map holds no 0.
        depth.d.plane[0][size_t(y) * depth.d.pitch[0] + x] = uint8_t(255 - y * 255 / (kHeight / 2));
      }
    }
  }
};

// Built at the first call and kept until exit, so the photograph is loaded and converted once. The
// modes share its input images and write to the same out.
Scene& TheScene() {
  static Scene scene;
  return scene;
}

// Owns one renderer, set up for a mode with the fixed settings that the benchmark and the profile
// share, so that their results describe the same work. It aborts if the renderer cannot be created
// or the mode is refused.
struct Handle {
  StyleRenderHandle* h = nullptr;
  explicit Handle(int32_t mode) {
    if (StyleRenderCreate(&h) != 0 || StyleRenderSetMode(h, mode) != 0) {
      std::fprintf(stderr, "style renderer: mode %d cannot be set up\n", mode);
      std::abort();
    }
    const int32_t adjust[4] = {0, 0, 0, 0};
    StyleRenderSetAdjust(h, adjust);
    StyleRenderSetCorrection(h, -50);
    StyleRenderSetPercent(h, 90);
    const int32_t params[7] = {kWidth / 2, kHeight / 2, mode == 2 ? 100 : 70, 30, mode == 2 ? 10 : 1, 20, 20};
    if (mode != 3) StyleRenderSetParams(h, params);
    // Mode 3 skips the parameter block but still takes its strength from the third entry: 70, as
    // for mode 1, while mode 2 gets 100.
    StyleRenderSetStrength(h, params[2]);
  }
  ~Handle() { StyleRenderDestroy(&h); }
};

// Hands the picture to the renderer with its depth map or its mask, and is called before each
// StyleRenderProcess. Depth goes straight to the renderer object inside the handle, the mask
// through the handle's own function. Zero means success.
int32_t Prepare(const Handle& handle, Scene& s, bool depth) {
  return depth ? handle.h->renderer->SetDepth(&s.picture.d, &s.depth.d, 60)
               : StyleRenderSetMask(handle.h, &s.picture.d, nullptr, &s.mask.d);
}

// Arguments: the mode and 1 for depth mode.
void BM_StyleRender(benchmark::State& state) {
  const int32_t mode = static_cast<int32_t>(state.range(0));
  const bool depth = state.range(1) != 0;
  Scene& s = TheScene();
  Handle handle(mode);
  // The first picture builds the kernels on the device.
  if (Prepare(handle, s, depth) != 0 || StyleRenderProcess(handle.h, &s.picture.d, &s.out.d) != 0) {
    // SkipWithError only marks the run as failed; the return is what keeps it out of the timed
    // loop.
    state.SkipWithError("the style renderer failed");
    return;
  }
  for (auto _ : state) {
    // Both steps are inside the timed loop, so a result is their sum; Profile gives them apart.
    Prepare(handle, s, depth);
    StyleRenderProcess(handle.h, &s.picture.d, &s.out.d);
  }
  state.SetItemsProcessed(state.iterations());
}

// Mode 3 runs with the mask only. Wall time is used because the CPU time of the calling thread
// would leave out work done elsewhere for the device.
BENCHMARK(BM_StyleRender)
    ->ArgNames({"mode", "depth"})
    ->Args({1, 0})
    ->Args({3, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// One picture per mode: the preparation, the processing and the kernels.
void Profile() {
  Scene& s = TheScene();
  const struct {
    int32_t mode;
    bool depth;
    const char* name;
  } cases[] = {{1, false, "mode 1 (lens blur)"},
               {3, false, "mode 3 (lens blur, hexagons)"},
               {2, false, "mode 2 (zoom burst)"},
               {1, true, "mode 1, depth map"},
               {2, true, "mode 2, depth map"}};
  for (const auto& c : cases) {
    Handle handle(c.mode);
    Prepare(handle, s, c.depth);
    StyleRenderProcess(handle.h, &s.picture.d, &s.out.d);  // builds the kernels
    auto start = std::chrono::steady_clock::now();
    Prepare(handle, s, c.depth);
    const double prepare = Milliseconds(start);
    // Started after the preparation, so kernels launched by Prepare stay out of the table and the
    // listed ones belong to Process alone.
    stylebench::StartKernelProfile();
    start = std::chrono::steady_clock::now();
    StyleRenderProcess(handle.h, &s.picture.d, &s.out.d);
    // Includes the queue waits that profiling adds around each launch, so it can exceed the time
    // of an unprofiled Process.
    const double process = Milliseconds(start);
    const auto kernels = stylebench::StopKernelProfile();
    double inKernels = 0;
    std::printf("%s: %s %.1f ms, Process %.1f ms\n", c.name, c.depth ? "SetDepth" : "SetMask", prepare, process);
    for (const auto& [name, t] : kernels) {
      // Two spaces stand in for "es" so that the time column lines up.
      std::printf("  %-18s %2d launch%s %8.1f ms\n", name.c_str(), t.launches, t.launches == 1 ? "  " : "es",
                  t.milliseconds);
      inKernels += t.milliseconds;
    }
    // What Process spent outside the timed launches, such as host code and the wait before each
    // launch. With Process at 100 ms and kernels adding up to 80 ms, this prints 20 ms.
    std::printf("  %-18s             %8.1f ms\n", "rest of Process", process - inKernels);
  }
}

}  // namespace

// Looks for --profile in any position before the benchmark library sees the arguments. If it is
// there, the others are ignored and no benchmark runs.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--profile") == 0) {
      Profile();
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
