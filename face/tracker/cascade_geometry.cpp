/*
 * Does the cascade's box and pyramid arithmetic without running a network or keeping state between
 * calls. PyramidOfRegion lays out the levels before a search; the regression and squaring then
 * correct each box a network accepts, and the smallest face found raises the size at which the
 * search stops. Orientation codes 1 to 4 tie the parts together: the same code that placed a patch
 * decides how its offsets are turned back into the picture.
 */
#include "face/tracker/cascade_geometry.h"

#include <algorithm>

#include "face/boxes/float_conversion.h"

void ApplyBoxRegression(TrackedFace* out, int32_t code, int32_t, int32_t, const TrackedFace* box, const float reg[4]) {
  const float x = box->x, y = box->y, w = box->w, h = box->h;
  TrackedFace r = *box;
  switch (code) {
    // Codes 2 and 3 cross the axes: reg[1] and reg[3] move the picture's left and right, reg[0]
    // and reg[2] its top and bottom. With code 2, a box of 100 x 100 at x 50 and only reg[1] = 0.1
    // gets x 60 and width 90.
    case 2:
      r.x = x + h * reg[1];
      r.y = y + w * reg[0];
      r.w = w + h * (reg[3] - reg[1]);
      r.h = h + w * (reg[2] - reg[0]);
      break;
    // Here x is mirrored as well, so reg[3] moves the left side outwards: with x 50, sides of 100
    // and only reg[3] = 0.1, x becomes 40 and the width 110, and the right side stays at 150.
    case 3:
      r.x = x - h * reg[3];
      r.y = y + w * reg[0];
      r.w = w + h * (reg[3] - reg[1]);
      r.h = h + w * (reg[2] - reg[0]);
      break;
    // Only y is mirrored: reg[3] moves the top and reg[1] the bottom.
    case 4:
      r.x = x + w * reg[0];
      r.y = y - h * reg[3];
      r.w = w * (1.0f + reg[2] - reg[0]);
      r.h = h * (1.0f + reg[3] - reg[1]);
      break;
    default:
      r.x = x + w * reg[0];
      r.y = y + h * reg[1];
      r.w = w * (1.0f + reg[2] - reg[0]);
      r.h = h * (1.0f + reg[3] - reg[1]);
      break;
  }
  r.orient = code;
  *out = r;
}

// The shorter side grows: 40 x 60 at x 10 becomes 60 x 60 at x 0.
void SquareAboutCentre(TrackedFace* box) {
  const float side = std::max(box->w, box->h);
  box->x = box->x + (box->w - side) / 2.0f;
  box->y = box->y + (box->h - side) / 2.0f;
  box->w = side;
  box->h = side;
}

// A 600 x 300 region with 25 units has regionScale 2 and minFaceSize 24. Its levels start at 24 x
// 12, then 33 x 16 and 46 x 22, and end at 249 x 118, since the next height, 166, exceeds the
// limit of 150.
CascadePyramid PyramidOfRegion(int32_t rw, int32_t rh, int32_t levelUnits) {
  CascadePyramid p{};
  const float longer = static_cast<float>(std::max(rw, rh));
  const float units = static_cast<float>(levelUnits);
  p.regionScale = std::max(longer / (12.0f * units), 1.0f);
  p.minFaceSize = p.regionScale == 1.0f ? 12.0f : longer / units;
  // Such a region gets no levels, which also keeps the divisions by its sides below from a zero.
  if (rw < 1 || rh < 1 || levelUnits < 1) return p;
  const int32_t limitH = TruncateToInt32(static_cast<float>(rh) / p.regionScale);
  const int32_t limitW = TruncateToInt32(static_cast<float>(rw) / p.regionScale);
  int32_t h = 12;
  int32_t w = 12;
  if (rw > rh) {
    w = TruncateToInt32(12.0f * static_cast<float>(rw) / static_cast<float>(rh));
  } else {
    h = TruncateToInt32(12.0f * static_cast<float>(rh) / static_cast<float>(rw));
  }
  while (h <= limitH && w <= limitW && p.levelCount < kMaxPyramidLevels) {
    p.height[p.levelCount] = h;
    p.width[p.levelCount] = w;
    p.levelScale[p.levelCount] = static_cast<float>(w) / static_cast<float>(rw);
    ++p.levelCount;
    // Each size is derived from the previous truncated one, so width and height drift slightly
    // from the region's proportions.
    h = TruncateToInt32(static_cast<float>(h) / kPyramidStep);
    w = TruncateToInt32(static_cast<float>(w) / kPyramidStep);
  }
  return p;
}

// The last level is the finest. With a single level, phase 7 searches nothing.
bool PhaseSearchesLevel(int32_t phase, int32_t level, int32_t levelCount) {
  const bool last = level == levelCount - 1;
  return phase == 7 ? !last : last;
}

void AddSizeVariants(MemMgr mgr, CandidateList* boxes, int32_t first, int32_t W, int32_t H) {
  // Taken before anything is appended, so that variants do not get variants of their own.
  const int32_t end = CandidateListCount(boxes);
  for (int32_t i = first; i < end; ++i) {
    const TrackedFace b = *TrackedAt(boxes, i);
    // One side is enough: in a frame 640 wide a box of width 460 qualifies, as 460 / 0.709 is
    // about 649.
    if (!(b.w / kPyramidStep >= static_cast<float>(W) || b.h / kPyramidStep >= static_cast<float>(H))) continue;
    const float cx = b.x + b.w / 2.0f;
    const float cy = b.y + b.h / 2.0f;
    const float sides[2][2] = {{b.w / kPyramidStep, b.h / kPyramidStep}, {kPyramidStep * b.w, kPyramidStep * b.h}};
    for (const auto& side : sides) {
      TrackedFace v = b;
      v.w = side[0];
      v.h = side[1];
      v.x = cx - v.w / 2.0f;
      v.y = cy - v.h / 2.0f;
      CandidateListAppend(boxes, &v, mgr);
    }
  }
}

int32_t OrientationTryOrder(int32_t i, uint32_t detectOrient) {
  if (i < 0 || i > 3) return -1;
  static const int32_t kUprightLast[4] = {3, 1, 4, 2};
  if (detectOrient == 4) return kUprightLast[i];
  if (detectOrient == 5 || detectOrient == 6) return i + 1;
  return -1;
}

int32_t OrientNetClass(const float* scores) {
  // Classes follow the quarter turns but the codes do not: the half turn, class 2, is code 4, and
  // class 3 is code 3.
  static const int32_t kCodeOfClass[4] = {1, 2, 4, 3};
  int32_t best = 0;
  for (int32_t k = 1; k < 4; ++k) {
    if (scores[k] > scores[best]) best = k;
  }
  if (!(scores[best] > 0.0f)) return -1;
  return kCodeOfClass[best];
}

void RaiseMinFaceSize(const CandidateList* boxes, float* minFaceSize) {
  const int32_t n = CandidateListCount(boxes);
  if (n == 0) return;
  float smallest = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const TrackedFace* b = TrackedAt(boxes, i);
    const float side = std::max(b->w, b->h);
    if (i == 0 || side < smallest) smallest = side;
  }
  // The minimum only ever rises: from 12, a smallest face of 120 lifts it to 30, while one of 40
  // leaves it.
  if (smallest / 4.0f > *minFaceSize) *minFaceSize = smallest / 4.0f;
}
