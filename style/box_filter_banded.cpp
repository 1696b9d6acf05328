#include "style/box_filter_banded.h"

#include <algorithm>
#include <cstddef>

#include "platform/nu_mem.h"
#include "style/box_rows.h"
#include "style/row_bands.h"
#include "style/style_result.h"

namespace {

constexpr int32_t kPooledBands = 16;
// Spare words after each band's scratch, for vector loads that run ahead.
constexpr uint64_t kSpareWords = 16;

struct BoxBand {
  const uint8_t* src;
  int32_t width, height, srcPitch;
  uint8_t* dst;
  int32_t dstPitch;
  int32_t radius;
  uint32_t reciprocal;
  RowRange rows;
  uint32_t* scratch;  // ScratchWords(width, radius) words
};

// Column sums of the window's rows, then the prefix sums along the row of
// those column sums with the edge columns repeated r times on either side.
uint64_t ScratchWords(int32_t width, int32_t radius) {
  return uint64_t(width) + (uint64_t(width) + 2 * uint64_t(radius) + 1) + kSpareWords;
}

const uint8_t* RowAt(const BoxBand& b, int64_t y) {
  const int64_t clamped = std::clamp<int64_t>(y, 0, b.height - 1);
  return b.src + static_cast<ptrdiff_t>(clamped) * b.srcPitch;
}

// The prefix sums of the row of column sums extended by r copies of its first
// and of its last entry, then the window means.
void EmitRow(const BoxBand& b, const uint32_t* col, uint32_t* prefix, int32_t y) {
  const int32_t w = b.width, r = b.radius;
  uint32_t sum = 0;
  prefix[0] = 0;
  for (int32_t i = 1; i <= r; ++i) prefix[i] = (sum += col[0]);
  BoxPrefixRow_Any_NEON(col, w, sum, prefix + r + 1);
  sum = prefix[r + w];
  for (int32_t i = 1; i <= r; ++i) prefix[r + w + i] = (sum += col[w - 1]);
  BoxMeanRow_Any_NEON(prefix, 2 * r + 1, b.reciprocal, b.dst + static_cast<ptrdiff_t>(y) * b.dstPitch, w);
}

void BoxBandTask(void* arg) {
  const BoxBand& b = *static_cast<const BoxBand*>(arg);
  if (b.rows.begin >= b.rows.end) return;
  uint32_t* col = b.scratch;
  uint32_t* prefix = b.scratch + b.width;
  NuMemSet(col, 0, static_cast<size_t>(b.width) * sizeof(uint32_t));
  const int64_t r = b.radius;
  for (int64_t y = b.rows.begin - r; y <= b.rows.begin + r; ++y) BoxColumnAdd_Any_NEON(col, RowAt(b, y), b.width);
  EmitRow(b, col, prefix, b.rows.begin);
  for (int32_t y = b.rows.begin + 1; y < b.rows.end; ++y) {
    BoxColumnSlide_Any_NEON(col, RowAt(b, y + r), RowAt(b, y - r - 1), b.width);
    EmitRow(b, col, prefix, y);
  }
}

}  // namespace

int32_t BoxFilterPlaneBanded(TaskPool* pool, const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch,
                             uint8_t* dst, int32_t dstPitch, int32_t radius) {
  if (!src || !dst || radius < 0) return kStyleBadArgument;
  if (width < 1 || height < 1) return kStyleOk;
  const int32_t count = pool ? kPooledBands : 1;
  const uint64_t side = 2 * uint64_t(radius) + 1;
  const uint32_t reciprocal = static_cast<uint32_t>((uint64_t{1} << 22) / (side * side));
  // One block: the band records and task ids, then one scratch area per band
  // on the allocation alignment.
  const uint64_t head = (sizeof(BoxBand) + sizeof(int32_t)) * uint64_t(count);
  const uint64_t headAligned = (head + NU_MEM_ALIGNMENT - 1) / NU_MEM_ALIGNMENT * NU_MEM_ALIGNMENT;
  const uint64_t scratchBytes = ScratchWords(width, radius) * sizeof(uint32_t);
  const uint64_t bytes = headAligned + scratchBytes * uint64_t(count);
  if (static_cast<size_t>(bytes) != bytes) return kStyleNoMemory;
  uint8_t* block = static_cast<uint8_t*>(NuMemAlloc(nullptr, static_cast<size_t>(bytes)));
  if (!block) return kStyleNoMemory;
  BoxBand* records = static_cast<BoxBand*>(static_cast<void*>(block));
  int32_t* ids = static_cast<int32_t*>(static_cast<void*>(block + sizeof(BoxBand) * static_cast<size_t>(count)));
  for (int32_t k = 0; k < count; ++k) {
    uint8_t* scratch = block + headAligned + scratchBytes * uint64_t(k);
    records[k] = BoxBand{src,
                         width,
                         height,
                         srcPitch,
                         dst,
                         dstPitch,
                         radius,
                         reciprocal,
                         BandRows(k, count, height),
                         static_cast<uint32_t*>(static_cast<void*>(scratch))};
  }
  RunBandTasks(pool, BoxBandTask, records, count, ids);
  NuMemFree(nullptr, block);
  return kStyleOk;
}
