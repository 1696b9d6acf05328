/*
 * Builds a byte profile along the body axis from the subject rectangle and the faces, then turns
 * it into caps on background weight. Creation sizes a zeroed profile, computing fills it and may
 * change orientation and length, and applying stretches it to the size of the target. The handle
 * carries this state between the calls, so the prior must be computed before it is applied to have
 * any meaning. The prior owns its profile and frees both through the manager it was created with.
 */
#include "refocus/prior/ramp_prior.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "refocus/image/refocus_result.h"
#include "refocus/prior/line_limit.h"
#include "refocus/prior/orientation_code.h"
#include "refocus/prior/prior_tables.h"
#include "refocus/prior/subject_shape_check.h"
#include "refocus/resample/image_resize.h"

namespace {

// Upper bound on the faces read from the caller's arrays; later entries are ignored.
constexpr int32_t kMaxFaces = 10;

int32_t AxisLength(const ImageDescriptor* image, int32_t orientation) {
  return OrientationAlongColumns(orientation) ? image->width : image->height;
}

// A zeroed profile of `length` bytes (none for an empty axis).
bool AllocateProfile(RampPrior* prior, int32_t length) {
  // The fields are cleared first, so a failed allocation leaves a prior without a profile and the
  // next compute tries again. An old profile must be freed before this call, since its pointer is
  // overwritten.
  prior->profile = nullptr;
  prior->profileLength = 0;
  if (length < 1) return true;
  auto* profile = static_cast<uint8_t*>(NuMemAlloc(prior->memMgr, static_cast<size_t>(length)));
  if (!profile) return false;
  NuMemSet(profile, 0, static_cast<size_t>(length));
  prior->profile = profile;
  prior->profileLength = length;
  return true;
}

// Clearing the fields makes a second call harmless and makes RampPriorCompute allocate anew.
void FreeProfile(RampPrior* prior) {
  if (prior->profile) NuMemFree(prior->memMgr, prior->profile);
  prior->profile = nullptr;
  prior->profileLength = 0;
}

// Truncates toward zero, saturating at the int32 range; NaN gives 0.
int32_t TruncateToInt32(float value) {
  // Only NaN differs from itself.
  if (!(value == value)) return 0;
  // 2147483520 is the largest float below 2^31. Converting a float outside the int32 range is
  // undefined in C++, so both ends are handled before the cast.
  if (value >= 2147483520.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int32_t LargestFace(const RampPriorFaces& faces, int32_t count) {
  if (!faces.rects) return 0;
  int32_t best = 0;
  int64_t bestArea = 0;
  for (int32_t i = 0; i < count; ++i) {
    const FaceRect& r = faces.rects[i];
    // The sides are widened to 64 bits so that neither the differences nor the product overflow.
    const int64_t area = (static_cast<int64_t>(r.right) - r.left) * (static_cast<int64_t>(r.bottom) - r.top);
    // The strict comparison keeps the first of equal faces, and a list without a positive area
    // gives index 0.
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  return best;
}

// The smallest face extent along the axis in mask pixels; 0 without faces.
int32_t SmallestFaceExtent(const RampPriorFaces* faces, int32_t count, bool alongColumns, float scale) {
  if (!faces || !faces->rects || count < 1) return 0;
  int32_t smallest = INT32_MAX;
  for (int32_t i = 0; i < count; ++i) {
    const FaceRect& r = faces->rects[i];
    const int64_t extent =
        alongColumns ? static_cast<int64_t>(r.right) - r.left : static_cast<int64_t>(r.bottom) - r.top;
    // The absolute value lets a rectangle with swapped edges count by its size. A face 120 pixels
    // long at scale 0.25 measures 30 mask pixels.
    smallest = std::min(smallest, TruncateToInt32(static_cast<float>(std::llabs(extent)) * scale));
  }
  return smallest;
}

// Level 1 for a subject at least eight faces long, 2 for four, else 3.
int32_t LevelOfRatio(int32_t subjectExtent, int32_t faceExtent) {
  if (faceExtent == 0) return subjectExtent > 0 ? 1 : 3;  // an infinite ratio, or NaN
  // A subject of 240 lines with a face of 30 gives 8 and level 1; 239 lines give just under 8 and
  // level 2.
  const float ratio = static_cast<float>(subjectExtent) / static_cast<float>(faceExtent);
  if (ratio >= 8.0f) return 1;
  if (ratio >= 4.0f) return 2;
  return 3;
}

// The body side lies after the rectangle [near, far) along the axis: the
// curve rises towards `far`, and the lines beyond it fall linearly from 255.
void WriteBodyAfter(uint8_t* profile, int64_t length, int64_t near, int64_t far, const uint8_t* curve) {
  for (int64_t p = near; p < far; ++p) profile[p] = curve[255 - ((far - p) * 255) / (far - near)];
  for (int64_t p = far; p < length; ++p) {
    profile[p] = static_cast<uint8_t>(255 - ((p - far) * (128 - (far * 128) / length)) / (length - far));
  }
}

// The body side lies before the rectangle [near, far): the lines before it
// rise linearly to 255, and the curve falls away from `near`.
void WriteBodyBefore(uint8_t* profile, int64_t length, int64_t near, int64_t far, const uint8_t* curve) {
  for (int64_t j = 0; j < near; ++j) {
    profile[j] = static_cast<uint8_t>(255 - ((near - j) * (128 - ((length - near) * 128) / length)) / near);
  }
  for (int64_t p = near; p < far; ++p) profile[p] = curve[255 - ((p - near) * 255) / (far - near)];
}

}  // namespace

int RampPriorCreate(MemMgr mm, TaskPool* pool, RampPrior** out, const ImageDescriptor* mask, int32_t orientCode,
                    int32_t /*reserved*/) {
  // A non-null *out is refused, so a live prior is not overwritten and lost.
  if (!out || !mask || *out) return kRefocusBadArgument;
  auto* prior = static_cast<RampPrior*>(NuMemAlloc(mm, sizeof(RampPrior)));
  if (!prior) return kRefocusNoMemory;
  NuMemSet(prior, 0, sizeof(RampPrior));
  prior->memMgr = mm;
  prior->pool = pool;
  prior->orientation = MapOrientationCode(static_cast<uint32_t>(orientCode));
  // On failure the record is released and *out stays null, so the caller has nothing to destroy.
  if (!AllocateProfile(prior, AxisLength(mask, prior->orientation))) {
    NuMemFree(mm, prior);
    return kRefocusNoMemory;
  }
  *out = prior;
  return kRefocusOk;
}

void RampPriorDestroy(RampPrior** handle) {
  if (!handle || !*handle) return;
  RampPrior* prior = *handle;
  // The profile goes first, because its pointer and the manager are both stored in the record
  // freed next.
  FreeProfile(prior);
  NuMemFree(prior->memMgr, prior);
  *handle = nullptr;
}

int RampPriorCompute(RampPrior** handle, const ImageDescriptor* mask, const int32_t subjectRect[4],
                     const RampPriorFaces* faces, float scale) {
  if (!handle || !*handle || !mask || !subjectRect || mask->width < 0 || mask->height < 0) return kRefocusBadArgument;
  RampPrior* prior = *handle;
  // A negative count becomes 0, and the upper bound limits every loop over the faces.
  const int32_t count = faces ? std::clamp(faces->count, 0, kMaxFaces) : 0;
  if (faces && faces->orient) {
    // The largest face decides the orientation. Index 0 is read even when the count is 0, so a
    // non-null orient needs at least one entry. Without orient the previous orientation stays.
    const int32_t face = LargestFace(*faces, count);
    prior->orientation = MapOrientationCode(static_cast<uint32_t>(faces->orient[face]));
  }
  const int32_t orientation = prior->orientation;
  const bool alongColumns = OrientationAlongColumns(orientation);
  const int32_t length = AxisLength(mask, orientation);
  // A new mask size or a turn between rows and columns changes the axis length, and the profile
  // must match it before any line is written.
  if (length != prior->profileLength || !prior->profile) {
    FreeProfile(prior);
    if (!AllocateProfile(prior, length)) return kRefocusNoMemory;
  }

  // The rectangle is clipped so that no line outside the profile is written.
  const int32_t left = std::clamp(subjectRect[0], 0, mask->width);
  const int32_t top = std::clamp(subjectRect[1], 0, mask->height);
  // Using left as the lower bound turns a reversed rectangle into an empty one instead of one with
  // negative extent.
  const int32_t right = std::clamp(subjectRect[2], left, mask->width);
  const int32_t bottom = std::clamp(subjectRect[3], top, mask->height);
  const int32_t clipped[4] = {left, top, right, bottom};

  // Tells whether the subject touches the frame edge on the body side, for an upright frame the
  // bottom row. Orientation 0 takes the default case and counts as upright.
  bool bodyAtEdge = false;
  switch (orientation) {
    case 2:
      bodyAtEdge = right == mask->width;
      break;
    case 3:
      bodyAtEdge = left == 0;
      break;
    case 4:
      bodyAtEdge = top == 0;
      break;
    default:
      bodyAtEdge = bottom == mask->height;
      break;
  }
  int32_t level = 1;
  // The level follows the face ratio only if the subject touches that edge and the shape check
  // returns 0; otherwise it stays 1.
  if (bodyAtEdge && SubjectShapeCheck(mask, orientation, clipped) == 0) {
    const int32_t subjectExtent = alongColumns ? right - left : bottom - top;
    level = LevelOfRatio(subjectExtent, SmallestFaceExtent(faces, count, alongColumns, scale));
  }
  const uint8_t* curve = level == 1 ? RampCurveLevel1 : level == 2 ? RampCurveLevel2 : RampCurveLevel3;

  const int32_t near = alongColumns ? left : top;
  const int32_t far = alongColumns ? right : bottom;
  // An empty axis has no profile, yet the call still succeeds and stores the level.
  if (prior->profile) {
    if (orientation == 3 || orientation == 4) {
      WriteBodyBefore(prior->profile, length, near, far, curve);
    } else {
      WriteBodyAfter(prior->profile, length, near, far, curve);
    }
  }
  prior->level = level;
  return kRefocusOk;
}

int RampPriorApply(RampPrior** handle, const ImageDescriptor* src, ImageDescriptor* dst, int32_t /*reserved*/,
                   int32_t* minOut) {
  if (!handle || !*handle || !src || !dst || src->format != dst->format) return kRefocusBadArgument;
  RampPrior* prior = *handle;
  if (dst != src) {
    const int rc = ResizeImage(prior->memMgr, prior->pool, src, dst);
    if (rc != kRefocusOk) return rc;
  }
  const bool alongColumns = OrientationAlongColumns(prior->orientation);
  const int32_t lines = alongColumns ? dst->width : dst->height;
  const int32_t length = prior->profileLength;
  // Without a profile the target is only resized, not capped.
  if (!prior->profile || length < 1 || lines < 1) return kRefocusOk;
  auto* limit = static_cast<uint8_t*>(NuMemAlloc(prior->memMgr, static_cast<size_t>(lines)));
  // When this allocation fails the target has already been resized, but no line has been capped.
  if (!limit) return kRefocusNoMemory;
  const float step = static_cast<float>(length) / static_cast<float>(lines);
  for (int32_t i = 0; i < lines; ++i) {
    const float pos = step * static_cast<float>(i);
    // pos < length; the clamp guards against rounding up to the end.
    const int32_t k = std::min(static_cast<int32_t>(pos), length - 1);
    const int32_t k2 = k + 1 < length ? k + 1 : k;
    // The profile is high towards the body side, so the interpolated value is inverted before the
    // lookup: 255 reads table entry 0, and 0 reads entry 255.
    const float v = static_cast<float>(prior->profile[k]) +
                    (pos - static_cast<float>(k)) * static_cast<float>(prior->profile[k2] - prior->profile[k]);
    // v lies in [0, 255]; truncated.
    limit[i] = MaskConcaveLut[std::clamp(static_cast<int32_t>(255.0f - v), 0, 255)];
    // The minimum is only ever lowered, so the caller must set a starting value, and it can
    // collect one minimum over several calls.
    if (minOut) *minOut = std::min<int32_t>(*minOut, limit[i]);
  }
  LimitPlaneLines(dst, alongColumns, limit);
  NuMemFree(prior->memMgr, limit);
  return kRefocusOk;
}
