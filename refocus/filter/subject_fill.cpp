/*
 * Copies an image, then tints each inner 2x2 block that the mask marks as subject with colour from
 * its most background-like neighbour. A block's own colour is read from src but the neighbour's
 * from dst, so the result depends on the raster order: a block to the left or above may already be
 * filled, one to the right or below still holds the copy. Luma and chroma take the same neighbour.
 */
#include "refocus/filter/subject_fill.h"

#include <cstddef>

#include "refocus/image/image_copy.h"
#include "refocus/image/refocus_result.h"

namespace {

constexpr uint8_t kSharpThreshold = 220;  // blocks above it are left alone
constexpr int32_t kMinSide = 6;           // room for one inner block

uint8_t Blend(uint32_t self, uint32_t neighbour, uint32_t m) {
  // Adding 255 makes both ends exact: m = 255 gives self, m = 0 gives neighbour. With self 100,
  // neighbour 200 and m 128 the sum is 38455, which gives 150.
  return static_cast<uint8_t>((self * m + neighbour * (255 - m) + 255) >> 8);
}

struct Plane {
  uint8_t* data;
  int32_t pitch;
  uint8_t* at(int32_t x, int32_t y) const { return data + static_cast<ptrdiff_t>(y) * pitch + x; }
};

}  // namespace

int FillSubjectFromNeighbours(MemMgr, TaskPool*, const ImageDescriptor* src, const ImageDescriptor* mask,
                              ImageDescriptor* dst) {
  if (!src || !dst || !dst->plane[0] || dst->height != src->height) return kRefocusBadArgument;
  const int copied = CopyImage(src, dst);
  if (copied != kRefocusOk) return copied;
  const uint32_t format = src->format;
  const bool interleaved = format == kPixelFormatNv12 || format == kPixelFormatNv21;
  if (!interleaved && format != kPixelFormatI420) return kRefocusUnsupported;
  const int32_t width = src->width;
  const int32_t height = src->height;
  if (height < kMinSide || width < kMinSide) return kRefocusOk;
  // Checked only here, so an image too small for an inner block succeeds as a plain copy even
  // without a mask.
  if (!mask || !mask->plane[0] || mask->width < width || mask->height < height) return kRefocusBadArgument;

  const Plane m{mask->plane[0], mask->pitch[0]};
  const Plane srcY{src->plane[0], src->pitch[0]};
  const Plane dstY{dst->plane[0], dst->pitch[0]};
  // Ending at height / 2 - 2 leaves a block below to read from; height 6 gives just j = 1.
  for (int32_t j = 1; j <= height / 2 - 2; ++j) {
    for (int32_t i = 1; i <= width / 2 - 2; ++i) {
      const uint8_t centre = *m.at(2 * i, 2 * j);
      if (centre > kSharpThreshold) continue;
      // The first largest of left, right, up, down names the neighbour.
      const int32_t offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
      int best = 0;
      // The strict comparison keeps the earlier candidate on a tie. Where the neighbours' masks
      // are all 0, left wins, so colour filled into block 1 goes on to block 2.
      for (int c = 1; c < 4; ++c) {
        if (*m.at(2 * (i + offsets[c][0]), 2 * (j + offsets[c][1])) >
            *m.at(2 * (i + offsets[best][0]), 2 * (j + offsets[best][1])))
          best = c;
      }
      const int32_t di = offsets[best][0];
      const int32_t dj = offsets[best][1];
      for (int32_t dy = 0; dy < 2; ++dy) {
        for (int32_t dx = 0; dx < 2; ++dx) {
          const int32_t x = 2 * i + dx;
          const int32_t y = 2 * j + dy;
          *dstY.at(x, y) = Blend(*srcY.at(x, y), *dstY.at(x + 2 * di, y + 2 * dj), *m.at(x, y));
        }
      }
      if (interleaved) {
        const Plane s{src->plane[1], src->pitch[1]};
        const Plane d{dst->plane[1], dst->pitch[1]};
        for (int32_t c = 0; c < 2; ++c)
          *d.at(2 * i + c, j) = Blend(*s.at(2 * i + c, j), *d.at(2 * (i + di) + c, j + dj), *m.at(2 * i + c, 2 * j));
      } else {
        for (int p = 1; p <= 2; ++p) {
          const Plane s{src->plane[p], src->pitch[p]};
          const Plane d{dst->plane[p], dst->pitch[p]};
          *d.at(i, j) = Blend(*s.at(i, j), *d.at(i + di, j + dj), centre);
        }
      }
    }
  }
  return kRefocusOk;
}
