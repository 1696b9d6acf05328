/*
 * Produces a gray mask for a BGR frame through a segmentation handle. SegmentFrame checks its
 * arguments, turns frame, prior mask and face rectangles when the orientation asks for it, hands
 * them to the handle, runs it and turns the mask back. It can then report the bounding box of the
 * mask, and finally refines the mask with a lookup table and a guided filter. The first failing
 * step ends the call and its code is returned.
 */
#include "refocus/segment_frame.h"

#include "refocus/filter/guided_filter_image.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/plane_bounds.h"
#include "refocus/image/plane_geometry.h"
#include "refocus/image/plane_tone.h"
#include "refocus/image/refocus_result.h"
#include "refocus/local_image.h"
#include "refocus/mask_tone_tables.h"
#include "refocus/prior/orientation_code.h"
#include "refocus/refocus_records.h"

namespace {

constexpr int32_t kBgrBytes = 3;
constexpr int32_t kSubjectThreshold = 128;

bool IsImage(const ImageDescriptor* image, uint32_t format) {
  return image && image->plane[0] && image->format == format && image->width >= 1 && image->height >= 1;
}

// The front end reads and writes rows without gaps between them.
bool PackedRows(const ImageDescriptor& image, int32_t bytesPerPixel) {
  // A BGR row of 640 pixels must have a pitch of exactly 1920.
  return image.pitch[0] == image.width * bytesPerPixel;
}

bool SameSize(const ImageDescriptor& a, const ImageDescriptor& b) { return a.width == b.width && a.height == b.height; }

bool ArgumentsUsable(const SegHandle* handle, const ImageDescriptor* bgr, const ImageDescriptor* prior,
                     const SegRectList* rects, const ImageDescriptor* maskOut) {
  if (!handle || !IsImage(bgr, kPixelFormatBgr) || !IsImage(maskOut, kPixelFormatGray)) return false;
  // The run receives no pitch for the mask, so maskOut has to be packed. The prior is handed over
  // with its pitch and is not held to this.
  if (!SameSize(*bgr, *maskOut) || !PackedRows(*bgr, kBgrBytes) || !PackedRows(*maskOut, 1)) return false;
  if (handle->width != bgr->width || handle->height != bgr->height) return false;
  if (prior && (!IsImage(prior, kPixelFormatGray) || !SameSize(*prior, *bgr))) return false;
  // The upper limit also protects the fixed array of turned rectangles in SegmentFrame.
  if (rects && (rects->count < 0 || rects->count > kRefocusMaxFaces)) return false;
  return true;
}

// Codes 2 and 3 turn by a quarter: the turned plane is height x width.
int CreateTurned(LocalImage* image, const ImageDescriptor& like, int32_t code) {
  const bool quarter = code == 2 || code == 3;
  return image->Create(quarter ? like.height : like.width, quarter ? like.width : like.height, like.format);
}

int TurnPlane(const ImageDescriptor& src, int32_t bytesPerPixel, int32_t code, int32_t inverse, ImageDescriptor* dst,
              MemMgr mm) {
  return OrientPlane(mm, src.plane[0], src.width, src.height, src.pitch[0], bytesPerPixel, code, inverse, dst->plane[0],
                     dst->pitch[0]);
}

}  // namespace

FaceRect TurnFaceRect(const FaceRect& r, int32_t code, int32_t side) {
  switch (code) {
    case 2:
      return FaceRect{r.top, r.left, r.bottom, r.right};
    case 3:
      return FaceRect{r.top, side - r.right, r.bottom, side - r.left};
    case 4:
      // Mirroring swaps the roles of the two edges, so the bottom is used first to keep them in
      // ascending order: with side 100, edges 10 and 30 become 70 and 90.
      return FaceRect{r.left, side - r.bottom, r.right, side - r.top};
    default:
      // Other codes leave the rectangle as it is, so SegmentFrame can call this without asking
      // whether there is a turn.
      return r;
  }
}

