/*
 * Resizes rows of two-plane 4:2:0 image data by picking bytes out of one short source load per
 * group of outputs. YuvBandFor turns the scale ratio into a band, and YuvBandKernelsFor gives that
 * band's kernels with their group and span. The two Build functions take that group and span,
 * write the offset tables and return how many leading outputs the kernels may handle. The kernels
 * check no bounds, so they must get the index arrays the tables were built from and no more than
 * that count.
 */
#include "taskpool/yuv420_rows.h"

#include "taskpool/neon.h"

namespace {

// Bytes `index` of the `Span` bytes at p (indices below Span).
template <int Span>
uint8x8_t Lookup(const uint8_t* p, uint8x8_t index) {
  static_assert(Span == 16 || Span == 24 || Span == 32, "a lookup reads two to four 8-byte registers");
  if constexpr (Span == 16) {
    const uint8x8x2_t t = {{vld1_u8(p), vld1_u8(p + 8)}};
    // A table lookup yields 0 for an index at or past the table's end, so an offset outside the
    // span would give a wrong sample without any fault.
    return vtbl2_u8(t, index);
  } else if constexpr (Span == 24) {
    const uint8x8x3_t t = {{vld1_u8(p), vld1_u8(p + 8), vld1_u8(p + 16)}};
    return vtbl3_u8(t, index);
  } else {
    const uint8x8x4_t t = {{vld1_u8(p), vld1_u8(p + 8), vld1_u8(p + 16), vld1_u8(p + 24)}};
    return vtbl4_u8(t, index);
  }
}

template <int Group, int Span>
void YuvLumaRowLookup_NEON(const uint8_t* srcRow, uint16_t* out, int count, const uint16_t* x0, const uint16_t*,
                           const uint16_t* w, const uint8_t* rel0, const uint8_t* rel1) {
  static_assert(Group % 8 == 0, "groups are whole vectors");
  for (int g = 0; g < count; g += Group) {
    const uint8_t* base = srcRow + x0[g];
    for (int i = g; i < g + Group; i += 8) {
      const uint16x8_t left = vmovl_u8(Lookup<Span>(base, vld1_u8(rel0 + i)));
      // right - left may wrap below zero, but the sum is right modulo 65536: 200, 100 and weight
      // 128 give 51200 - 12800 = 38400.
      const uint16x8_t right = vmovl_u8(Lookup<Span>(base, vld1_u8(rel1 + i)));
      // left x 256 + (right - left) x w: exact, since the result fits 16 bits.
      vst1q_u16(out + i, vmlaq_u16(vshlq_n_u16(left, 8), vsubq_u16(right, left), vld1q_u16(w + i)));
    }
  }
}

template <int Group, int Span>
void YuvChromaRowLookup_NEON(const uint8_t* srcRow, uint8_t* dstRow, int pairs, const uint16_t* index,
                             const uint8_t* shuffle) {
  static_assert(Group == 4, "four pairs fill one 8-byte lookup");
  for (int p = 0; p < pairs; p += Group) {
    vst1_u8(dstRow + 2 * p, Lookup<Span>(srcRow + index[p], vld1_u8(shuffle + 2 * p)));
  }
}

// Upscales: 16 outputs come from at most 16 source bytes.
constexpr YuvBandKernels kUpKernels = {YuvLumaRowLookup_NEON<16, 16>, 16, 16, YuvChromaRowLookup_NEON<4, 16>, 4, 16};
constexpr YuvBandKernels k1xKernels = {YuvLumaRowLookup_NEON<8, 16>, 8, 16, YuvChromaRowLookup_NEON<4, 16>, 4, 16};
// Eight outputs at this band's lowest ratio, 24248 / 65536 = 0.37, step over about 21.6 source
// bytes, hence a span of 24; the next band reaches 29.1 and needs 32.
constexpr YuvBandKernels k2xKernels = {YuvLumaRowLookup_NEON<8, 24>, 8, 24, YuvChromaRowLookup_NEON<4, 24>, 4, 24};
constexpr YuvBandKernels k3xKernels = {YuvLumaRowLookup_NEON<8, 32>, 8, 32, YuvChromaRowLookup_NEON<4, 32>, 4, 32};

}  // namespace

YuvBand YuvBandFor(uint64_t q) {
  // Tested from the highest bound down, so each line needs just its lower limit. Shrinking 1920 to
  // 1280 gives q = 43690, which is k1x.
  if (q > 72088) return YuvBand::kUp;
  if (q >= 36044) return YuvBand::k1x;
  if (q >= 24248) return YuvBand::k2x;
  if (q >= 18022) return YuvBand::k3x;
  return YuvBand::kAny;
}

const YuvBandKernels* YuvBandKernelsFor(YuvBand band) {
  switch (band) {
    case YuvBand::kUp:
      return &kUpKernels;
    case YuvBand::k1x:
      return &k1xKernels;
    case YuvBand::k2x:
      return &k2xKernels;
    case YuvBand::k3x:
      return &k3xKernels;
    case YuvBand::kAny:
      break;
  }
  return nullptr;
}

// index holds byte offsets, not pair numbers: 6 copies bytes 6 and 7.
void YuvChromaRow_C(const uint8_t* srcRow, uint8_t* dstRow, int pairs, const uint16_t* index, const uint8_t*) {
  for (int i = 0; i < pairs; ++i) {
    dstRow[2 * i] = srcRow[index[i]];
    dstRow[2 * i + 1] = srcRow[index[i] + 1];
  }
}

int BuildYuvLumaOffsets(const uint16_t* x0, const uint16_t* x1, int count, int group, int span, int srcWidth,
                        uint8_t* rel0, uint8_t* rel1) {
  int usable = 0;
  for (; usable + group <= count; usable += group) {
    const int base = x0[usable];
    // Just the group's last x1 is compared with the span, which relies on indices that do not
    // decrease. With srcWidth 100 and span 16, a base of 85 stops the run because the load would
    // end at 101.
    if (base + span > srcWidth || x1[usable + group - 1] - base >= span) break;
    for (int i = usable; i < usable + group; ++i) {
      rel0[i] = static_cast<uint8_t>(x0[i] - base);
      rel1[i] = static_cast<uint8_t>(x1[i] - base);
    }
  }
  return usable;
}

int BuildYuvChromaShuffle(const uint16_t* index, int pairs, int group, int span, int rowBytes, uint8_t* shuffle) {
  int usable = 0;
  for (; usable + group <= pairs; usable += group) {
    const int base = index[usable];
    // The + 1 counts the second byte of the last pair.
    if (base + span > rowBytes || index[usable + group - 1] + 1 - base >= span) break;
    for (int i = usable; i < usable + group; ++i) {
      shuffle[2 * i] = static_cast<uint8_t>(index[i] - base);
      shuffle[2 * i + 1] = static_cast<uint8_t>(index[i] + 1 - base);
    }
  }
  return usable;
}
