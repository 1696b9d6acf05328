// Row kernels of the 8-bit bilinear resize: the two taps of every destination
// value of a source row gathered into one 16-bit word, the left tap in the low
// byte and the right tap in the high one, for LinearSampler to interpolate:
//
//   out[dx * cn + k] = s[p + k] | s[p + k + step] << 8,  p = pixels[dx].
//
// The NEON kernel serves 1 to 4 channels with the right tap one pixel on
// (step == cn); gatherTaps runs it on the bulk and the scalar twin (the
// definition) on the rest.
#pragma once

#include <cstdint>

namespace qvx {

void gatherTapsScalar(const uint8_t* s, const int32_t* pixels, int32_t step, int32_t cn, int16_t* out, int32_t count);

// Destination pixels per step of the NEON kernel.
constexpr int32_t kGatherTapsStep = 8;

// cn 1 to 4 and step == cn; count a multiple of kGatherTapsStep. With 2 and 3
// channels it reads 8 bytes from each s + pixels[dx].
void gatherTapsNeon(const uint8_t* s, const int32_t* pixels, int32_t cn, int16_t* out, int32_t count);

// `pixels` ascends, and s holds rowLength bytes.
void gatherTaps(const uint8_t* s, const int32_t* pixels, int32_t step, int32_t cn, int16_t* out, int32_t count,
                int32_t rowLength);

// The same for two source rows of one channel with neighbouring taps (step 1),
// each position read once for both.
void gatherTapPairsScalar(const uint8_t* s0, const uint8_t* s1, const int32_t* pixels, int16_t* out0, int16_t* out1,
                          int32_t count);
void gatherTapPairsNeon(const uint8_t* s0, const uint8_t* s1, const int32_t* pixels, int16_t* out0, int16_t* out1,
                        int32_t count);  // count a multiple of kGatherTapsStep
void gatherTapPairs(const uint8_t* s0, const uint8_t* s1, const int32_t* pixels, int16_t* out0, int16_t* out1,
                    int32_t count);

}  // namespace qvx
