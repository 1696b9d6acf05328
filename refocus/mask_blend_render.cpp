// RenderMaskBlend and MaskTransitionBand: the sharp subject pasted onto an
// image the caller rendered, and an outline along the subject's edge.
#include <algorithm>
#include <cstddef>

#include "refocus/filter/blend_by_mask.h"
#include "refocus/filter/box_filter.h"
#include "refocus/image/band_workspace.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/plane_tone.h"
#include "refocus/image/refocus_result.h"
#include "refocus/local_image.h"
#include "refocus/render_core.h"
#include "refocus/resample/image_resize.h"

namespace {

constexpr int32_t kBands = 4;
constexpr int32_t kEdgeThreshold = 128;

struct Yuv {
  int32_t y, u, v;
};

// Full-range BT.601 in Q14, arithmetic shifts.
Yuv ToYuv(const uint8_t bgr[3]) {
  const int32_t b = bgr[0], g = bgr[1], r = bgr[2];
  // The weights sum to 16384, so y stays within 0..255 and a grey keeps its value. Pure red gives
  // y 76, u 85 and v 256.
  const int32_t y = (1868 * b + 9617 * g + 4899 * r + 8192) >> 14;
  return {y, 128 + (((b - y) * 9241 + 8192) >> 14), 128 + (((r - y) * 11682 + 8192) >> 14)};
}

// Needed for chroma, which can leave the byte range, as the v of 256 for pure red does.
uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

bool IsYuv(uint32_t format) {
  return format == kPixelFormatNv12 || format == kPixelFormatNv21 || format == kPixelFormatI420;
}

}  // namespace

int MaskTransitionBand(MemMgr mm, const ImageDescriptor* image, const ImageDescriptor* mask, const uint8_t colour[3],
                       int32_t width, ImageDescriptor* dst) {
  if (!image || !mask || !colour || !dst || !IsYuv(image->format) || dst->format != image->format) {
    return kRefocusBadArgument;
  }
  // The painting loop walks dst's size over the mask copy, so all three images must agree.
  if (mask->format != kPixelFormatGray || !mask->plane[0] || mask->width != image->width ||
      mask->height != image->height || dst->width != image->width || dst->height != image->height) {
    return kRefocusBadArgument;
  }
  // A band wider than the image paints nothing more.
  const int32_t radius = std::clamp(width / 2, 1, std::max(image->width, image->height));
  LocalImage band(mm);
  int r = band.CreateLike(mask);
  if (r == kRefocusOk) r = CopyImage(mask, band.get());
  if (r != kRefocusOk) return r;
  // Makes the copy strictly 0 or 255, so that after the box filter a value between them comes from
  // an edge and not from a soft spot of the mask.
  ThresholdPlane(band.get(), kEdgeThreshold);
  if ((r = BoxFilterImage(mm, nullptr, band.get(), band.get(), radius)) != kRefocusOk) return r;
  // Done after the band is ready, so a failure up to there leaves dst unpainted; with image and
  // dst the same record the band goes straight onto it.
  if (image != dst && (r = CopyImage(image, dst)) != kRefocusOk) return r;
  const Yuv c = ToYuv(colour);
  const uint8_t y8 = Clamp8(c.y), u8 = Clamp8(c.u), v8 = Clamp8(c.v);
  const bool i420 = dst->format == kPixelFormatI420;
  const uint8_t evenByte = dst->format == kPixelFormatNv21 ? v8 : u8;
  const uint8_t oddByte = dst->format == kPixelFormatNv21 ? u8 : v8;
  for (int32_t y = 0; y < dst->height; ++y) {
    const uint8_t* b = band->plane[0] + static_cast<ptrdiff_t>(y) * band->pitch[0];
    uint8_t* luma = dst->plane[0] + static_cast<ptrdiff_t>(y) * dst->pitch[0];
    const bool evenRow = (y & 1) == 0;
    for (int32_t x = 0; x < dst->width; ++x) {
      // Neither all subject nor all background within the box: the edge band.
      if (b[x] == 0 || b[x] == 255) continue;
      luma[x] = y8;
      // One chroma row serves two image rows, and the even one decides for both.
      if (!evenRow) continue;
      const ptrdiff_t row = static_cast<ptrdiff_t>(y / 2);
      if (i420) {
        if (x & 1) continue;
        dst->plane[1][row * dst->pitch[1] + x / 2] = u8;
        dst->plane[2][row * dst->pitch[2] + x / 2] = v8;
      } else {
        // Column x maps to byte x of the chroma row: x 6 is the first byte of pair 3, x 7 the
        // second.
        dst->plane[1][row * dst->pitch[1] + x] = (x & 1) ? oddByte : evenByte;
      }
    }
  }
  return kRefocusOk;
}

int RenderMaskBlend(RefocusContext* ctx, const ImageDescriptor* src, const RefocusParam* param, ImageDescriptor* dst) {
  if (!ctx || !src || !param || !dst) return kRefocusBadArgument;
  MemMgr mm = ctx->memMgr;
  TaskPool* pool = ctx->kernelPool;
  LocalImage mask(mm);
  int r = mask.Create(src->width, src->height, kPixelFormatGray);
  if (r == kRefocusOk) r = ResizeImage(mm, pool, &ctx->quarterMask, mask.get());
  if (r != kRefocusOk) return r;
  BandWorkspace ws{mm, pool, nullptr, 0, nullptr};
  r = BlendByMask(&ws, kBands, src, dst, mask.get(), 0);
  // Released before the result is read, so a failed blend gives its workspace back too.
  BandWorkspaceRelease(&ws);
  if (r != kRefocusOk) return r;
  const uint8_t* colour = param->blendParam.outlineColour;
  if (!colour) return kRefocusOk;
  // Comes after the blend, which could otherwise paint over the outline. restoreSharp serves as
  // the outline width, halved to the filter radius with a floor of 1; dst is both input and
  // output, so no image copy is made.
  return MaskTransitionBand(mm, dst, mask.get(), colour, param->restoreSharp, dst);
}
