/*
 * Blends each new mask into the last output with a weight per pixel, taken from the change between
 * two box-filtered gray frames and from the mask's rise. Both run functions go through
 * RunWithGrayPlane, which filters the gray frame, copies or blends, stores the output and swaps
 * the gray planes for the next run. The planes start zeroed, so the first run with the change
 * check finds an empty previous mask and passes the new one through. Runs must come in frame
 * order, as each one compares with the one before.
 */
#include "refocus/filter/temporal_mask_filter.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "refocus/filter/box_filter.h"
#include "refocus/image/refocus_result.h"

namespace {

// At strength 1 the weight is 1280 / 256 = 5 per level of change, so a change of 51 already
// reaches 255; at strength 0 only kMinWeight applies.
constexpr double kStrengthScale = 1280.0;
// Blend weights in 1/256: never below 16 (the creep of a still picture),
// never above 255.
constexpr int32_t kMinWeight = 16;
constexpr int32_t kMaxWeight = 255;
constexpr int32_t kChangedPixelStep = 10;
constexpr double kChangedFraction = 0.03;

const uint8_t* RowAt(const uint8_t* plane, int32_t pitch, int32_t y) {
  return plane + static_cast<ptrdiff_t>(y) * pitch;
}

uint8_t* RowAt(uint8_t* plane, int32_t pitch, int32_t y) { return plane + static_cast<ptrdiff_t>(y) * pitch; }

void CopyRows(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width, int32_t height) {
  // With the same plane and pitch the bytes are already in place, and no row is copied onto
  // itself.
  if (src == dst && srcPitch == dstPitch) return;
  for (int32_t y = 0; y < height; ++y) NuMemCpy(RowAt(dst, dstPitch, y), RowAt(src, srcPitch, y), width);
}

// One output row: the blend weight grows with the gray frame's change and
// with the subject's growth.
void BlendRow(const uint8_t* src, const uint8_t* prevMask, const uint8_t* curGray, const uint8_t* prevGray,
              int32_t width, int32_t strengthQ, uint8_t* dst) {
  for (int32_t x = 0; x < width; ++x) {
    const int32_t s = src[x];
    const int32_t m = prevMask[x];
    const int32_t motion = curGray[x] > prevGray[x] ? curGray[x] - prevGray[x] : prevGray[x] - curGray[x];
    // A shrinking mask adds nothing here. In a still picture 200 falling to 0 gets weight 16 and
    // gives (16 x -200 + 51200) >> 8 = 187.
    const int32_t growth = s > m ? s - m : 0;
    const int32_t t = (motion + growth) * strengthQ;
    int32_t a = (t + 128) >> 8;
    // The shift below rounds down, so a drop moves the output by at least 1, while a rise shows
    // only once a x (s - m) reaches 256.
    a = a < kMinWeight ? kMinWeight : (a > kMaxWeight ? kMaxWeight : a);
    // a <= 256, so the sum is never negative.
    dst[x] = static_cast<uint8_t>((a * (s - m) + 256 * m) >> 8);
  }
}

int RunWithGrayPlane(TemporalMaskFilter* filter, const uint8_t* grayPlane, int32_t grayPitch, bool checkChange,
                     int32_t force, const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch) {
  if (!filter || !grayPlane || !src || !dst) return kRefocusBadArgument;
  const int32_t width = filter->width;
  const int32_t height = filter->height;
  const int32_t pitch = filter->pitch;
  // Runs even when the mask will just be copied, because the next run compares against this gray
  // frame. On failure the planes are not swapped, so prevGray and prevMask still describe the last
  // completed run.
  const int boxed = BoxFilterCore(filter->mm, filter->pool, grayPlane, width, height, grayPitch, filter->curGray, pitch,
                                  filter->radius);
  if (boxed != kRefocusOk) return boxed;

  // The previous output lives at the filter's own pitch, whatever the
  // caller's output pitch is.
  const bool changed =
      checkChange && MaskChangeCheck(src, width, height, srcPitch, filter->prevMask, pitch, filter->radius) != 0;
  if (changed || force) {
    CopyRows(src, srcPitch, dst, dstPitch, width, height);
  } else {
    for (int32_t y = 0; y < height; ++y) {
      BlendRow(RowAt(src, srcPitch, y), RowAt(filter->prevMask, pitch, y), RowAt(filter->curGray, pitch, y),
               RowAt(filter->prevGray, pitch, y), width, filter->strengthQ, RowAt(dst, dstPitch, y));
    }
  }
  // Taken from the finished output, so a mask that was passed through also becomes the start of
  // later blends.
  CopyRows(dst, dstPitch, filter->prevMask, pitch, width, height);
  // Swapping the pointers makes this frame the previous one without a copy; the next run
  // overwrites the older plane.
  uint8_t* const current = filter->curGray;
  filter->curGray = filter->prevGray;
  filter->prevGray = current;
  return kRefocusOk;
}

}  // namespace

