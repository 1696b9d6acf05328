/*
 * Applies contrast, saturation and sharpening to a two-plane picture in place, in row bands on a
 * task pool. ImageAdjustWithPool checks its arguments before changing a pixel, then runs the
 * colour pass and after it the sharpening pass. That order matters, because the sharpening blurs
 * and compares the luma as the contrast step left it.
 */
#include "style/image_adjust.h"

#include <algorithm>

#include "refocus/filter/box_filter.h"
#include "style/adjust_rows.h"
#include "style/image_alloc.h"
#include "style/image_views.h"
#include "style/row_bands.h"
#include "style/style_result.h"

namespace {

constexpr int32_t kPoolThreads = 4;
constexpr int32_t kBlurRadius = 5;

int32_t Limited(int32_t v) { return std::clamp(v, -100, 100); }

// Owns a pool made for one call.
class CallPool {
 public:
  // A pool passed in is borrowed and outlives this object. Only a pool created here is recorded in
  // owned_ and destroyed.
  explicit CallPool(TaskPool* given) : pool_(given) {
    if (!pool_) pool_ = owned_ = TaskPoolCreate(nullptr, kPoolThreads);
  }
  ~CallPool() {
    if (owned_) TaskPoolDestroy(owned_);
  }
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;
  TaskPool* get() const { return pool_; }

 private:
  TaskPool* pool_;
  TaskPool* owned_ = nullptr;
};

void ColourPass(TaskPool* pool, ImageDescriptor* image, const AdjustFactors& f, bool contrast, bool saturation) {
  const int32_t width = image->width;
  const int32_t chromaRows = image->height / 2;
  RunFourBands(pool, image->height, [&](int32_t begin, int32_t end) {
    for (int32_t y = begin; y < end; ++y) {
      if (contrast) ContrastRow_Any_NEON(ImageRow(image, 0, y), width, f.contrast);
      // Each chroma row is handled with its even luma row, so no two bands touch the same one.
      // With 5 luma rows there are 2 chroma rows, and y = 4 is skipped because row 2 does not
      // exist.
      if (saturation && y % 2 == 0 && y / 2 < chromaRows) {
        SaturationRow_Any_NEON(ImageRow(image, 1, y / 2), width, f.saturation);
      }
    }
  });
}

int32_t SharpenPass(TaskPool* pool, ImageDescriptor* image, const ImageDescriptor* mask, int32_t amount) {
  // The blurred luma has the picture's exact width: the box filter writes
  // every column of it.
  ImageDescriptor blur{};
  int32_t err = ImageAlloc(nullptr, image->width, image->height, kPixelFormatGray, &blur, 0);
  if (err != kStyleOk) return kStyleNoMemory;
  // The blur is finished before any luma row is rewritten, so the bands can sharpen in place
  // without reading neighbours that have already changed.
  if (BoxFilterCore(nullptr, pool, image->plane[0], image->width, image->height, image->pitch[0], blur.plane[0],
                    blur.pitch[0], kBlurRadius) != 0) {
    ImageFree(nullptr, &blur);
    return kStyleNoMemory;
  }
  const bool masked = mask && mask->plane[0];
  const int32_t width = image->width;
  RunFourBands(pool, image->height, [&](int32_t begin, int32_t end) {
    for (int32_t y = begin; y < end; ++y) {
      if (masked) {
        SharpenMaskedRow_Any_NEON(ImageRow(image, 0, y), ImageRow(&blur, 0, y), ImageRow(mask, 0, y), width, amount);
      } else {
        SharpenRow_Any_NEON(ImageRow(image, 0, y), ImageRow(&blur, 0, y), width, amount);
      }
    }
  });
  ImageFree(nullptr, &blur);
  return kStyleOk;
}

}  // namespace

AdjustFactors AdjustFactorsOf(const int32_t* params) {
  const int32_t p0 = Limited(params[0]), p1 = Limited(params[1]), p2 = Limited(params[2]);
  // Negative contrast moves at half the rate, so the factor spans 64 to 256 around the neutral
  // 128: p0 = 50 gives 192 and p0 = -50 gives 96. For saturation, p1 = -100 gives a gain of 0; for
  // sharpening, p2 = 50 gives 64.
  const float k = p0 >= 0 ? 0.01f : 0.005f;
  const float scaled = k * static_cast<float>(p0);
  return AdjustFactors{static_cast<int32_t>((1.0f + scaled) * 128.0f), 128 + p1 * 128 / 100, p2 * 128 / 100};
}

int32_t ImageAdjustWithPool(TaskPool* pool, ImageDescriptor* image, const ImageDescriptor* mask,
                            const int32_t* params) {
  if (!image || !params || !image->plane[0]) return kStyleBadArgument;
  if (image->format != kPixelFormatNv12 && image->format != kPixelFormatNv21) return kStyleUnsupported;
  const bool contrast = Limited(params[0]) != 0;
  const bool saturation = Limited(params[1]) != 0;
  const bool sharpen = Limited(params[2]) != 0;
  // With nothing to do this succeeds before the chroma and mask checks, so even a mask of the
  // wrong size is accepted here.
  if (!contrast && !saturation && !sharpen) return kStyleOk;
  if (saturation && !image->plane[1]) return kStyleBadArgument;
  if (mask && mask->plane[0] && !SameImageSize(mask, image)) {
    return kStyleBadArgument;
  }
  if (image->width < 1 || image->height < 1) return kStyleOk;
  // Created after all the early returns, so a call without work never starts threads. Both passes
  // share it, and it lasts until the function returns.
  const CallPool callPool(pool);
  const AdjustFactors f = AdjustFactorsOf(params);
  if (contrast || saturation) ColourPass(callPool.get(), image, f, contrast, saturation);
  return sharpen ? SharpenPass(callPool.get(), image, mask, f.sharpening) : kStyleOk;
}

int32_t ImageAdjust(ImageDescriptor* image, const ImageDescriptor* mask, const int32_t* params) {
  return ImageAdjustWithPool(nullptr, image, mask, params);
}
