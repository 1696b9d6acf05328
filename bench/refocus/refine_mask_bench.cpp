// RefocusRefineMask in every still quality mode on a 12 MP still (the
// astronaut enlarged to 4000 x 3000), its mask made once by the still
// network through RefocusSetInput and RefocusPrepareMask. Each run starts
// from the same prepared masks (the chains change them in place); putting
// them back is not timed. As the still-image host configures the engine, the
// banded stages run on the calling thread (kernels/0); with the engine's pool
// handed to them (kernels/1) they run on its four threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "refocus/colour/colour_bgr_yuv.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/image_create.h"
#include "refocus/refocus.h"
#include "refocus/refocus_flags.h"
#include "refocus/resample/image_resize.h"
#include "segnet/seg_models.h"
#include "tools/photo/photo_files.h"
#include "tools/photo/photo_pixels.h"

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;

// An image of the engine's made on the heap, released at the end of scope.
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

// The photograph enlarged to the still's size, as an NV21 frame.
void LoadFrame(ImageDescriptor* frame) {
  const photo::RgbImage photo = photo::LoadPhoto(QV_BENCH_PHOTO);
  std::vector<uint8_t> bgr = photo::ToBgr(photo);
  ImageDescriptor small{kPixelFormatBgr, photo.width, photo.height, {bgr.data()}, {3 * photo.width}};
  HeapImage large(kWidth, kHeight, kPixelFormatBgr);
  ResizeImage(nullptr, nullptr, &small, large.get());
  ConvertBgrToNv21(large.get()->plane[0], kWidth, kHeight, large.get()->pitch[0], frame->plane[0], frame->pitch[0],
                   frame->plane[1], frame->pitch[1]);
}

void BM_RefineMask_Still12MP(benchmark::State& state) {
  const int32_t mode = static_cast<int32_t>(state.range(0));
  RefocusConfig config{};
  config.modelIdB = 5;
  config.setupB = GetSegNetSetup288();
  config.flags = 0x18000;
  config.runParamAC = 1;
  config.runParamBD = 4;
  config.poolToKernels = static_cast<int32_t>(state.range(1));
  RefocusContext* ctx = nullptr;
  if (RefocusInit(nullptr, &config, &ctx) != 0) {
    state.SkipWithError("no engine");
    return;
  }
  HeapImage frame(kWidth, kHeight, kPixelFormatNv21), dst(kWidth, kHeight, kPixelFormatNv21);
  LoadFrame(frame.get());
  int32_t orient[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  int32_t present[10] = {1};
  FaceRect rects[10] = {{1330, 350, 2110, 1110}};
  FaceList list{1, present, orient, rects, 0};
  RefocusFaceInfo faces{};
  faces.pFaceList = &list;
  faces.imgOrient = 1;
  RefocusParam param{};
  param.refocusType = kRefocusTypeRender;
  param.qualityMode = mode;
  param.blurParam.fStrength = 1.0f;
  if (RefocusSetInput(ctx, kCallStillFrame, frame.get(), &param, dst.get()) != 0 ||
      RefocusPrepareMask(ctx, kCallStillFrame, &faces, &param, nullptr) != 0 || !ctx->maskReady) {
    state.SkipWithError("no mask");
    RefocusUninit(&ctx);
    return;
  }
  HeapImage fit(ctx->fitMask.width, ctx->fitMask.height, kPixelFormatGray);
  HeapImage net(ctx->netMask.width, ctx->netMask.height, kPixelFormatGray);
  CopyImage(&ctx->fitMask, fit.get());
  CopyImage(&ctx->netMask, net.get());
  for (auto _ : state) {
    state.PauseTiming();
    CopyImage(fit.get(), &ctx->fitMask);
    CopyImage(net.get(), &ctx->netMask);
    state.ResumeTiming();
    if (RefocusRefineMask(ctx, kCallStillFrame, &faces, &param, nullptr) != 0) state.SkipWithError("refinement failed");
  }
  state.SetLabel("quarter " + std::to_string(ctx->quarterMask.width) + "x" + std::to_string(ctx->quarterMask.height));
  RefocusUninit(&ctx);
}

BENCHMARK(BM_RefineMask_Still12MP)
    ->ArgNames({"mode", "kernels"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
