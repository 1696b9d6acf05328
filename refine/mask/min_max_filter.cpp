#include "refine/mask/min_max_filter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "refine/mask/saturation_table.h"
#include "refocus/image/refocus_result.h"

namespace {

// One row buffer: the row widened by `radius` samples on the left and
// radius + 1 on the right (the extra sample completes the last window pair of
// an odd width), rounded up with room to spare.
uint64_t RowBufferBytes(int64_t width, int64_t radius, int64_t channels) {
  return static_cast<uint64_t>(((2 * radius + 1 + width + 17) * channels + 3) & ~int64_t{3});
}

// The scratch block: the ring of 2r + 3 row-buffer pointers, one spare row
// for the shared part of two vertical windows, the 2r + 3 ring rows, and a
// small header reserve. 0 when the size does not fit in size_t.
size_t ScratchBytes(int64_t width, int64_t radius, int64_t channels) {
  const uint64_t row = RowBufferBytes(width, radius, channels) + sizeof(uint8_t*);
  const uint64_t rows = static_cast<uint64_t>(2 * radius + 4);
  const uint64_t header = static_cast<uint64_t>((2 * radius + 1) * channels) + 87;
  if (row > (SIZE_MAX - header) / rows) return 0;
  return static_cast<size_t>((row * rows + header) & ~uint64_t{3});
}

template <bool kMax>
uint8_t Extremum(uint8_t a, uint8_t b) {
  return kMax ? SaturatedMax(a, b) : SaturatedMin(a, b);
}

// Widens one source row into `buf` by replicating its edge pixels, then
// replaces the first width pixels of `buf` by the extremum over 2r + 1
// neighbouring samples of the same channel. Pixels i and i + 1 share the 2r
// inner samples of their windows, whose extremum is formed once for both.
template <bool kMax>
void FilterRow(const uint8_t* src, uint8_t* buf, int32_t width, int32_t channels, int32_t radius) {
  const size_t cn = static_cast<size_t>(channels);
  const size_t r = static_cast<size_t>(radius);
  const size_t w = static_cast<size_t>(width);
  for (size_t i = 0; i < r; ++i) std::memcpy(buf + i * cn, src, cn);
  std::memcpy(buf + r * cn, src, w * cn);
  for (size_t i = 0; i <= r; ++i) std::memcpy(buf + (r + w + i) * cn, src + (w - 1) * cn, cn);

  // In padded samples, the window of pixel i is [i, i + 2r]; results go to
  // position i, which no later window reads.
  for (size_t i = 0; i < w; i += 2) {
    for (size_t c = 0; c < cn; ++c) {
      const uint8_t* s = buf + c;
      uint8_t shared = s[(i + 1) * cn];
      for (size_t k = i + 2; k <= i + 2 * r; ++k) shared = Extremum<kMax>(shared, s[k * cn]);
      const uint8_t first = Extremum<kMax>(shared, s[i * cn]);
      const uint8_t second = Extremum<kMax>(shared, s[(i + 2 * r + 1) * cn]);
      buf[i * cn + c] = first;
      if (i + 1 < w) buf[(i + 1) * cn + c] = second;
    }
  }
}

template <bool kMax>
void Filter(const uint8_t* src, int32_t width, int32_t height, int32_t pitch, int32_t channels, uint8_t* dst,
            int32_t radius, void* scratch) {
  const size_t rowBytes = RowBufferBytes(width, radius, channels);
  const int32_t ringSize = 2 * radius + 3;
  auto** ring = static_cast<uint8_t**>(scratch);
  uint8_t* shared = reinterpret_cast<uint8_t*>(ring + ringSize);
  for (int32_t i = 0; i < ringSize; ++i) ring[i] = shared + rowBytes * static_cast<size_t>(i + 1);
  const size_t lineBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
  auto rowOf = [&](int32_t y) { return ring[y % ringSize]; };

  // Every source row enters the ring before an output row that overlaps it is
  // written, which is what lets dst be src.
  int32_t loaded = 0;
  auto loadThrough = [&](int64_t last) {
    for (; loaded <= last && loaded < height; ++loaded) {
      FilterRow<kMax>(src + static_cast<ptrdiff_t>(loaded) * pitch, rowOf(loaded), width, channels, radius);
    }
  };

  for (int32_t y = 0; y < height; y += 2) {
    const int64_t y64 = y;
    loadThrough(y64 + radius + 1);
    // Rows both windows share: [y - r + 1, y + r], clipped to the image.
    const int32_t top = y64 - radius + 1 > 0 ? static_cast<int32_t>(y64 - radius + 1) : 0;
    const int32_t bottom = y64 + radius < height - 1 ? static_cast<int32_t>(y64 + radius) : height - 1;
    std::memcpy(shared, rowOf(top), lineBytes);
    for (int32_t k = top + 1; k <= bottom; ++k) {
      const uint8_t* row = rowOf(k);
      for (size_t x = 0; x < lineBytes; ++x) shared[x] = Extremum<kMax>(shared[x], row[x]);
    }

    uint8_t* upper = dst + static_cast<ptrdiff_t>(y) * pitch;
    if (y64 - radius >= 0) {
      const uint8_t* row = rowOf(y - radius);
      for (size_t x = 0; x < lineBytes; ++x) upper[x] = Extremum<kMax>(shared[x], row[x]);
    } else {
      std::memcpy(upper, shared, lineBytes);
    }
    if (y + 1 >= height) break;
    uint8_t* lower = dst + static_cast<ptrdiff_t>(y + 1) * pitch;
    if (y64 + radius + 1 < height) {
      const uint8_t* row = rowOf(y + radius + 1);
      for (size_t x = 0; x < lineBytes; ++x) lower[x] = Extremum<kMax>(shared[x], row[x]);
    } else {
      std::memcpy(lower, shared, lineBytes);
    }
  }
}

}  // namespace

int MinMaxFilter(MemMgr mm, const uint8_t* src, int32_t width, int32_t height, int32_t pitch, int32_t channels,
                 uint8_t* dst, int32_t radius, int32_t mode) {
  if (!src || !dst || radius == 0) return kRefocusBadArgument;
  // The ring index y % (2r + 3) and the row sizes must stay within 32 bits.
  if (width < 1 || channels < 1 || channels > 4 || radius < 0 || radius > (INT32_MAX - 3) / 2) {
    return kRefocusNoMemory;
  }
  if (height < 1) return kRefocusOk;
  const size_t bytes = ScratchBytes(width, radius, channels);
  if (bytes == 0) return kRefocusNoMemory;
  void* scratch = NuMemAlloc(mm, bytes);
  if (!scratch) return kRefocusNoMemory;
  if (mode == 0) {
    Filter<false>(src, width, height, pitch, channels, dst, radius, scratch);
  } else {
    Filter<true>(src, width, height, pitch, channels, dst, radius, scratch);
  }
  NuMemFree(mm, scratch);
  return kRefocusOk;
}

int MinFilter(MemMgr mm, const uint8_t* src, int32_t width, int32_t height, int32_t pitch, int32_t channels,
              uint8_t* dst, int32_t radius) {
  return MinMaxFilter(mm, src, width, height, pitch, channels, dst, radius, 0);
}
