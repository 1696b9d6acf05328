/*
 * Shrinks a frame to half and quarter size, with luma and chroma handled apart. Luma runs as a
 * chain, from frame to half to blurred half to quarter, so each level needs the one before it
 * finished; the chroma of both sizes is taken straight from the full frame.
 * BuildHalfAndQuarterFrames makes the half images itself but expects the quarter to exist, while
 * DownscaleFrameHalf expects its half image ready and does a single unfiltered step. Both check
 * their images before writing a pixel.
 */
#include "refocus/frame_pyramid.h"

#include <cstddef>

#include "refocus/filter/box_filter.h"
#include "refocus/image/band_workspace.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "refocus/local_image.h"
#include "refocus/resample/downscale.h"

namespace {

constexpr int32_t kBands = 4;
constexpr int32_t kLowPassRadius = 1;

bool PyramidFormat(uint32_t format) {
  return format == kPixelFormatNv12 || format == kPixelFormatNv21 || format == kPixelFormatI420 ||
         format == kPixelFormatGray;
}

bool Interleaved(uint32_t format) { return format == kPixelFormatNv12 || format == kPixelFormatNv21; }

// The chroma test follows the format: one shared plane when interleaved, two for I420, none for
// gray.
bool HasPlanes(const ImageDescriptor& image) {
  if (!image.plane[0]) return false;
  if (Interleaved(image.format)) return image.plane[1] != nullptr;
  if (image.format == kPixelFormatI420) return image.plane[1] && image.plane[2];
  return true;
}

// dst[y][x] = src[2y][2x], in whole samples of `sampleBytes` bytes.
void DecimatePlane(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                   int32_t dstPitch, int32_t sampleBytes) {
  for (int32_t y = 0; y < dstHeight; ++y) {
    // Widening before the multiplication by the pitch keeps large row offsets out of int
    // arithmetic.
    const uint8_t* in = src + static_cast<ptrdiff_t>(2 * y) * srcPitch;
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    for (int32_t x = 0; x < dstWidth; ++x) {
      // Copying whole samples keeps interleaved chroma pairs together: with 2 bytes per sample, x
      // = 3 reads bytes 12 and 13 and writes bytes 6 and 7.
      for (int32_t b = 0; b < sampleBytes; ++b) out[x * sampleBytes + b] = in[2 * x * sampleBytes + b];
    }
  }
}

// The chroma planes of `half` from those of the frame.
void DecimateChroma(const ImageDescriptor& frame, ImageDescriptor* half) {
  // Sizes round down here but up in CreateImage, so a half width of 5 fills 2 of its 3 chroma
  // columns and leaves the last as it was.
  const int32_t pairs = half->width / 2;
  const int32_t rows = half->height / 2;
  if (Interleaved(frame.format)) {
    DecimatePlane(frame.plane[1], frame.pitch[1], half->plane[1], pairs, rows, half->pitch[1], 2);
  } else if (frame.format == kPixelFormatI420) {
    for (int32_t p = 1; p <= 2; ++p) {
      DecimatePlane(frame.plane[p], frame.pitch[p], half->plane[p], pairs, rows, half->pitch[p], 1);
    }
  }
}

void QuarterChroma(TaskPool* pool, const ImageDescriptor& frame, ImageDescriptor* quarter) {
  // Sizes count chroma samples: a 1920x1080 frame has 960x540 of them, brought down to 240x135 for
  // a 480x270 quarter.
  const int32_t srcW = frame.width / 2;
  const int32_t srcH = frame.height / 2;
  const int32_t dstW = quarter->width / 2;
  const int32_t dstH = quarter->height / 2;
  if (Interleaved(frame.format)) {
    DownscaleQuarterUv(pool, kBands, frame.plane[1], srcW, srcH, frame.pitch[1], quarter->plane[1], dstW, dstH,
                       quarter->pitch[1]);
  } else if (frame.format == kPixelFormatI420) {
    for (int32_t p = 1; p <= 2; ++p) {
      DownscaleQuarterPlane(pool, kBands, frame.plane[p], srcW, srcH, frame.pitch[p], quarter->plane[p], dstW, dstH,
                            quarter->pitch[p]);
    }
  }
}

// Chroma planes of the same size and format, copied.
void CopyChroma(const ImageDescriptor& src, ImageDescriptor* dst) {
  const int32_t rows = src.height / 2;
  if (Interleaved(src.format)) {
    CopyPlane(src.plane[1], src.width / 2, rows, src.pitch[1], 2, dst->plane[1], dst->pitch[1]);
  } else if (src.format == kPixelFormatI420) {
    for (int32_t p = 1; p <= 2; ++p)
      CopyPlane(src.plane[p], src.width / 2, rows, src.pitch[p], 1, dst->plane[p], dst->pitch[p]);
  }
}

int HalveLuma(BandWorkspace* ws, const uint8_t* src, int32_t srcPitch, ImageDescriptor* dst, int32_t srcWidth,
              int32_t srcHeight) {
  return DownscaleHalfBanded(ws, kBands, src, srcWidth, srcHeight, srcPitch, dst->plane[0], dst->width, dst->height,
                             dst->pitch[0]);
}

bool FrameUsable(const ImageDescriptor* frame) {
  // At the minimum of 8 a quarter can still be 2x2, which leaves one chroma sample in each
  // direction.
  return frame && HasPlanes(*frame) && frame->width >= 8 && frame->height >= 8;
}

}  // namespace

