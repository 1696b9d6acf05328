/*
 * Both entry points make three passes: they unpack the 16-bit values into a temporary taken from
 * `mm`, find the range of the real values, then write one gray byte per value. The range has to be
 * known before the first byte can be mapped, and since reading ends before writing begins, the
 * output may lie over the input. The two differ in addressing: one takes a packed run, the other
 * steps rows by pitch.
 */
#include "refocus/depth16_to_gray8.h"

#include <algorithm>
#include <cstddef>

#include "refocus/image/refocus_result.h"

namespace {

constexpr uint16_t kNoValue = 65535;

uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The temporary of packed values that lets the output overwrite the input.
class DepthValues {
 public:
  DepthValues(MemMgr mm, size_t count)
      : mm_(mm), values_(static_cast<uint16_t*>(NuMemAlloc(mm, std::max<size_t>(count, 1) * sizeof(uint16_t)))) {}
  ~DepthValues() { NuMemFree(mm_, values_); }
  DepthValues(const DepthValues&) = delete;
  DepthValues& operator=(const DepthValues&) = delete;

  uint16_t* get() const { return values_; }

 private:
  MemMgr mm_;
  uint16_t* values_;
};

// Starts inverted (65535 above 0), so the first counted value replaces both ends.
struct DepthRange {
  uint32_t minimum = kNoValue;
  uint32_t maximum = 0;
};

DepthRange RangeOf(const uint16_t* values, size_t count) {
  DepthRange range;
  for (size_t i = 0; i < count; ++i) {
    if (values[i] == kNoValue) continue;
    range.minimum = std::min<uint32_t>(range.minimum, values[i]);
    range.maximum = std::max<uint32_t>(range.maximum, values[i]);
  }
  return range;
}

uint8_t GrayOf(uint16_t v, const DepthRange& range) {
  if (v == kNoValue) return 255;
  // A flat map would divide by zero below.
  if (range.maximum == range.minimum) return 0;
  // From 1000 to 3000, the value 2000 gives 1000 * 255 / 2000 = 127, rounded down. The product
  // stays below 2^24, so 32 bits hold it.
  return static_cast<uint8_t>((v - range.minimum) * 255u / (range.maximum - range.minimum));
}

}  // namespace

int Depth16ToGray8(MemMgr mm, const uint8_t* src, uint8_t* dst, uint32_t count) {
  if (count == 0) return kRefocusOk;
  DepthValues values(mm, count);
  if (!values.get()) return kRefocusNoMemory;
  // The index is widened before doubling, which would wrap in 32 bits from 2^31 on.
  for (uint32_t i = 0; i < count; ++i) values.get()[i] = ReadLe16(src + 2 * static_cast<size_t>(i));
  const DepthRange range = RangeOf(values.get(), count);
  for (uint32_t i = 0; i < count; ++i) dst[i] = GrayOf(values.get()[i], range);
  return kRefocusOk;
}

int Depth16ImageToGray8(MemMgr mm, const ImageDescriptor* src, ImageDescriptor* dst) {
  if (!src || !dst || !src->plane[0] || !dst->plane[0]) return kRefocusBadArgument;
  if (src->format != kPixelFormatGray16 || dst->format != kPixelFormatGray) return kRefocusBadArgument;
  if (src->width != dst->width || src->height != dst->height || src->width < 1 || src->height < 1) {
    return kRefocusBadArgument;
  }
  const size_t width = static_cast<size_t>(src->width);
  const size_t count = width * static_cast<size_t>(src->height);
  DepthValues values(mm, count);
  if (!values.get()) return kRefocusNoMemory;
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* row = src->plane[0] + static_cast<ptrdiff_t>(y) * src->pitch[0];
    // The temporary is packed at `width`, so source and destination pitches may differ.
    for (size_t x = 0; x < width; ++x) values.get()[y * width + x] = ReadLe16(row + 2 * x);
  }
  const DepthRange range = RangeOf(values.get(), count);
  for (int32_t y = 0; y < dst->height; ++y) {
    uint8_t* row = dst->plane[0] + static_cast<ptrdiff_t>(y) * dst->pitch[0];
    for (size_t x = 0; x < width; ++x) row[x] = GrayOf(values.get()[y * width + x], range);
  }
  return kRefocusOk;
}
