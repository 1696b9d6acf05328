/*
 * Maps destination indices to the two source indices and the weight that bilinear resizing blends;
 * the column tables and the choice of rows to prefetch both rest on this one mapping.
 */
#include "taskpool/bilinear_sampling.h"

#include <cmath>
#include <initializer_list>

CenteredSample CenteredSampleAt(int32_t i, float scale, int32_t size) {
  const float c = (static_cast<float>(i) + 0.5f) * scale;
  const float p = c - 0.5f;
  const float next = c + 0.5f;
  CenteredSample s;
  // Truncations of non-negative values that lie below `size`.
  s.i0 = p < 0.0f ? 0 : static_cast<int32_t>(p);
  // Near the first edge both indices can be 0, and the weight then has no effect: scale 0.5, i = 0
  // gives p = -0.25, next = 0.75, weight 64.
  s.i1 = next > static_cast<float>(size - 1) ? size - 1 : static_cast<int32_t>(next);
  s.weight = static_cast<uint16_t>(256.0f * std::fabs(p - static_cast<float>(s.i0)));
  return s;
}

void BuildCenteredColumns(int32_t srcWidth, int32_t dstWidth, uint16_t* x0, uint16_t* x1, uint16_t* weight) {
  const float scale = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
  for (int32_t x = 0; x < dstWidth; ++x) {
    const CenteredSample s = CenteredSampleAt(x, scale, srcWidth);
    // 16-bit indices limit srcWidth to 65536.
    x0[x] = static_cast<uint16_t>(s.i0);
    x1[x] = static_cast<uint16_t>(s.i1);
    weight[x] = s.weight;
  }
}

bool IsHalfScale(const uint16_t* x0, const uint16_t* x1, const uint16_t* weight, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (x0[i] != 2 * i || x1[i] != 2 * i + 1 || weight[i] != 128) return false;
  }
  return true;
}

void PrefetchNextRows(int32_t y, float scale, int32_t size, int32_t dstSize, const uint8_t* plane, ptrdiff_t pitch,
                      int32_t rowBytes) {
  if (y + 1 >= dstSize) return;
  const CenteredSample now = CenteredSampleAt(y, scale, size);
  const CenteredSample next = CenteredSampleAt(y + 1, scale, size);
  // Skips rows of the current pair or directly below it: scale 2 returns here, scale 3 at y = 0
  // jumps from rows 1, 2 to 4, 5.
  if (next.i0 <= now.i1 + 1) return;
  constexpr int32_t kCacheLine = 64;
  for (const int32_t r : {next.i0, next.i1}) {
    const uint8_t* row = plane + r * pitch;
    for (int32_t c = 0; c < rowBytes; c += kCacheLine) __builtin_prefetch(row + c);
  }
}
