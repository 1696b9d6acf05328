/*
 * Adds film-like grain to an 8-bit plane in two independent ways. The first sums five repeating
 * noise tiles at random phases and changes only pixels that the level map marks as blurred; its
 * index arrays are all built before the first write, so a failed allocation leaves the destination
 * as it was. The second adds a small stored sequence to the whole plane, shifted anew for each
 * row. Both draw from process-wide random state: rand() for the first, the unlocked RandomBelow
 * for the second, which therefore must not run on two threads at once.
 */
#include "refine/grain/grain_noise.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "refine/grain/grain_noise_table.h"
#include "refine/grain/noise_tiles.h"
#include "refine/grain/random_below.h"
#include "refocus/image/refocus_result.h"

namespace {

constexpr int32_t kTilesInUse = 5;
// Level map values from this one up mark blurred pixels.
constexpr uint8_t kBlurredLevel = 15;
// Five tile samples around 128 each.
constexpr int32_t kNoiseSumMean = 640;
// Fine grain rows start up to this many entries into the repeated table.
constexpr int32_t kFineGrainOffsets = 100;

// One tile as the picture walks over it: the tile index of every column and
// of every row, from the tile's random phase on.
struct TileWalk {
  const uint8_t* tile;
  int32_t side;
  int32_t* columnIndex;
  int32_t* rowIndex;
};

// Precomputes the wrapped tile index of each position, which spares the pixel loop a division.
// With side 13 and phase 11 the entries run 11, 12, 0, 1. Returns null when the allocation fails;
// otherwise the caller owns the array.
int32_t* IndexArray(MemMgr mm, int32_t count, int32_t phase, int32_t side) {
  auto* a = static_cast<int32_t*>(NuMemAlloc(mm, sizeof(int32_t) * static_cast<size_t>(count)));
  if (a) {
    for (int32_t i = 0; i < count; ++i) a[i] = static_cast<int32_t>((static_cast<int64_t>(phase) + i) % side);
  }
  return a;
}

void FreeWalks(MemMgr mm, TileWalk* walks) {
  for (int32_t i = 0; i < kTilesInUse; ++i) {
    NuMemFree(mm, walks[i].columnIndex);
    NuMemFree(mm, walks[i].rowIndex);
    walks[i].columnIndex = nullptr;
    walks[i].rowIndex = nullptr;
  }
}

uint8_t Clamped(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

int AddGrainNoise(MemMgr mm, const uint8_t* src, int32_t width, int32_t height, int32_t pitch, const uint8_t* levelMap,
                  int32_t levelMapPitch, uint8_t* dst, int32_t amplitude) {
  if (!src || !levelMap || !dst || width < 0 || height < 0) return kRefocusBadArgument;

  // Two different small tiles of the four of sides 13 to 23.
  const int32_t a = std::rand() % 4;
  int32_t b = std::rand() % 4;
  while (b == a) b = std::rand() % 4;
  int32_t draws[2 * kTilesInUse];
  for (int32_t& d : draws) d = std::rand() % 500;

  // Entries 0 to 2 are the large tiles. With a = 2 and b = 0 the small ones are tiles 5 and 3, of
  // sides 19 and 13; tile 7 is out of reach because a and b stop at 3.
  const int32_t tileOf[kTilesInUse] = {0, 1, 2, 3 + a, 3 + b};
  // Zeroed because FreeWalks goes over all five entries, even when setup stops at an earlier one.
  TileWalk walks[kTilesInUse] = {};
  for (int32_t i = 0; i < kTilesInUse; ++i) {
    TileWalk& w = walks[i];
    w.tile = NoiseTiles[tileOf[i]];
    w.side = kNoiseTileSide[tileOf[i]];
    w.columnIndex = IndexArray(mm, width, draws[2 * i] % w.side, w.side);
    w.rowIndex = IndexArray(mm, height, draws[2 * i + 1] % w.side, w.side);
    if (!w.columnIndex || !w.rowIndex) {
      FreeWalks(mm, walks);
      return kRefocusNoMemory;
    }
  }

  // In-place calls skip the copy, since memcpy does not allow its ranges to overlap.
  if (dst != src) {
    for (int32_t y = 0; y < height; ++y) {
      std::memcpy(dst + static_cast<ptrdiff_t>(y) * pitch, src + static_cast<ptrdiff_t>(y) * pitch,
                  static_cast<size_t>(width));
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = src + static_cast<ptrdiff_t>(y) * pitch;
    const uint8_t* level = levelMap + static_cast<ptrdiff_t>(y) * levelMapPitch;
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * pitch;
    const uint8_t* tileRow[kTilesInUse];
    for (int32_t i = 0; i < kTilesInUse; ++i) tileRow[i] = walks[i].tile + walks[i].rowIndex[y] * walks[i].side;
    for (int32_t x = 0; x < width; ++x) {
      if (level[x] < kBlurredLevel) continue;
      int32_t n = 0;
      // A sum of 650 with amplitude 8 adds 80 >> 4 = 5; a sum of 639 with amplitude 1 gives -1 >>
      // 4 = -1.
      for (int32_t i = 0; i < kTilesInUse; ++i) n += tileRow[i][walks[i].columnIndex[x]];
      // An arithmetic shift: the grain rounds toward minus infinity.
      out[x] = Clamped(in[x] + ((static_cast<int64_t>(n - kNoiseSumMean) * amplitude) >> 4));
    }
  }
  FreeWalks(mm, walks);
  return kRefocusOk;
}

int AddGrainNoiseFine(MemMgr mm, uint8_t* plane, int32_t width, int32_t height, int32_t pitch) {
  if (!plane || width < 0 || height < 0) return kRefocusBadArgument;
  // The start offset is at most 99, so the last entry read is width + 98, still inside the buffer.
  const size_t bufferSize = static_cast<size_t>(width) + kFineGrainOffsets;
  auto* grain = static_cast<uint8_t*>(NuMemAlloc(mm, bufferSize));
  if (!grain) return kRefocusNoMemory;
  for (size_t i = 0; i < bufferSize; ++i) grain[i] = GrainNoiseTable[i % kGrainNoiseTableSize];

  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* g = grain + RandomBelow(kFineGrainOffsets);
    uint8_t* row = plane + static_cast<ptrdiff_t>(y) * pitch;
    for (int32_t x = 0; x < width; ++x) {
      // Summed as int so that 253 + 5 reaches the clamp as 258 instead of wrapping.
      const int32_t v = row[x] + g[x];
      row[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
  NuMemFree(mm, grain);
  return kRefocusOk;
}
