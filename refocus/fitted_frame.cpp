/*
 * Scales a frame down to the side of the running network and leaves the results in the context.
 * PrepareNetworkInput sizes fitBgr and netInput, then runs one of two builders: the pyramid for
 * still and synchronous preview frames, or a lighter route for asynchronous previews. Either
 * builder ends by filling fitBgr, and the last resize reads fitBgr to make netInput, so that order
 * is fixed.
 */
#include "refocus/fitted_frame.h"

#include <algorithm>

#include "refocus/colour/colour_convert.h"
#include "refocus/colour/resize_to_bgr.h"
#include "refocus/frame_pyramid.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "refocus/refocus_flags.h"
#include "refocus/resample/image_resize.h"

namespace {

// Rounds to the nearest integer, then moves an odd result up by one: 455.1 gives 455 and then 456,
// while 270.3 gives 270 and stays.
int32_t RoundUpToEven(float v) { return (static_cast<int32_t>(0.5f + v) + 1) & ~1; }

int WriteFitBgr(RefocusContext* ctx, const ImageDescriptor* source) {
  ImageDescriptor& fit = ctx->fitBgr;
  return ResizeToBgr(ctx->memMgr, source, fit.plane[0], fit.width, fit.height, fit.pitch[0]);
}

int BuildPyramid(RefocusContext* ctx, const ImageDescriptor* frame, int32_t fitHeight) {
  MemMgr mm = ctx->memMgr;
  // The mask keeps the quarter sides even, to suit its halved chroma: 1084 gives 271, then 270.
  const int32_t qw = (frame->width >> 2) & ~1;
  const int32_t qh = (frame->height >> 2) & ~1;
  int r = kRefocusOk;
  if ((r = CreateImage(mm, qw, qh, kPixelFormatBgr, &ctx->quarterBgr)) != kRefocusOk) return r;
  if ((r = CreateImage(mm, qw, qh, frame->format, &ctx->quarterFrame)) != kRefocusOk) return r;
  if ((r = CreateImage(mm, 2 * qw, 2 * qh, frame->format, &ctx->halfFrame)) != kRefocusOk) return r;
  const int32_t still = (ctx->callFlags & kCallStillFrame) != 0;
  if ((r = BuildHalfAndQuarterFrames(mm, ctx->kernelPool, frame, &ctx->halfFrame, &ctx->quarterFrame, still,
                                     &ctx->halfFrameBlurred, 0)) != kRefocusOk) {
    return r;
  }
  if ((r = ConvertYuvToBgr(&ctx->quarterFrame, &ctx->quarterBgr)) != kRefocusOk) return r;
  // The quarter frame serves only while strictly taller than the fit, else the half frame does:
  // for a 1920x1080 frame and a side of 256 the quarter height of 270 is enough, for a side of 320
  // it is not.
  return WriteFitBgr(ctx, ctx->quarterFrame.height > fitHeight ? &ctx->quarterFrame : &ctx->halfFrame);
}

int BuildAsyncPreview(RefocusContext* ctx, const ImageDescriptor* frame, int32_t fitWidth, int32_t fitHeight) {
  MemMgr mm = ctx->memMgr;
  int r = kRefocusOk;
  if (!ctx->directOutput) {
    if ((r = CreateImage(mm, frame->width >> 1, frame->height >> 1, frame->format, &ctx->halfFrame)) != kRefocusOk) {
      return r;
    }
    if ((r = DownscaleFrameHalf(mm, ctx->kernelPool, frame, &ctx->halfFrame)) != kRefocusOk) return r;
  }
  // fitFrame is only given its size here; when size and format already match, CreateImage keeps
  // the old pixels.
  if ((r = CreateImage(mm, fitWidth, fitHeight, frame->format, &ctx->fitFrame)) != kRefocusOk) return r;
  return WriteFitBgr(ctx, ctx->directOutput ? frame : &ctx->halfFrame);
}

}  // namespace

int32_t FitSizeToSide(const int32_t rect[4], float side, int32_t* width, int32_t* height, float* scale) {
  const int32_t w = rect[2] - rect[0];
  const int32_t h = rect[3] - rect[1];
  const int32_t shortSide = w <= h ? w : h;
  if (static_cast<float>(shortSide) <= side) {
    *width = w;
    *height = h;
    *scale = 1.0f;
    return 0;
  }
  const float s = side / static_cast<float>(shortSide);
  *width = RoundUpToEven(s * static_cast<float>(w));
  *height = RoundUpToEven(s * static_cast<float>(h));
  *scale = s;
  return 1;
}

int PrepareNetworkInput(RefocusContext* ctx, const ImageDescriptor* frame, int32_t netWidth, int32_t netHeight) {
  if (!ctx || !frame) return kRefocusBadArgument;
  const bool still = (ctx->callFlags & kCallStillFrame) != 0;
  const int32_t side =
      still ? std::max(ctx->inputWidthB, ctx->inputHeightB) : std::max(ctx->inputWidthA, ctx->inputHeightA);
  const int32_t frameRect[4] = {0, 0, frame->width, frame->height};
  int32_t fitW = 0;
  int32_t fitH = 0;
  FitSizeToSide(frameRect, static_cast<float>(side), &fitW, &fitH, &ctx->fitScale);

  MemMgr mm = ctx->memMgr;
  int r = kRefocusOk;
  // WriteFitBgr writes straight into fitBgr's first plane with its size and pitch, so the image
  // must exist before either builder runs. A side of 0 gives a fitted size of 0, which CreateImage
  // refuses.
  if ((r = CreateImage(mm, fitW, fitH, kPixelFormatBgr, &ctx->fitBgr)) != kRefocusOk) return r;
  if ((r = CreateImage(mm, netWidth, netHeight, kPixelFormatBgr, &ctx->netInput)) != kRefocusOk) return r;
  if (still || !ctx->cfgAsyncPreview) {
    r = BuildPyramid(ctx, frame, fitH);
  } else {
    r = BuildAsyncPreview(ctx, frame, fitW, fitH);
  }
  if (r != kRefocusOk) return r;
  return ResizeImage(mm, nullptr, &ctx->fitBgr, &ctx->netInput);
}
