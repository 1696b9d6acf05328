/*
 * Renders a blurred background around a sharp subject by working at reduced size.
 * RenderPyramidBlur copies the frame for weak levels, checks the images, then picks a route by the
 * sides: RenderAligned works on the half and quarter frames the context already holds, while
 * RenderUnaligned mirrors the frame out to multiples of 8 and makes its own half frame. Both blur,
 * mix the result with the sharp half frame through the mask, double it and restore luma from the
 * full-size source. Each route keeps a Job, whose one scratch block serves these steps in turn.
 */
#include "refocus/pyramid_blur_render.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "qvx/border.h"
#include "qvx/mat.h"
#include "qvx/types.h"
#include "refocus/filter/blend_by_mask.h"
#include "refocus/filter/box_filter.h"
#include "refocus/filter/gaussian_level_blur.h"
#include "refocus/filter/level_blend.h"
#include "refocus/image/band_workspace.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/image_create.h"
#include "refocus/image/image_crop.h"
#include "refocus/image/refocus_result.h"
#include "refocus/local_image.h"
#include "refocus/resample/downscale.h"
#include "refocus/resample/upscale.h"

namespace {

constexpr int32_t kBands = 4;
constexpr int32_t kCopyLevel = 3;
constexpr int32_t kBoxPathLevel = 26;
constexpr int32_t kFastLevelFactor = 10;
constexpr int32_t kRestoreThreshold = 3;
// Multiples of 8 leave the quarter frame with even sides, so its half-size chroma is whole: a
// width of 24 gives 12, then 6, then 3 chroma samples.
constexpr int32_t kAlignment = 8;

bool IsPreviewFormat(uint32_t format) {
  return format == kPixelFormatNv12 || format == kPixelFormatNv21 || format == kPixelFormatI420;
}

bool Interleaved(uint32_t format) { return format == kPixelFormatNv12 || format == kPixelFormatNv21; }

bool IsImage(const ImageDescriptor& image, int32_t width, int32_t height, uint32_t format) {
  if (image.format != format || image.width != width || image.height != height) return false;
  const int32_t planes = format == kPixelFormatI420 ? 3 : Interleaved(format) ? 2 : 1;
  for (int32_t p = 0; p < planes; ++p)
    if (!image.plane[p]) return false;
  return true;
}

// The job's workspace and scratch, released on every way out.
class Job {
 public:
  explicit Job(MemMgr mm, TaskPool* pool) : job_{} {
    job_.workspace.mm = mm;
    job_.workspace.pool = pool;
  }
  ~Job() { BandWorkspaceRelease(&job_.workspace); }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Scratch for every band kernel and upscale of a frame of width x height:
  // at least the blur rings of four bands over a half-size row.
  bool Reserve(int32_t width, int32_t height) {
    // The second size wins for frames under 20 rows: 640 x 16 needs 20480 bytes by area but 25600
    // by the 40 bytes per column. Widening to size_t comes before the multiplication, so large
    // frames do not overflow int32_t.
    const size_t bytes = std::max<size_t>(static_cast<size_t>(width) * height * 2, static_cast<size_t>(width) * 40);
    job_.workspace.scratch = static_cast<uint8_t*>(NuMemAlloc(job_.workspace.mm, bytes));
    return job_.workspace.scratch != nullptr;
  }
  GaussianLevelJob* get() { return &job_; }