int BuildHalfAndQuarterFrames(MemMgr mm, TaskPool* pool, const ImageDescriptor* frame, ImageDescriptor* half,
                              ImageDescriptor* quarter, int32_t still, ImageDescriptor* halfBlurred,
                              int32_t skipHalfBlur) {
  if (!frame || !half || !quarter) return kRefocusBadArgument;
  if (!PyramidFormat(frame->format)) return kRefocusUnsupported;
  if (!FrameUsable(frame)) return kRefocusBadArgument;
  const int32_t halfW = frame->width / 2;
  const int32_t halfH = frame->height / 2;
  // The quarter may be smaller than a true quarter but not larger: for a 1920x1080 frame, 480x270
  // passes because doubling it gives exactly 960x540.
  if (quarter->format != frame->format || !HasPlanes(*quarter) || quarter->width < 1 || quarter->height < 1 ||
      2 * quarter->width > halfW || 2 * quarter->height > halfH) {
    return kRefocusBadArgument;
  }

  ScopedBandWorkspace ws(mm, pool);
  LocalImage lowPassed(mm);
  LocalImage blurredTemp(mm);
  // Without a caller's image the blurred half is a temporary of this call, made gray below because
  // only its luma is read.
  ImageDescriptor* blurred = halfBlurred ? halfBlurred : blurredTemp.get();
  int r = kRefocusOk;
  if ((r = CreateImage(mm, halfW, halfH, frame->format, half)) != kRefocusOk) return r;
  if ((r = CreateImage(mm, halfW, halfH, halfBlurred ? frame->format : kPixelFormatGray, blurred)) != kRefocusOk) {
    return r;
  }

  // Preview frames halve the luma as it is.
  const uint8_t* luma = frame->plane[0];
  int32_t lumaPitch = frame->pitch[0];
  // Still frames are filtered into a separate full-size gray image, so the caller's frame stays
  // untouched. The luma pointer and its pitch must switch together, because the new image has its
  // own row length.
  if (still) {
    if ((r = lowPassed.Create(frame->width, frame->height, kPixelFormatGray)) != kRefocusOk) return r;
    if ((r = BoxFilterCore(mm, pool, frame->plane[0], frame->width, frame->height, frame->pitch[0], lowPassed->plane[0],
                           lowPassed->pitch[0], kLowPassRadius)) != kRefocusOk) {
      return r;
    }
    luma = lowPassed->plane[0];
    lumaPitch = lowPassed->pitch[0];
  }
  if ((r = HalveLuma(ws.get(), luma, lumaPitch, half, frame->width, frame->height)) != kRefocusOk) return r;
  // The quarter is made from the blurred image, so skipping the filter still needs the luma copied
  // there.
  if (skipHalfBlur) {
    CopyPlane(half->plane[0], halfW, halfH, half->pitch[0], 1, blurred->plane[0], blurred->pitch[0]);
  } else if ((r = BoxFilterCore(mm, pool, half->plane[0], halfW, halfH, half->pitch[0], blurred->plane[0],
                                blurred->pitch[0], kLowPassRadius)) != kRefocusOk) {
    return r;
  }
  if ((r = HalveLuma(ws.get(), blurred->plane[0], blurred->pitch[0], quarter, halfW, halfH)) != kRefocusOk) return r;

  // CopyChroma takes its samples from half, so half's chroma must be decimated first. For gray
  // frames none of these three calls writes anything.
  DecimateChroma(*frame, half);
  QuarterChroma(pool, *frame, quarter);
  if (halfBlurred) CopyChroma(*half, halfBlurred);
  return kRefocusOk;
}

int DownscaleFrameHalf(MemMgr mm, TaskPool* pool, const ImageDescriptor* frame, ImageDescriptor* half) {
  if (!frame || !half) return kRefocusBadArgument;
  if (!PyramidFormat(frame->format)) return kRefocusUnsupported;
  // Here half is not created or resized: a 1920x1080 frame needs a 960x540 image that already has
  // its planes.
  if (!FrameUsable(frame) || half->format != frame->format || !HasPlanes(*half) || half->width != frame->width / 2 ||
      half->height != frame->height / 2) {
    return kRefocusBadArgument;
  }
  ScopedBandWorkspace ws(mm, pool);
  const int r = HalveLuma(ws.get(), frame->plane[0], frame->pitch[0], half, frame->width, frame->height);
  if (r != kRefocusOk) return r;
  DecimateChroma(*frame, half);
  return kRefocusOk;
}