int TemporalMaskFilterCreate(MemMgr mm, TaskPool* pool, int32_t width, int32_t height,
                             const TemporalMaskFilterParams* params, TemporalMaskFilter** out) {
  // A set *out is refused so that an existing filter is not overwritten and lost.
  if (!out || !params || *out) return kRefocusBadArgument;
  const int32_t smallerSide = width < height ? width : height;
  // Also rejects zero and negative sizes: a radius of at least 1 needs a smaller side of at least
  // 2, so the unsigned conversions below see no negative value.
  if (params->radius < 1 || params->radius > smallerSide / 2) return kRefocusBadArgument;
  // NaN fails each comparison, so the negated range refuses it as well.
  if (!(params->strength >= 0.0f && params->strength <= 1.0f)) return kRefocusBadArgument;
  // Computed in 64 bits because width + 3 can pass the 32-bit limit; width 641 gives 644.
  const int64_t pitch = (static_cast<int64_t>(width) + 3) & ~int64_t{3};
  if (pitch > std::numeric_limits<int32_t>::max()) return kRefocusBadArgument;
  const uint64_t planeBytes = static_cast<uint64_t>(pitch) * static_cast<uint64_t>(height);
  // Keeps 3 x plane from wrapping where size_t has 32 bits.
  if (planeBytes > std::numeric_limits<size_t>::max() / 3) return kRefocusNoMemory;

  auto* filter = static_cast<TemporalMaskFilter*>(NuMemAlloc(mm, sizeof(TemporalMaskFilter)));
  if (!filter) return kRefocusNoMemory;
  NuMemSet(filter, 0, sizeof(TemporalMaskFilter));
  const size_t plane = static_cast<size_t>(planeBytes);
  filter->block = static_cast<uint8_t*>(NuMemAlloc(mm, 3 * plane));
  if (!filter->block) {
    NuMemFree(mm, filter);
    return kRefocusNoMemory;
  }
  NuMemSet(filter->block, 0, 3 * plane);
  filter->mm = mm;
  filter->pool = pool;
  filter->width = width;
  filter->height = height;
  filter->pitch = static_cast<int32_t>(pitch);
  filter->radius = params->radius;
  // Rounded half up; the strength is known to lie in 0..1.
  filter->strengthQ = static_cast<int32_t>(0.5 + static_cast<double>(params->strength) * kStrengthScale);
  filter->curGray = filter->block;
  filter->prevGray = filter->block + plane;
  filter->prevMask = filter->block + 2 * plane;
  filter->faceCount = params->faceCount;
  // Only the pointer is kept; the filter neither copies nor frees what it points to.
  filter->faceRects = params->faceRects;
  filter->reserved = -1.0f;
  *out = filter;
  return kRefocusOk;
}

void TemporalMaskFilterDestroy(TemporalMaskFilter** filter) {
  if (!filter || !*filter) return;
  // Read before the record is freed. The planes are freed through block, since the gray pointers
  // trade places with each completed run.
  const MemMgr mm = (*filter)->mm;
  NuMemFree(mm, (*filter)->block);
  NuMemFree(mm, *filter);
  *filter = nullptr;
}

int TemporalMaskFilterRun(TemporalMaskFilter* filter, const ImageDescriptor* gray, int32_t force, const uint8_t* src,
                          int32_t srcPitch, uint8_t* dst, int32_t dstPitch) {
  if (!filter || !gray) return kRefocusBadArgument;
  if (gray->width != filter->width || gray->height != filter->height) return kRefocusBadArgument;
  return RunWithGrayPlane(filter, gray->plane[0], gray->pitch[0], true, force, src, srcPitch, dst, dstPitch);
}

// Takes no gray size, so the plane must cover the filter's width x height. An unforced first run
// blends against the zeroed planes.
int TemporalMaskFilterRunPlain(TemporalMaskFilter* filter, const uint8_t* grayPlane, int32_t grayPitch, int32_t force,
                               const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch) {
  return RunWithGrayPlane(filter, grayPlane, grayPitch, false, force, src, srcPitch, dst, dstPitch);
}

int32_t MaskChangeCheck(const uint8_t* mask, int32_t width, int32_t height, int32_t maskPitch, const uint8_t* prevMask,
                        int32_t prevPitch, int32_t radius) {
  int64_t countA = 0, countB = 0, changedPixels = 0;
  int64_t sumXA = 0, sumYA = 0, sumXB = 0, sumYB = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* a = RowAt(mask, maskPitch, y);
    const uint8_t* b = RowAt(prevMask, prevPitch, y);
    for (int32_t x = 0; x < width; ++x) {
      // Counts pixels of any non-zero value, while the sums below weight each position by its
      // value.
      countA += a[x] != 0;
      countB += b[x] != 0;
      const int32_t step = a[x] - b[x];
      changedPixels += (step > kChangedPixelStep || step < -kChangedPixelStep);
      sumXA += static_cast<int64_t>(x) * a[x];
      sumYA += static_cast<int64_t>(y) * a[x];
      sumXB += static_cast<int64_t>(x) * b[x];
      sumYB += static_cast<int64_t>(y) * b[x];
    }
  }
  if (countA == 0 || countB == 0) return 1;
  // Value-weighted sums scaled by 1/256 per counted pixel, in single precision.
  const float nA = static_cast<float>(countA);
  // A solid 255 mask over columns 10 to 19 gives x = 14.5 x 255 / 256 = 14.44. Fainter masks give
  // smaller coordinates, so a change of value alone also moves the point.
  const float nB = static_cast<float>(countB);
  const float dx = static_cast<float>(sumXA) / 256.0f / nA - static_cast<float>(sumXB) / 256.0f / nB;
  const float dy = static_cast<float>(sumYA) / 256.0f / nA - static_cast<float>(sumYB) / 256.0f / nB;
  // Compared squared, which needs no root. With radius 8, a solid 255 mask shifted by 8 columns
  // gives about 63.5, within 64; a shift of 9 gives 80.4 and goes on to the pixel test.
  const float limit = static_cast<float>(static_cast<int64_t>(radius) * radius);
  if (dx * dx + dy * dy <= limit) return 0;
  const double changed = static_cast<double>(changedPixels);
  // The smaller subject sets the bar: with counts of 1000 and 4000, 40 changed pixels are enough,
  // since 3 % of 1000 is 30.
  return (changed >= kChangedFraction * static_cast<double>(countB) ||
          changed >= kChangedFraction * static_cast<double>(countA))
             ? 1
             : 0;
}