 private:
  GaussianLevelJob job_;
};

// Every plane of `half` (w/2 x h/2) doubled into `full` (w x h).
void DoubleImage(TaskPool* pool, const ImageDescriptor* half, ImageDescriptor* full, uint8_t* scratch) {
  BilinearUpscale2x(pool, half->plane[0], half->width, half->height, half->pitch[0], full->plane[0], full->width,
                    full->height, full->pitch[0], scratch);
  const int32_t cw = half->width / 2, ch = half->height / 2;
  if (Interleaved(half->format)) {
    InterleavedUvUpscale2x(pool, half->plane[1], cw, ch, half->pitch[1], full->plane[1], full->width / 2,
                           full->height / 2, full->pitch[1]);
  } else {
    for (int32_t p = 1; p <= 2; ++p)
      BilinearUpscale2x(pool, half->plane[p], cw, ch, half->pitch[p], full->plane[p], full->width / 2, full->height / 2,
                        full->pitch[p], scratch);
  }
}

// The base is a tenth of the smaller halved quarter side, rounded, and level / 256 scales it,
// rounded again. A 480 x 360 quarter frame at level 128 gives 18, then 18 x 128 / 256 = 9. A
// quarter side below 10 makes the base 0 and so the radius 0 at any level.
int32_t BoxRadius(int32_t quarterWidth, int32_t quarterHeight, int32_t level) {
  const double base = std::floor(0.5 + 0.1 * std::min(quarterWidth / 2, quarterHeight / 2));
  const double product = static_cast<double>(static_cast<float>(base) * static_cast<float>(level));
  return static_cast<int32_t>(std::floor(0.5 + product * 0.00390625));
}

// Strong fast levels: two box passes over the quarter frame's luma, one over
// each chroma plane, then the quarter frame doubled into halfOut.
int BoxPath(MemMgr mm, TaskPool* pool, ImageDescriptor* quarter, int32_t level, ImageDescriptor* halfOut,
            uint8_t* scratch) {
  // The quarter frame is both source and working buffer: its planes are overwritten, so the
  // context's quarterFrame holds the blurred picture afterwards.
  const int32_t qw = quarter->width, qh = quarter->height, cw = qw / 2, ch = qh / 2;
  const int32_t radius = BoxRadius(qw, qh, level);
  LocalImage first(mm), second(mm);
  int r = first.Create(cw, ch, kPixelFormatGray);
  if (r == kRefocusOk) r = second.Create(cw, ch, kPixelFormatGray);
  if (r != kRefocusOk) return r;
  uint8_t* planes[2] = {first->plane[0], second->plane[0]};
  const int32_t pitches[2] = {first->pitch[0], second->pitch[0]};
  const bool interleaved = Interleaved(quarter->format);
  for (int32_t y = 0; y < ch; ++y)
    for (int32_t k = 0; k < 2; ++k) {
      uint8_t* d = planes[k] + static_cast<ptrdiff_t>(y) * pitches[k];
      if (interleaved) {
        const uint8_t* s = quarter->plane[1] + static_cast<ptrdiff_t>(y) * quarter->pitch[1];
        // k picks the even or odd bytes, and the merge below returns them to the same positions,
        // so NV12 and NV21 need no separate handling.
        for (int32_t x = 0; x < cw; ++x) d[x] = s[2 * x + k];
      } else {
        CopyPlane(quarter->plane[1 + k] + static_cast<ptrdiff_t>(y) * quarter->pitch[1 + k], cw, 1, 0, 1, d, 0);
      }
    }
  // Luma stands first and last, so its second pass runs on the output of the first; the passes
  // filter in place. One radius in samples serves both sizes, which on half-size chroma spans
  // twice the picture distance.
  struct Pass {
    uint8_t* plane;
    int32_t width, height, pitch;
  } passes[4] = {{quarter->plane[0], qw, qh, quarter->pitch[0]},
                 {planes[0], cw, ch, pitches[0]},
                 {planes[1], cw, ch, pitches[1]},
                 {quarter->plane[0], qw, qh, quarter->pitch[0]}};
  for (const Pass& p : passes) {
    if ((r = BoxFilterCore(mm, pool, p.plane, p.width, p.height, p.pitch, p.plane, p.pitch, radius)) != kRefocusOk) {
      return r;
    }
  }
  for (int32_t y = 0; y < ch; ++y)
    for (int32_t k = 0; k < 2; ++k) {
      const uint8_t* s = planes[k] + static_cast<ptrdiff_t>(y) * pitches[k];
      if (interleaved) {
        uint8_t* d = quarter->plane[1] + static_cast<ptrdiff_t>(y) * quarter->pitch[1];
        for (int32_t x = 0; x < cw; ++x) d[2 * x + k] = s[x];
      } else {
        CopyPlane(s, cw, 1, 0, 1, quarter->plane[1 + k] + static_cast<ptrdiff_t>(y) * quarter->pitch[1 + k], 0);
      }
    }
  DoubleImage(pool, quarter, halfOut, scratch);
  return kRefocusOk;
}

int RenderAligned(RefocusContext* ctx, const ImageDescriptor* src, const ImageDescriptor* mask,
                  const PyramidParams* params, ImageDescriptor* dst) {
  const int32_t w = src->width, h = src->height;
  const uint32_t format = src->format;
  const bool boxPath = params->fastPath && params->level >= kBoxPathLevel;
  // The context's images must be the ones this frame's pyramid made.
  if (!IsImage(ctx->halfFrame, w / 2, h / 2, format) || !IsImage(ctx->quarterFrame, w / 4, h / 4, format)) {
    return kRefocusBadArgument;
  }
  // The box path does not read the quarter mask, so only the Gaussian needs one that fits.
  if (!boxPath && !IsImage(ctx->quarterMask, w / 4, h / 4, kPixelFormatGray)) return kRefocusBadArgument;
  MemMgr mm = ctx->memMgr;
  TaskPool* pool = ctx->kernelPool;
  Job job(mm, pool);
  LocalImage quarterOut(mm);
  int r = quarterOut.Create(w / 4, h / 4, format);
  if (r == kRefocusOk) r = CreateImage(mm, w / 2, h / 2, format, &ctx->halfFrameBlurred);
  if (r != kRefocusOk) return r;
  if (!job.Reserve(w, h)) return kRefocusNoMemory;
  uint8_t* scratch = job.get()->workspace.scratch;
  if (boxPath) {
    r = BoxPath(mm, pool, &ctx->quarterFrame, params->level, &ctx->halfFrameBlurred, scratch);
  } else {
    GaussianLevelJob* g = job.get();
    g->halfSource = &ctx->halfFrame;
    g->halfOut = &ctx->halfFrameBlurred;
    g->quarterSource = &ctx->quarterFrame;
    g->quarterOut = quarterOut.get();
    g->fillMask = &ctx->quarterMask;
    g->format = format;
    // Fast levels 4 to 25 become 40 to 250 here, and from 26 on the box path has taken over.
    // fastPath wins over doubleLevel when both are set.
    g->level =
        params->fastPath ? kFastLevelFactor * params->level : (params->doubleLevel ? 2 * params->level : params->level);
    g->minNetSide = std::min(ctx->inputWidthA, ctx->inputHeightA);
    g->forceQuarter = static_cast<int32_t>(ctx->cfg800);
    r = GaussianLevelBlur(g);
  }
  if (r != kRefocusOk) return r;
  // The blend lands in halfFrameBlurred itself, which the doubling reads next; what stays in the
  // context is therefore the blended half frame, not the pure blur.
  BlendByMask(&job.get()->workspace, kBands, &ctx->halfFrame, &ctx->halfFrameBlurred, mask, 0);
  DoubleImage(pool, &ctx->halfFrameBlurred, dst, scratch);
  // Needs the doubled picture already in dst: halving cost the sharp parts their detail, and src
  // still has it at full size.
  LevelBlend(pool, kBands, src, mask, kRestoreThreshold, params->restoreMode, dst);
  return kRefocusOk;
}

// A plane of the caller's wrapped and extended at the bottom and right by
// mirroring (the edge sample not repeated).
qvx::Mat Extended(const uint8_t* plane, int32_t pitch, int32_t rows, int32_t cols, int32_t type, int32_t padRows,
                  int32_t padCols) {
  // The view borrows the caller's pixels and is only read; the const_cast merely fits the
  // constructor. Extending 10 20 30 40 by two columns appends 30 20.
  const qvx::Mat view(rows, cols, type, const_cast<uint8_t*>(plane), pitch);
  qvx::Mat out;
  const qvx::Scalar zero(0, 0, 0, 0);
  qvx::addBorder(view, out, 0, padRows, 0, padCols, qvx::BORDER_REFLECT_101, &zero);
  return out;
}

// Sides that are not multiples of 8: the frame is extended to the next ones
// and its own half frame is blurred directly (no quarter mask exists for the
// subject fill of a quarter step), then the top-left part is kept.
int RenderUnaligned(RefocusContext* ctx, const ImageDescriptor* src, const ImageDescriptor* mask,
                    const PyramidParams* params, ImageDescriptor* dst) {
  const int32_t w = src->width, h = src->height;
  // Odd sides have no whole half-size chroma or mask. Even ones also make the padding even, so
  // padW / 2 is exact for those planes.
  if (w % 2 || h % 2) return kRefocusBadArgument;
  // The outer remainder turns a full 8 into 0: a width of 1084 gets 4 and becomes 1088, a height
  // of 1080 gets 0.
  const int32_t padW = (kAlignment - w % kAlignment) % kAlignment, padH = (kAlignment - h % kAlignment) % kAlignment;
  const int32_t W = w + padW, H = h + padH;
  const uint32_t format = src->format;
  const bool interleaved = Interleaved(format);
  qvx::Mat planes[3];
  planes[0] = Extended(src->plane[0], src->pitch[0], h, w, QVX_8UC1, padH, padW);
  if (interleaved) {
    planes[1] = Extended(src->plane[1], src->pitch[1], h / 2, w / 2, QVX_8UC2, padH / 2, padW / 2);
  } else {
    for (int32_t p = 1; p <= 2; ++p)
      planes[p] = Extended(src->plane[p], src->pitch[p], h / 2, w / 2, QVX_8UC1, padH / 2, padW / 2);
  }
  qvx::Mat maskPlane = Extended(mask->plane[0], mask->pitch[0], h / 2, w / 2, QVX_8UC1, padH / 2, padW / 2);
  // P and M only point into planes and maskPlane, which have to live until the LevelBlend below is
  // done.
  ImageDescriptor P{};
  P.format = format;
  P.width = W;
  P.height = H;
  for (int32_t p = 0; p < (interleaved ? 2 : 3); ++p) {
    P.plane[p] = planes[p].data;
    P.pitch[p] = planes[p].step;
  }
  ImageDescriptor M{};
  M.format = kPixelFormatGray;
  M.width = W / 2;
  M.height = H / 2;
  M.plane[0] = maskPlane.data;
  M.pitch[0] = maskPlane.step;

  MemMgr mm = ctx->memMgr;
  TaskPool* pool = ctx->kernelPool;
  LocalImage out(mm), half(mm), blurred(mm);
  int r = out.Create(W, H, format);
  if (r == kRefocusOk) r = half.Create(W / 2, H / 2, format);
  if (r == kRefocusOk) r = blurred.Create(W / 2, H / 2, format);
  if (r != kRefocusOk) return r;
  Job job(mm, pool);
  if (!job.Reserve(W, H)) return kRefocusNoMemory;
  BandWorkspace* ws = &job.get()->workspace;
  if ((r = DownscaleHalfBanded(ws, kBands, P.plane[0], W, H, P.pitch[0], half->plane[0], W / 2, H / 2,
                               half->pitch[0])) != kRefocusOk) {
    return r;
  }
  // Half-size chroma: every second sample (pair) of every second row.
  for (int32_t y = 0; y < H / 4; ++y) {
    if (interleaved) {
      const uint8_t* s = P.plane[1] + static_cast<ptrdiff_t>(2 * y) * P.pitch[1];
      uint8_t* d = half->plane[1] + static_cast<ptrdiff_t>(y) * half->pitch[1];
      // Four source bytes are two pairs: output pair 3 takes bytes 12 and 13, which keeps both
      // chroma values of one sample together.
      for (int32_t x = 0; x < W / 4; ++x) std::memcpy(d + 2 * x, s + 4 * x, 2);
    } else {
      for (int32_t p = 1; p <= 2; ++p) {
        const uint8_t* s = P.plane[p] + static_cast<ptrdiff_t>(2 * y) * P.pitch[p];
        uint8_t* d = half->plane[p] + static_cast<ptrdiff_t>(y) * half->pitch[p];
        for (int32_t x = 0; x < W / 4; ++x) d[x] = s[2 * x];
      }
    }
  }
  GaussianLevelJob* g = job.get();
  g->halfSource = half.get();
  g->halfOut = blurred.get();
  g->format = format;
  // fastPath has no effect for these sizes: the level is neither multiplied by 10 nor sent to the
  // box filters.
  g->level = params->doubleLevel ? 2 * params->level : params->level;
  // No limit reaches this side: the direct path.
  g->minNetSide = INT32_MAX;
  g->forceQuarter = 0;
  if ((r = GaussianLevelBlur(g)) != kRefocusOk) return r;
  BlendByMask(ws, kBands, half.get(), blurred.get(), &M, 0);
  DoubleImage(pool, blurred.get(), out.get(), ws->scratch);
  LevelBlend(pool, kBands, &P, &M, kRestoreThreshold, params->restoreMode, out.get());
  ImageDescriptor view{};
  const int32_t rect[4] = {0, 0, w, h};
  // The view shares out's pixels, so the copy has to finish before out is released on return. It
  // drops the padding, 1088 columns back to 1084.
  if ((r = CropImageView(out.get(), rect, &view)) != kRefocusOk) return r;
  return CopyImage(&view, dst);
}

}  // namespace