int SegmentFrame(MemMgr mm, SegHandle* handle, const ImageDescriptor* bgr, const ImageDescriptor* prior,
                 const SegRectList* rects, int32_t orientation, int32_t externalMask, ImageDescriptor* maskOut,
                 int32_t rectOut[4], int32_t skipRefine) {
  if (!ArgumentsUsable(handle, bgr, prior, rects, maskOut)) return kRefocusBadArgument;
  const int32_t code = MapOrientationCode(static_cast<uint32_t>(orientation));
  const bool turn = code > 1;
  // A list without an array passes only when it is empty and nothing is turned.
  if (rects && !rects->rects && (turn || rects->count > 0)) return kRefocusBadArgument;

  LocalImage turnedInput(mm);
  LocalImage turnedPrior(mm);
  LocalImage workMask(mm);
  const ImageDescriptor* input = bgr;
  const ImageDescriptor* priorIn = prior;
  // Holds results of both the refocus and the segmentation calls; either kind is returned to the
  // caller unchanged.
  int r = kRefocusOk;
  if (turn) {
    if ((r = CreateTurned(&turnedInput, *bgr, code)) != kRefocusOk) return r;
    if ((r = TurnPlane(*bgr, kBgrBytes, code, 0, turnedInput.get(), mm)) != kRefocusOk) return r;
    input = turnedInput.get();
    if (prior) {
      if ((r = CreateTurned(&turnedPrior, *prior, code)) != kRefocusOk) return r;
      if ((r = TurnPlane(*prior, 1, code, 0, turnedPrior.get(), mm)) != kRefocusOk) return r;
      priorIn = turnedPrior.get();
    }
  }

  if (rects) {
    // The caller's list stays as it was; the front end gets the turned copy.
    FaceRect turned[kRefocusMaxFaces];
    for (int32_t i = 0; i < rects->count; ++i) turned[i] = TurnFaceRect(rects->rects[i], code, bgr->height);
    const SegRectList list{rects->count, turned};
    // `turned` and `list` end with this block, so the handle must not keep pointers to them.
    if ((r = SegHandleSetFaceRects(handle, &list)) != kSegOk) return r;
  }
  // Without rectangles or a prior the matching setter is not called, and this function does not
  // clear what the handle held from earlier calls.
  if (priorIn && (r = SegHandleSetPriorMask(handle, priorIn->plane[0], priorIn->pitch[0])) != kSegOk) return r;

  if (turn) {
    if ((r = CreateTurned(&workMask, *maskOut, code)) != kRefocusOk) return r;
    if ((r = SegHandleRun(handle, input->plane[0], input->pitch[0], workMask->plane[0])) != kSegOk) return r;
    // The same code with the inverse flag undoes the turn, so maskOut again lines up with the
    // frame the caller passed.
    if ((r = TurnPlane(*workMask.get(), 1, code, 1, maskOut, mm)) != kRefocusOk) return r;
  } else if ((r = SegHandleRun(handle, input->plane[0], input->pitch[0], maskOut->plane[0])) != kSegOk) {
    return r;
  }

  if (rectOut) {
    if (externalMask) {
      // The threshold is applied to a copy, as maskOut must keep its gray levels for the
      // refinement. The turned mask in workMask is no longer needed by now.
      if ((r = workMask.CreateLike(maskOut)) != kRefocusOk) return r;
      CopyImage(maskOut, workMask.get());
      ThresholdPlane(workMask.get(), kSubjectThreshold);
      PlaneBoundingBox(workMask.get(), rectOut);
    } else {
      PlaneBoundingBox(maskOut, rectOut);
    }
  }
  // The rectangle has been measured already, so it describes the mask before refinement whether or
  // not this returns.
  if (skipRefine) return kRefocusOk;
  if ((r = ApplyLut(maskOut, MaskConvexLut)) != kRefocusOk) return r;
  // The filter is guided by the unturned frame, which is why the mask had to be turned back first.
  return GuidedFilterImage(mm, bgr, maskOut, nullptr, 1, 0, 2);
}
