/*
 * Uses a level map to decide, pixel by pixel, where the destination gets the source back. At or
 * below the threshold both operations copy the source; above it LevelBlend can mix the two by
 * level, while RestoreSharpPixels keeps the destination. LevelBlend handles plane 0 only, the
 * restore also chroma. With a pool the rows are cut into bands that start on even rows, and each
 * task calls the same row function that otherwise runs once over the full height.
 */
#include "refocus/filter/level_blend.h"

#include <algorithm>
#include <cstddef>

#include "refocus/image/band_workspace.h"

namespace {

// Bounds the stack arrays of records and ids; a band count above it must be clamped before either
// is filled.
constexpr int32_t kMaxLevelBlendBands = 16;
constexpr int32_t kRestoreBands = 4;

uint8_t* Row(const ImageDescriptor* image, int plane, int32_t y) {
  return image->plane[plane] + static_cast<ptrdiff_t>(y) * image->pitch[plane];
}

// Width alone decides: any map of another width is read at half the row and column, so it must
// really have half-size dimensions.
bool IsHalfSizeMap(const ImageDescriptor* src, const ImageDescriptor* levelMap) {
  return levelMap->width != src->width;
}

// Rows of all but the last band, rounded down to even so that every band
// starts on a row pair of a half-size map.
int32_t EvenRowsPerBand(int32_t height, int32_t bands) { return (height / bands) & ~1; }

// The level is the weight of the old *d out of 256: with *d = 200, s = 100 and m = 192 the result
// is (200 * 192 + 100 * 64) >> 8 = 175. The weights sum to 256, so the result fits a byte. Mode 0
// leaves *d alone above the threshold.
void LevelBlendPixel(uint8_t s, uint8_t* d, uint32_t m, uint32_t t, int32_t mode) {
  if (m <= t) {
    *d = s;
  } else if (mode) {
    *d = static_cast<uint8_t>((*d * m + s * (256 - m)) >> 8);
  }
}

// Chroma position (j, i) restored from src: the U, V pair of plane 1 for
// NV12 and NV21, the U and V samples of planes 1 and 2 for I420.
void RestoreChroma(const ImageDescriptor* src, ImageDescriptor* dst, int32_t j, int32_t i) {
  if (src->format == kPixelFormatI420) {
    Row(dst, 1, j)[i] = Row(src, 1, j)[i];
    Row(dst, 2, j)[i] = Row(src, 2, j)[i];
  } else {
    Row(dst, 1, j)[2 * i] = Row(src, 1, j)[2 * i];
    Row(dst, 1, j)[2 * i + 1] = Row(src, 1, j)[2 * i + 1];
  }
}

bool HasRestoredChroma(uint32_t format) {
  return format == kPixelFormatNv12 || format == kPixelFormatNv21 || format == kPixelFormatI420;
}

template <typename Band>
void RunOnStack(TaskPool* pool, TaskFn task, Band* records, int32_t count) {
  // Ids and records live on the stack, so the tasks must have finished before these frames are
  // left.
  int32_t ids[kMaxLevelBlendBands];
  RunBandTasks(pool, task, records, count, ids);
}

}  // namespace

// dst is input as well as output, so it must hold its picture beforehand, and a second call with a
// non-zero mode would mix it again.
void LevelBlendRows(const ImageDescriptor* src, const ImageDescriptor* levelMap, ImageDescriptor* dst,
                    int32_t threshold, int32_t rowStart, int32_t rowEnd, int32_t mode) {
  // The floor of 1 means levels 0 and 1 always take the source, and it keeps a negative threshold
  // from turning huge in the unsigned cast.
  const uint32_t t = static_cast<uint32_t>(std::max(threshold, 1));
  const int32_t width = src->width;
  if (!IsHalfSizeMap(src, levelMap)) {
    for (int32_t y = rowStart; y < rowEnd; ++y) {
      const uint8_t* s = Row(src, 0, y);
      const uint8_t* m = Row(levelMap, 0, y);
      uint8_t* d = Row(dst, 0, y);
      for (int32_t x = 0; x < width; ++x) LevelBlendPixel(s[x], &d[x], m[x], t, mode);
    }
    return;
  }
  // A block at the right or bottom edge of an odd-sized image keeps to the
  // pixels the image has.
  for (int32_t y = rowStart; y < rowEnd; y += 2) {
    // Two image rows share one map row, so rowStart must be even; from an odd start the pairs
    // would straddle two map rows.
    const uint8_t* m = Row(levelMap, 0, y / 2);
    for (int32_t r = y; r < std::min(y + 2, rowEnd); ++r) {
      const uint8_t* s = Row(src, 0, r);
      uint8_t* d = Row(dst, 0, r);
      // At an odd width of 5, column 4 reads m[2], so the map needs (width + 1) / 2 columns.
      for (int32_t x = 0; x < width; ++x) LevelBlendPixel(s[x], &d[x], m[x / 2], t, mode);
    }
  }
}