// The level test comes before the mask and dst checks, so a frame that is just copied needs no
// mask.
int RenderPyramidBlur(RefocusContext* ctx, const ImageDescriptor* src, const ImageDescriptor* mask,
                      const PyramidParams* params, ImageDescriptor* dst) {
  if (!ctx || !src || !params) return kRefocusBadArgument;
  if (params->level <= kCopyLevel) return CopyImage(src, dst);
  if (!mask || !dst || !IsPreviewFormat(src->format) || dst->format != src->format) return kRefocusBadArgument;
  const int32_t w = src->width, h = src->height;
  // Comparing src with its own size and format leaves only the plane pointers to test. Sides of at
  // least 2 keep the half-size mask from being empty.
  if (w < 2 || h < 2 || !IsImage(*src, w, h, src->format) || !IsImage(*dst, w, h, src->format) ||
      !IsImage(*mask, w / 2, h / 2, kPixelFormatGray)) {
    return kRefocusBadArgument;
  }
  // One side that is not a multiple of 8 sends the whole frame down the padded route, which uses
  // none of the context's pyramid images.
  if (w % kAlignment == 0 && h % kAlignment == 0) return RenderAligned(ctx, src, mask, params, dst);
  return RenderUnaligned(ctx, src, mask, params, dst);
}
