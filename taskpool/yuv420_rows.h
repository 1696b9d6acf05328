// Row kernels of the two-plane YUV 4:2:0 resize, one per band of scale ratio.
// The kernels of a band take each group of outputs from one vector load of
// `span` source bytes at the group's first source index and pick bytes with
// table lookups by offsets relative to it; the bands exist so that those bytes
// fit the registers of one load. Below the narrowest band (and for the tail of
// a row whose last loads would leave the source row) the byte-gathering kernels
// run: InterpolateRowU8_Any_NEON for luma, YuvChromaRow_C for chroma (a pair by
// pair copy leaves nothing for vectors to do).
#pragma once

#include <cstdint>

// Bands by q = (dstWidth << 16) / srcWidth.
enum class YuvBand {
  kUp,   // q above 72088: an upscale above 1.1
  k1x,   // 36044 .. 72088
  k2x,   // 24248 .. 36043
  k3x,   // 18022 .. 24247
  kAny,  // below 18022: a downscale below 0.275
};
YuvBand YuvBandFor(uint64_t q);

// Luma: out[i] = srcRow[x0[i]] * (256 - w[i]) + srcRow[x1[i]] * w[i], the values
// of InterpolateRowU8_C. rel0[i] and rel1[i] are x0[i] and x1[i] less x0 of the
// first output of i's group.
using YuvLumaRowFn = void (*)(const uint8_t* srcRow, uint16_t* out, int count, const uint16_t* x0, const uint16_t* x1,
                              const uint16_t* w, const uint8_t* rel0, const uint8_t* rel1);

// Chroma: pair i of dstRow = the two bytes at srcRow + index[i]. shuffle[2i]
// and shuffle[2i + 1] are those two bytes' offsets from index of the first pair
// of i's group.
using YuvChromaRowFn = void (*)(const uint8_t* srcRow, uint8_t* dstRow, int pairs, const uint16_t* index,
                                const uint8_t* shuffle);
void YuvChromaRow_C(const uint8_t* srcRow, uint8_t* dstRow, int pairs, const uint16_t* index, const uint8_t* shuffle);

// The NEON kernels of one band; `count` and `pairs` are multiples of the
// groups, every offset lies below the span, and every load of `span` bytes at
// a group's first index stays inside the source row.
struct YuvBandKernels {
  YuvLumaRowFn luma;
  int lumaGroup;  // outputs per load
  int lumaSpan;   // bytes per load
  YuvChromaRowFn chroma;
  int chromaGroup;  // pairs per load
  int chromaSpan;
};
// Null for kAny.
const YuvBandKernels* YuvBandKernelsFor(YuvBand band);

// Fills the relative luma offsets for groups of `group` outputs and returns how
// many leading outputs (a multiple of `group`) the band's kernel may take: the
// run stops at the first group whose offsets reach `span` or whose load would
// pass `srcWidth`.
int BuildYuvLumaOffsets(const uint16_t* x0, const uint16_t* x1, int count, int group, int span, int srcWidth,
                        uint8_t* rel0, uint8_t* rel1);

// The same for chroma pairs; `rowBytes` is the length of a source chroma row.
int BuildYuvChromaShuffle(const uint16_t* index, int pairs, int group, int span, int rowBytes, uint8_t* shuffle);
