/*
 * Combines two gray masks pixel by pixel, first raising a to c where c is higher, and reads each
 * pixel before storing its output, which is what lets dst share a's plane.
 */
#include "refine/mask/merge_masks.h"

#include <cstdint>

#include "refocus/image/refocus_result.h"

namespace {

bool SameSize(const ImageDescriptor& x, const ImageDescriptor& y) { return x.width == y.width && x.height == y.height; }

// For A = 100, b = 255 the screen is 255 and the upper limit brings it to 200; b = 0 gives 255 -
// (155 x 255 >> 8) = 101. A = 0 stays 0 whatever b holds, so b cannot create mask where A has
// none.
uint8_t MergedValue(int32_t A, int32_t b) {
  const int32_t t = 255 - (((255 - A) * (255 - b)) >> 8);
  if (t < 2 * A - 255) return static_cast<uint8_t>(2 * A - 255);
  if (t > 2 * A) return static_cast<uint8_t>(2 * A);
  return static_cast<uint8_t>(t);
}

}  // namespace

int MergeMasks(const ImageDescriptor* a, const ImageDescriptor* b, ImageDescriptor* dst, const ImageDescriptor* c) {
  if (!a || !b || !dst) return kRefocusBadArgument;
  if (!SameSize(*a, *b) || !SameSize(*a, *dst) || (c && !SameSize(*a, *c))) return kRefocusBadArgument;
  if (a->format != kPixelFormatGray || b->format != kPixelFormatGray) return kRefocusBadArgument;
  if (!a->plane[0] || !b->plane[0] || !dst->plane[0] || (c && !c->plane[0])) return kRefocusBadArgument;

  for (int32_t y = 0; y < a->height; ++y) {
    const uint8_t* rowA = a->plane[0] + static_cast<intptr_t>(y) * a->pitch[0];
    const uint8_t* rowB = b->plane[0] + static_cast<intptr_t>(y) * b->pitch[0];
    const uint8_t* rowC = c ? c->plane[0] + static_cast<intptr_t>(y) * c->pitch[0] : nullptr;
    uint8_t* out = dst->plane[0] + static_cast<intptr_t>(y) * dst->pitch[0];
    for (int32_t x = 0; x < a->width; ++x) {
      int32_t A = rowA[x];
      if (rowC && rowC[x] > A) A = rowC[x];
      out[x] = MergedValue(A, rowB[x]);
    }
  }
  return kRefocusOk;
}
