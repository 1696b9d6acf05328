/*
 * Samples a fixed 512-entry ramp once per line of the target, turns each sample into a cap and
 * hands the caps to LimitPlaneLines. The orientation chooses both the ramp's direction and whether
 * lines are rows or columns.
 */
#include "refocus/prior/orientation_profile.h"

#include <algorithm>

#include "refocus/image/refocus_result.h"
#include "refocus/prior/line_limit.h"
#include "refocus/prior/orientation_code.h"
#include "refocus/prior/prior_tables.h"
#include "refocus/resample/image_resize.h"

namespace {

constexpr int32_t kRampLength = 512;

// 0 below level 2, rising to 32 as the level reaches half the range.
int32_t LevelOffset(int32_t level, int32_t levelRange) {
  // A range of 0 gives half 0 and so no offset. Level 50 of 200 gives half 100 and (1600 - 32) /
  // 99 = 15; level 100 and above give 32.
  const int32_t half = levelRange / 2;
  const int32_t m = std::min(half, level);
  if (m < 2) return 0;  // also keeps half - 1 above 0
  return static_cast<int32_t>((32 * static_cast<int64_t>(m) - 32) / (half - 1));
}

}  // namespace

int ApplyOrientationProfile(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, ImageDescriptor* dst,
                            int32_t orientCode, int32_t /*reserved*/, int32_t level, int32_t levelRange) {
  if (!src || !dst || src->format != dst->format) return kRefocusBadArgument;
  if (dst != src) {
    const int rc = ResizeImage(mm, pool, src, dst);
    if (rc != kRefocusOk) return rc;
  }
  const int32_t orientation = MapOrientationCode(static_cast<uint32_t>(orientCode));
  const bool alongColumns = OrientationAlongColumns(orientation);
  const int32_t lines = alongColumns ? dst->width : dst->height;
  // An empty axis ends here, before the division by the line count.
  if (lines < 1) return kRefocusOk;
  // Codes 0 to 2 have the body at the end of the axis, 3 and 4 at its start.
  const int32_t* ramp = orientation < 3 ? RisingRamp512 : FallingRamp512;
  const int32_t offset = LevelOffset(level, levelRange);
  auto* limit = static_cast<uint8_t*>(NuMemAlloc(mm, static_cast<size_t>(lines)));
  if (!limit) return kRefocusNoMemory;
  const float step = static_cast<float>(kRampLength) / static_cast<float>(lines);
  for (int32_t i = 0; i < lines; ++i) {
    const float pos = step * static_cast<float>(i);
    const int32_t k = std::min(static_cast<int32_t>(pos), kRampLength - 1);
    // The last entry is its own neighbour, which keeps the read inside the table.
    const int32_t k2 = k < kRampLength - 1 ? k + 1 : k;
    const float v =
        static_cast<float>(ramp[k]) + (pos - static_cast<float>(k)) * static_cast<float>(ramp[k2] - ramp[k]);
    // v lies in [0, 255]; truncated.
    const int32_t index = offset + std::clamp(static_cast<int32_t>(255.0f - v), 0, 255);
    // The offset can push the index up to 287, so it is held at the table's last entry.
    limit[i] = OrientationCapLut[std::min(index, 255)];
  }
  LimitPlaneLines(dst, alongColumns, limit);
  NuMemFree(mm, limit);
  return kRefocusOk;
}
