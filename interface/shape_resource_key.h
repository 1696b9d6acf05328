// The key and the block permutation of the bokeh shape resources. A resource
// decodes only with the pair it was made with; quorvel-shape makes resources
// with the pair of its own build.
//
// Both are build settings (CMake cache variables):
// - QV_SHAPE_RESOURCE_KEY: 16 printable characters; default
//   "quorvel_shape_k1".
// - QV_SHAPE_PERMUTATION: the 64 byte positions 0 to 63, each once, comma
//   separated: byte j of a scrambled block is byte permutation[j] of the
//   XORed block. Default: the six-bit reversal of j, XORed with 42:
//   42,10,58,26,34,2,50,18,46,14,62,30,38,6,54,22,40,8,56,24,32,0,48,16,
//   44,12,60,28,36,4,52,20,43,11,59,27,35,3,51,19,47,15,63,31,39,7,55,23,
//   41,9,57,25,33,1,49,17,45,13,61,29,37,5,53,21.
// The build refuses a key of another length or with other characters, and a
// table that is not a permutation.
#pragma once

#include <cstdint>

constexpr uint32_t kShapeResourceKeySize = 16;
extern const uint8_t kShapeResourceKey[kShapeResourceKeySize];
extern const uint32_t kShapeBlockPermutation[64];
