/*
 * Finishes rendered pictures on the CPU, one band of rows at a time. One routine integrates the
 * difference accumulators along each row and divides by the integrated weight; the other blends
 * the sharp picture into the rendered one. Both check their images before writing and clamp the
 * band to the picture. Luma is handled on each row, chroma only on even rows that have a chroma
 * row.
 */
#include "style/compose_rows.h"

#include <algorithm>

#include "style/blend_rows.h"
#include "style/image_views.h"
#include "style/row_bands.h"
#include "style/style_result.h"

namespace {

template <typename T>
const T* TypedRow(const ImageDescriptor* image, int32_t y) {
  return static_cast<const T*>(static_cast<const void*>(ImageRow(image, 0, y)));
}

// The weight must not be zero; the caller tests that first. 700 / 2 = 350 becomes 255, and -5 / 2
// = -2 becomes 0.
uint8_t Quotient(int64_t sum, int64_t weight) {
  return static_cast<uint8_t>(std::clamp<int64_t>(sum / weight, 0, 255));
}

// A band wholly outside the picture gives begin >= end, so the row loops do nothing.
RowRange ClampedRows(const ImageDescriptor* image, int32_t rowBegin, int32_t rowEnd) {
  return RowRange{std::max(rowBegin, 0), std::min(rowEnd, image->height)};
}

}  // namespace

int32_t ComposeAccumulatedRows(const ImageDescriptor* src, const ImageDescriptor* accum, const ImageDescriptor* weight,
                               const ImageDescriptor* gate, ImageDescriptor* dst, int32_t rowBegin, int32_t rowEnd) {
  // src stands first so that it is known to be non-null before the other images are compared with
  // it.
  for (const ImageDescriptor* image : {src, accum, weight, gate, static_cast<const ImageDescriptor*>(dst)}) {
    if (!image || !image->plane[0] || !SameImageSize(image, src)) return kStyleBadArgument;
  }
  if (!src->plane[1] || !dst->plane[1]) return kStyleBadArgument;
  const int32_t width = src->width;
  const int32_t chromaRows = src->height / 2;
  const RowRange rows = ClampedRows(src, rowBegin, rowEnd);
  for (int32_t y = rows.begin; y < rows.end; ++y) {
    const int32_t* w = TypedRow<int32_t>(weight, y);
    const int32_t* a = TypedRow<int32_t>(accum, y);
    const uint8_t* g = TypedRow<uint8_t>(gate, y);
    const uint8_t* srcLuma = ImageRow(src, 0, y);
    uint8_t* dstLuma = ImageRow(dst, 0, y);
    // An odd last row has no chroma: with height 5 there are 2 chroma rows, and y = 4 would ask
    // for a third.
    const bool chroma = y % 2 == 0 && y / 2 < chromaRows;
    const uint8_t* srcPairs = chroma ? ImageRow(src, 1, y / 2) : nullptr;
    uint8_t* dstPairs = chroma ? ImageRow(dst, 1, y / 2) : nullptr;
    // The sums restart on each row, so bands need nothing from one another.
    int64_t sw = 0, sy = 0, s1 = 0, s2 = 0;
    for (int32_t x = 0; x < width; ++x) {
      // The sums advance before the gate is tested, because differences at skipped pixels still
      // count for later ones. Weights 2, 0, -2 with luma 200, 0, -200 give 100, 100, and then the
      // source pixel as SW returns to 0.
      sw += w[x];
      sy += a[3 * x];
      s1 += a[3 * x + 1];
      s2 += a[3 * x + 2];
      // With an odd width the last column has no second chroma byte: at width 5, x = 4 is left
      // out.
      const bool pair = chroma && x % 2 == 0 && x + 1 < width;
      if (g[x] == 0 || sw == 0) {
        dstLuma[x] = srcLuma[x];
        if (pair) {
          dstPairs[x] = srcPairs[x];
          dstPairs[x + 1] = srcPairs[x + 1];
        }
        continue;
      }
      dstLuma[x] = Quotient(sy, sw);
      if (pair) {
        dstPairs[x] = Quotient(s1, sw);
        dstPairs[x + 1] = Quotient(s2, sw);
      }
    }
  }
  return kStyleOk;
}

int32_t BlendByMaskRows(const ImageDescriptor* sharp, ImageDescriptor* dst, const ImageDescriptor* mask,
                        int32_t rowBegin, int32_t rowEnd) {
  if (!sharp || !dst || !mask || !sharp->plane[0] || !dst->plane[0] || !mask->plane[0]) return kStyleBadArgument;
  if (!sharp->plane[1] || !dst->plane[1]) return kStyleBadArgument;
  if (!SameImageSize(sharp, dst) || !SameImageSize(sharp, mask)) return kStyleBadArgument;
  const int32_t width = sharp->width;
  const int32_t chromaRows = sharp->height / 2;
  const RowRange rows = ClampedRows(sharp, rowBegin, rowEnd);
  for (int32_t y = rows.begin; y < rows.end; ++y) {
    const uint8_t* m = ImageRow(mask, 0, y);
    BlendMaskLumaRow_Any_NEON(ImageRow(sharp, 0, y), ImageRow(dst, 0, y), m, width);
    if (y % 2 == 0 && y / 2 < chromaRows) {
      // The count is in chroma pairs, not bytes, while the mask row is passed at full luma
      // resolution.
      BlendMaskChromaRow_Any_NEON(ImageRow(sharp, 1, y / 2), ImageRow(dst, 1, y / 2), m, width / 2);
    }
  }
  return kStyleOk;
}