void RestoreSharpRows(const ImageDescriptor* src, const ImageDescriptor* levelMap, ImageDescriptor* dst,
                      int32_t threshold, int32_t rowStart, int32_t rowEnd) {
  const int32_t t = std::max(threshold, 1);
  const int32_t width = src->width;
  const bool halfMap = IsHalfSizeMap(src, levelMap);
  if (!halfMap) {
    for (int32_t y = rowStart; y < rowEnd; ++y) {
      const uint8_t* s = Row(src, 0, y);
      const uint8_t* m = Row(levelMap, 0, y);
      uint8_t* d = Row(dst, 0, y);
      for (int32_t x = 0; x < width; ++x) {
        if (m[x] <= t) d[x] = s[x];
      }
    }
  } else if (width >= 2) {
    // Only whole column pairs are handled here: at width 5 columns 0 to 3 are tested and column 4
    // keeps what dst has.
    const int32_t blocks = width / 2;
    for (int32_t y = rowStart; y < rowEnd; y += 2) {
      const uint8_t* m = Row(levelMap, 0, y / 2);
      for (int32_t r = y; r < std::min(y + 2, rowEnd); ++r) {
        const uint8_t* s = Row(src, 0, r);
        uint8_t* d = Row(dst, 0, r);
        for (int32_t k = 0; k < blocks; ++k) {
          if (m[k] <= t) {
            d[2 * k] = s[2 * k];
            d[2 * k + 1] = s[2 * k + 1];
          }
        }
      }
    }
  }
  // Formats without restored chroma end here, as do images too narrow for one chroma position.
  if (!HasRestoredChroma(src->format) || width < 2) return;
  const int32_t positions = width / 2;
  // Even band starts give each chroma row to a single band. With an odd height the last luma row
  // adds no chroma row: rows 0 to 4 cover chroma rows 0 and 1.
  for (int32_t j = rowStart / 2; j < rowEnd / 2; ++j) {
    // A full-size map is sampled at the top-left pixel of each 2 x 2 block, so chroma (j, i)
    // follows level (2j, 2i).
    const uint8_t* m = halfMap ? Row(levelMap, 0, j) : Row(levelMap, 0, 2 * j);
    const int32_t step = halfMap ? 1 : 2;
    for (int32_t i = 0; i < positions; ++i) {
      if (m[step * i] <= t) RestoreChroma(src, dst, j, i);
    }
  }
}

// The cast is unchecked, so this task must be queued with LevelBlendBand records only.
void LevelBlendTask(void* band) {
  const LevelBlendBand* b = static_cast<const LevelBlendBand*>(band);
  LevelBlendRows(b->src, b->levelMap, b->dst, b->threshold, b->rowStart, b->rowEnd, b->mode);
}

void RestoreSharpTask(void* band) {
  const RestoreSharpBand* b = static_cast<const RestoreSharpBand*>(band);
  RestoreSharpRows(b->src, b->levelMap, b->dst, b->threshold, b->rowStart, b->rowEnd);
}

void LevelBlend(TaskPool* pool, int32_t bands, const ImageDescriptor* src, const ImageDescriptor* levelMap,
                int32_t threshold, int32_t mode, ImageDescriptor* dst) {
  const int32_t height = src->height;
  if (!pool) {
    LevelBlendRows(src, levelMap, dst, threshold, 0, height, mode);
    return;
  }
  // Keeps the division in EvenRowsPerBand from meeting zero.
  if (bands < 1) bands = 1;
  // The rows per band follow the requested count even where fewer bands run.
  const int32_t perBand = EvenRowsPerBand(height, bands);
  // With 20 bands over 1000 rows perBand is 50 but only 16 records run, so the last one has to
  // reach up to height.
  const int32_t count = std::min(bands, kMaxLevelBlendBands);
  LevelBlendBand records[kMaxLevelBlendBands];
  for (int32_t k = 0; k < count; ++k) {
    records[k] = LevelBlendBand{
        k, src, levelMap, dst, threshold, BandRowStart(k, perBand), BandRowEnd(k, count, perBand, height), mode};
  }
  RunOnStack(pool, LevelBlendTask, records, count);
}

void RestoreSharpPixels(TaskPool* pool, const ImageDescriptor* src, const ImageDescriptor* levelMap, int32_t threshold,
                        ImageDescriptor* dst) {
  const int32_t height = src->height;
  if (!pool) {
    RestoreSharpRows(src, levelMap, dst, threshold, 0, height);
    return;
  }
  // Below eight rows this is 0, for example 7 / 4 = 1 rounded down to even, and the last band is
  // left with the rows.
  const int32_t perBand = EvenRowsPerBand(height, kRestoreBands);
  RestoreSharpBand records[kRestoreBands];
  for (int32_t k = 0; k < kRestoreBands; ++k) {
    records[k] = RestoreSharpBand{
        k, src, levelMap, dst, threshold, BandRowStart(k, perBand), BandRowEnd(k, kRestoreBands, perBand, height)};
  }
  RunOnStack(pool, RestoreSharpTask, records, kRestoreBands);
}
