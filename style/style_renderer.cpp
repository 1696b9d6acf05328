/*
 * Holds the state that the concrete renderers share and answers for the operations they do not
 * override. Work images are cached by index, so passes that ask again for the same size and format
 * reuse one allocation. The pointers handed out lead into the work table: the contents last until
 * that index is requested with another size or format, or the renderer is destroyed. SetAdjust
 * only stores its values; they take effect when ApplyAdjustments hands them on with the pool.
 */
#include "style/style_renderer.h"

#include <algorithm>
#include <cstddef>

#include "platform/nu_mem.h"
#include "style/image_adjust.h"
#include "style/image_alloc.h"
#include "style/style_result.h"

namespace {

constexpr uint32_t kPoolThreads = 4;
constexpr uint8_t kDefaultLevel = 10;

bool TakesFormat(int32_t index) {
  return index == kWorkScratch || index == kWorkColourAccum || index == kWorkWeightAccum || index == kWorkDownscaled ||
         index == kWorkResult || index == kWorkDepthPlane;
}

void CopyPlane(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t rows) {
  if (rows < 1) return;
  // Equal pitches allow one copy of whole rows, padding included.
  if (dstPitch == srcPitch) {
    NuMemCpy(dst, src, static_cast<size_t>(dstPitch) * static_cast<size_t>(rows));
    return;
  }
  // The smaller pitch keeps each copy inside both rows: pitches of 1024 and 1088 give 1024 bytes
  // per row.
  const size_t bytes = static_cast<size_t>(std::min(dstPitch, srcPitch));
  for (int32_t y = 0; y < rows; ++y) {
    NuMemCpy(dst + static_cast<ptrdiff_t>(y) * dstPitch, src + static_cast<ptrdiff_t>(y) * srcPitch, bytes);
  }
}

}  // namespace

StyleRenderer::StyleRenderer()
    : pool(TaskPoolCreate(nullptr, kPoolThreads)), work{}, bandLo(0), bandHi(0), depthMode(0), adjust{} {
  // Gives each of the 256 map values level 10, so the table can be read before a depth map has
  // filled it.
  std::fill(levelTable, levelTable + 256, kDefaultLevel);
}

StyleRenderer::~StyleRenderer() {
  for (ImageDescriptor& image : work) ImageFree(nullptr, &image);
  if (pool) TaskPoolDestroy(pool);
  pool = nullptr;
}

int32_t StyleRenderer::SetParams(const int32_t*) { return kStyleUnsupported; }

int32_t StyleRenderer::SetAdjust(const int32_t* values) {
  if (!values) return kStyleBadArgument;
  // Out-of-range values are limited, not refused: 150 is stored as 100. The array must hold four
  // values.
  for (int i = 0; i < 4; ++i) adjust[i] = std::clamp(values[i], -100, 100);
  return kStyleOk;
}

int32_t StyleRenderer::SetDepth(const ImageDescriptor* image, const ImageDescriptor* depth, int32_t) {
  return image && depth ? kStyleOk : kStyleBadArgument;
}

int32_t StyleRenderer::SetMask(const ImageDescriptor*, const ImageDescriptor*, const ImageDescriptor*) {
  return kStyleUnsupported;
}

int32_t StyleRenderer::SetStrength(int32_t) { return kStyleUnsupported; }

int32_t StyleRenderer::SetCorrection(int32_t) { return kStyleUnsupported; }

int32_t StyleRenderer::SetPercent(int32_t) { return kStyleUnsupported; }

int32_t StyleRenderer::Process(const ImageDescriptor*, ImageDescriptor*) { return kStyleUnsupported; }

ImageDescriptor* StyleRenderer::AcquireWorkImage(int32_t index, int32_t width, int32_t height, uint32_t format) {
  if (index < 0 || index >= kWorkImageCount) return nullptr;
  // Forced before the comparison below, so asking for a gray-only index with another format still
  // finds the held image instead of reallocating it.
  if (!TakesFormat(index)) format = kPixelFormatGray;
  ImageDescriptor* image = &work[index];
  // A null plane 0 never counts as a match, so an allocation that failed is tried again at the
  // next request.
  if (image->plane[0] && image->width == width && image->height == height && image->format == format) return image;
  ImageFree(nullptr, image);
  ImageAlloc(nullptr, width, height, format, image, 1);
  return image;
}

int32_t StyleRenderer::CopyWorkImage(ImageDescriptor* dst, const ImageDescriptor* src) {
  if (!dst || !src || !dst->plane[0] || !src->plane[0]) return kStyleBadArgument;
  if (dst->format != src->format || dst->width != src->width || dst->height != src->height) {
    return kStyleBadArgument;
  }
  switch (src->format) {
    case kPixelFormatBgr:
    case kPixelFormatRgb:
    case kPixelFormatGray:
      CopyPlane(dst->plane[0], dst->pitch[0], src->plane[0], src->pitch[0], src->height);
      return kStyleOk;
    case kPixelFormatNv12:
    case kPixelFormatNv21:
      // Checked before either copy, so a missing chroma plane leaves the destination's luma
      // untouched.
      if (!dst->plane[1] || !src->plane[1]) return kStyleBadArgument;
      CopyPlane(dst->plane[0], dst->pitch[0], src->plane[0], src->pitch[0], src->height);
      // Chroma is interleaved at half the height: 480 luma rows come with 240 chroma rows.
      CopyPlane(dst->plane[1], dst->pitch[1], src->plane[1], src->pitch[1], src->height / 2);
      return kStyleOk;
    default:
      return kStyleUnsupported;
  }
}

int32_t StyleRenderer::ApplyAdjustments(ImageDescriptor* image, const ImageDescriptor* mask) {
  return ImageAdjustWithPool(pool, image, mask, adjust);
}
