/*
 * Packs each left tap and its right neighbour from a byte row into one 16-bit word, using NEON for
 * groups of pixels and plain loops for the rest. gatherTaps and gatherTapPairs cut the pixel list
 * in two: a front part for the vector kernels and a tail for the scalar loops. Both write the same
 * bits, so the cut does not show in the output. The vector kernels store whole groups and have no
 * tail handling, which is why the front part is rounded down to kGatherTapsStep first.
 */
#include "qvx/bilinear_tap_rows.h"

#include <algorithm>
#include <cstring>

#include "taskpool/neon.h"
#include "taskpool/neon_gather.h"

namespace qvx {
namespace {

// The lanes of GatherPairs from two rows at once.
template <int L>
void neighbourPairs(const uint8_t* s0, const uint8_t* s1, const int32_t* pixels, uint16x8_t* v0, uint16x8_t* v1) {
  // On a little-endian target a 16-bit load of two adjacent bytes already is the packed word: 10
  // then 200 gives 10 + 200 * 256 = 51210. memcpy allows odd addresses.
  uint16_t pair0, pair1;
  std::memcpy(&pair0, s0 + pixels[L], sizeof pair0);
  std::memcpy(&pair1, s1 + pixels[L], sizeof pair1);
  *v0 = vsetq_lane_u16(pair0, *v0, L);
  *v1 = vsetq_lane_u16(pair1, *v1, L);
  // The lane number must be a compile-time constant, so recursion from lane 7 down to 0 stands in
  // for a loop.
  if constexpr (L > 0) neighbourPairs<L - 1>(s0, s1, pixels, v0, v1);
}

void gatherTaps1(const uint8_t* s, const int32_t* pixels, int16_t* out, int32_t count) {
  for (int32_t dx = 0; dx < count; dx += 8) {
    vst1q_s16(out + dx, vreinterpretq_s16_u16(GatherPairs<7>(s, pixels + dx, vdupq_n_u16(0))));
  }
}

// Several channels: the 8 bytes from each pixel's left tap (its channels,
// then those of the right tap) rearranged by table lookups into the packed
// taps. Tables index the bytes of two such loads, the second from 8 on.
void gatherTaps2(const uint8_t* s, const int32_t* pixels, int16_t* out, int32_t count) {
  // Only the first 4 of the 8 loaded bytes are used: left0 left1 right0 right1 becomes left0
  // right0 left1 right1.
  static const uint8_t kTwoPixels[] = {0, 2, 1, 3, 8, 10, 9, 11};
  const uint8x8_t twoPixels = vld1_u8(kTwoPixels);
  uint8_t* o = reinterpret_cast<uint8_t*>(out);
  for (int32_t dx = 0; dx < count; dx += 2) {
    const uint8x8x2_t bytes = {{vld1_u8(s + pixels[dx]), vld1_u8(s + pixels[dx + 1])}};
    vst1_u8(o + 4 * dx, vtbl2_u8(bytes, twoPixels));
  }
}

// Three channels: four pixels give 24 bytes, each group of 8 from the loads
// of two neighbouring pixels.
void gatherTaps3(const uint8_t* s, const int32_t* pixels, int16_t* out, int32_t count) {
  static const uint8_t kFirst[] = {0, 3, 1, 4, 2, 5, 8, 11};     // pixels 0 and 1
  // A packed pixel takes 6 bytes, so groups of 8 cut through pixels. The first group ends with
  // channel 0 of pixel 1 (bytes 8 and 11), and this one resumes at its channel 1 (bytes 1 and 4).
  static const uint8_t kSecond[] = {1, 4, 2, 5, 8, 11, 9, 12};   // pixels 1 and 2
  static const uint8_t kThird[] = {2, 5, 8, 11, 9, 12, 10, 13};  // pixels 2 and 3
  const uint8x8_t first = vld1_u8(kFirst), second = vld1_u8(kSecond), third = vld1_u8(kThird);
  uint8_t* o = reinterpret_cast<uint8_t*>(out);
  for (int32_t dx = 0; dx < count; dx += 4) {
    const uint8x8_t p0 = vld1_u8(s + pixels[dx]), p1 = vld1_u8(s + pixels[dx + 1]);
    const uint8x8_t p2 = vld1_u8(s + pixels[dx + 2]), p3 = vld1_u8(s + pixels[dx + 3]);
    const uint8x8x2_t p01 = {{p0, p1}}, p12 = {{p1, p2}}, p23 = {{p2, p3}};
    uint8_t* group = o + 6 * dx;
    vst1_u8(group, vtbl2_u8(p01, first));
    vst1_u8(group + 8, vtbl2_u8(p12, second));
    vst1_u8(group + 16, vtbl2_u8(p23, third));
  }
}

void gatherTaps4(const uint8_t* s, const int32_t* pixels, int16_t* out, int32_t count) {
  static const uint8_t kOnePixel[] = {0, 4, 1, 5, 2, 6, 3, 7};
  const uint8x8_t onePixel = vld1_u8(kOnePixel);
  uint8_t* o = reinterpret_cast<uint8_t*>(out);
  for (int32_t dx = 0; dx < count; ++dx) vst1_u8(o + 8 * dx, vtbl1_u8(vld1_u8(s + pixels[dx]), onePixel));
}

}  // namespace

void gatherTapsScalar(const uint8_t* s, const int32_t* pixels, int32_t step, int32_t cn, int16_t* out, int32_t count) {
  for (int32_t dx = 0; dx < count; ++dx) {
    const uint8_t* p = s + pixels[dx];
    // The cast keeps the bit pattern, not the value: taps 10 and 200 give 51210, stored as -14326.
    for (int32_t k = 0; k < cn; ++k) out[dx * cn + k] = static_cast<int16_t>(p[k] | (p[k + step] << 8));
  }
}

void gatherTapPairsScalar(const uint8_t* s0, const uint8_t* s1, const int32_t* pixels, int16_t* out0, int16_t* out1,
                          int32_t count) {
  gatherTapsScalar(s0, pixels, 1, 1, out0, count);
  gatherTapsScalar(s1, pixels, 1, 1, out1, count);
}

void gatherTapPairsNeon(const uint8_t* s0, const uint8_t* s1, const int32_t* pixels, int16_t* out0, int16_t* out1,
                        int32_t count) {
  for (int32_t dx = 0; dx < count; dx += 8) {
    uint16x8_t v0 = vdupq_n_u16(0), v1 = vdupq_n_u16(0);
    neighbourPairs<7>(s0, s1, pixels + dx, &v0, &v1);
    vst1q_s16(out0 + dx, vreinterpretq_s16_u16(v0));
    vst1q_s16(out1 + dx, vreinterpretq_s16_u16(v1));
  }
}

void gatherTapPairs(const uint8_t* s0, const uint8_t* s1, const int32_t* pixels, int16_t* out0, int16_t* out1,
                    int32_t count) {
  // A count of 21 splits into 16 and 5. No row length is needed, because both kernels read just
  // the two tap bytes at each position.
  const int32_t bulk = count - count % kGatherTapsStep;
  gatherTapPairsNeon(s0, s1, pixels, out0, out1, bulk);
  gatherTapPairsScalar(s0, s1, pixels + bulk, out0 + bulk, out1 + bulk, count - bulk);
}

void gatherTapsNeon(const uint8_t* s, const int32_t* pixels, int32_t cn, int16_t* out, int32_t count) {
  switch (cn) {
    case 1:
      return gatherTaps1(s, pixels, out, count);
    case 2:
      return gatherTaps2(s, pixels, out, count);
    case 3:
      return gatherTaps3(s, pixels, out, count);
    case 4:
      return gatherTaps4(s, pixels, out, count);
    default:
      return gatherTapsScalar(s, pixels, cn, cn, out, count);
  }
}

void gatherTaps(const uint8_t* s, const int32_t* pixels, int32_t step, int32_t cn, int16_t* out, int32_t count,
                int32_t rowLength) {
  int32_t bulk = 0;
  if (step == cn && cn <= 4) {
    // With 2 and 3 channels the kernel's loads of 8 bytes must stay inside
    // the row; the taps of 1 and 4 channels are just that long.
    bulk = cn == 2 || cn == 3 ? static_cast<int32_t>(std::upper_bound(pixels, pixels + count, rowLength - 8) - pixels)
                              : count;
    // The search counts offsets up to rowLength - 8 and relies on their ascending order. In a
    // 30-byte row of 3 channels, offsets 0, 3, ..., 21 pass, while a load at 24 would end at byte
    // 32; the eight that pass make one full step. In a row shorter than 8 bytes none pass.
    bulk -= bulk % kGatherTapsStep;
    gatherTapsNeon(s, pixels, cn, out, bulk);
  }
  gatherTapsScalar(s, pixels + bulk, step, cn, out + bulk * cn, count - bulk);
}

}  // namespace qvx
