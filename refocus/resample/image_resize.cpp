/*
 * Resizes whole images by breaking them into planes and resizing each with its own coefficient
 * block. ResizeImage validates both descriptors, copies when the sizes match and otherwise lets
 * ResizeFormatPlanes choose the plane sizes and channel counts. ResizePlane builds the block, runs
 * the bands over it and frees it once they are done. The block is shared by the bands, but each
 * has its own scratch rows, picked by band index.
 */
#include "refocus/resample/image_resize.h"

#include "refocus/image/image_check.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/refocus_result.h"
#include "refocus/resample/resize_plane_band.h"
#include "taskpool/banded_run.h"

namespace {

constexpr int32_t kPoolBands = 4;
constexpr int32_t kMaxSourceSide = 65535;

// Row limits of the four bands over `height` rows. All are even, so an exact
// 2x upscale keeps its own filter in every band.
void BandLimits(int32_t height, int32_t limits[kPoolBands + 1]) {
  // A height of 14 gives q = 3 and limits 0, 2, 6, 8, 14. Below 4 rows q is 0, so the first three
  // bands are empty and the last does all the work. Only the last limit can be odd, and an odd
  // height is never an exact 2x upscale.
  const int32_t q = height / kPoolBands;
  limits[0] = 0;
  limits[1] = q & ~1;
  limits[2] = 2 * q;
  limits[3] = (3 * q) & ~1;
  limits[4] = height;
}

// The half-size chroma side of a 4:2:0 format.
int32_t ChromaSide(int32_t side) { return (side + 1) / 2; }

int ResizeFormatPlanes(MemMgr mm, TaskPool* pool, const ImageDescriptor& s, ImageDescriptor& d) {
  switch (s.format) {
    case kPixelFormatBgr:
      return ResizePlane(mm, pool, s.plane[0], s.width, s.height, s.pitch[0], 3, d.plane[0], d.width, d.height,
                         d.pitch[0]);
    case kPixelFormatGray:
      return ResizePlane(mm, pool, s.plane[0], s.width, s.height, s.pitch[0], 1, d.plane[0], d.width, d.height,
                         d.pitch[0]);
    case kPixelFormatNv12:
    case kPixelFormatNv21: {
      const int r = ResizePlane(mm, pool, s.plane[0], s.width, s.height, s.pitch[0], 1, d.plane[0], d.width, d.height,
                                d.pitch[0]);
      if (r != kRefocusOk) return r;
      // Chroma sides round up, so a 5-pixel side has 3 chroma samples. The two chroma bytes of a
      // pair are resized as 2 channels, which makes NV12 and NV21 the same work.
      return ResizePlane(mm, pool, s.plane[1], ChromaSide(s.width), ChromaSide(s.height), s.pitch[1], 2, d.plane[1],
                         ChromaSide(d.width), ChromaSide(d.height), d.pitch[1]);
    }
    case kPixelFormatI420:
      // Each plane picks its own path: going from 5 to 10 pixels wide doubles the luma exactly,
      // but chroma goes from 3 to 5 and is bilinear.
      for (int32_t p = 0; p < 3; ++p) {
        const bool chroma = p > 0;
        const int r =
            ResizePlane(mm, pool, s.plane[p], chroma ? ChromaSide(s.width) : s.width,
                        chroma ? ChromaSide(s.height) : s.height, s.pitch[p], 1, d.plane[p],
                        chroma ? ChromaSide(d.width) : d.width, chroma ? ChromaSide(d.height) : d.height, d.pitch[p]);
        if (r != kRefocusOk) return r;
      }
      return kRefocusOk;
    case kPixelFormatYuyv:
      return ResizeYuyv(mm, s.plane[0], s.width, s.height, s.pitch[0], d.plane[0], d.width, d.height, d.pitch[0]);
    default:
      return kRefocusUnsupported;
  }
}

}  // namespace

int ResizePlane(MemMgr mm, TaskPool* pool, const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                int32_t channels, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  if (channels < 1 || channels > 3) return kRefocusUnsupported;
  if (!src || !dst || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1 || srcWidth > kMaxSourceSide ||
      srcHeight > kMaxSourceSide) {
    return kRefocusBadArgument;
  }
  const int32_t bands = pool ? kPoolBands : 1;
  void* coefficients = nullptr;
  // Built even when the bands will only copy or double the plane, because ResizePlaneBand refuses
  // a null block before it looks at the sizes.
  const int built =
      BuildResizeCoefficients(mm, srcWidth, srcHeight, channels, dstWidth, dstHeight, bands, &coefficients);
  if (built != kRefocusOk) return built;
  int result = kRefocusOk;
  if (pool) {
    int32_t limits[kPoolBands + 1];
    BandLimits(dstHeight, limits);
    ResizeBandJob jobs[kPoolBands];
    for (int32_t b = 0; b < kPoolBands; ++b) {
      jobs[b] = {src,       srcWidth,  srcHeight,     srcPitch, channels,     dst, dstWidth,
                 dstHeight, limits[b], limits[b + 1], dstPitch, coefficients, b};
    }
    int32_t ids[kPoolBands];
    // The tasks report no result, so `result` stays kRefocusOk. ResizePlaneBand fails only on the
    // channel count or a null block, and both are ruled out above.
    RunBandTasks(pool, ResizePlaneBandTask, jobs, kPoolBands, ids);
  } else {
    result = ResizePlaneBand(src, srcWidth, srcHeight, srcPitch, channels, dst, dstWidth, dstHeight, 0, dstHeight,
                             dstPitch, 0, coefficients);
  }
  // The bands read their tables and write their scratch rows in this block, so it can go only
  // after the last one has finished.
  NuMemFree(mm, coefficients);
  return result;
}

int ResizeImage(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, ImageDescriptor* dst) {
  if (!src || !dst || src->format != dst->format) return kRefocusBadArgument;
  int r = CheckImage(src);
  if (r != kRefocusOk) return r;
  r = CheckImage(dst);
  if (r != kRefocusOk) return r;
  // Has to come before the format switch, which would turn down a format that can be copied but
  // not resized.
  if (src->width == dst->width && src->height == dst->height) return CopyImage(src, dst);
  return ResizeFormatPlanes(mm, pool, *src, *dst);
}
