/*
 * Scrambles and restores buffers block by block, with the bytes left after the last full block
 * going to separate tail routines. Decode undoes Encode's two steps in reverse order, so both need
 * the same key and table. Neither keeps state in the object between calls; the object's only state
 * is its inherited reference count.
 */
#include "interface/xor_permute_descrambler.h"

#include "interface/shape_resource_key.h"

namespace {

bool Usable(const uint8_t* src, uint32_t size, const uint8_t* key, uint32_t keySize, const uint8_t* dst) {
  return src && key && dst && size != 0 && keySize != 0;
}

}  // namespace

int32_t XorPermuteDescrambler::Release() {
  // The count is kept in a local because the object, its mutex included, is gone after the delete.
  const int32_t count = DropReference();
  if (count == 0) delete this;
  return count;
}

uint32_t XorPermuteDescrambler::Encode(const uint8_t* src, uint32_t size, const uint8_t* key, uint32_t keySize,
                                       uint8_t* dst, uint32_t) {
  if (!Usable(src, size, key, keySize, dst)) return 0;
  const uint32_t blocks = size / kDescramblerBlock;
  uint8_t x[kDescramblerBlock];
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint8_t* in = src + b * kDescramblerBlock;
    uint8_t* out = dst + b * kDescramblerBlock;
    // The key index restarts with j: with a 16-byte key, byte 17 of every block meets key[1].
    for (uint32_t j = 0; j < kDescramblerBlock; ++j) x[j] = in[j] ^ key[j % keySize];
    for (uint32_t j = 0; j < kDescramblerBlock; ++j) out[j] = x[kShapeBlockPermutation[j]];
  }
  // A full shape of 20164 bytes makes 315 blocks and a tail of 4.
  const uint32_t tail = size % kDescramblerBlock;
  if (tail > 0) EncodeTail(src + blocks * kDescramblerBlock, tail, key, keySize, dst + blocks * kDescramblerBlock);
  return 1;
}

uint32_t XorPermuteDescrambler::Decode(const uint8_t* src, uint32_t size, const uint8_t* key, uint32_t keySize,
                                       uint8_t* dst, uint32_t) {
  if (!Usable(src, size, key, keySize, dst)) return 0;
  const uint32_t blocks = size / kDescramblerBlock;
  uint8_t x[kDescramblerBlock];
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint8_t* in = src + b * kDescramblerBlock;
    uint8_t* out = dst + b * kDescramblerBlock;
    // The inverse of Encode's lookup: with the default table, Encode put x[42] in byte 0, and here
    // byte 0 returns to x[42]. Every byte of x gets a value only because the table holds each
    // position once.
    for (uint32_t j = 0; j < kDescramblerBlock; ++j) x[kShapeBlockPermutation[j]] = in[j];
    for (uint32_t j = 0; j < kDescramblerBlock; ++j) out[j] = x[j] ^ key[j % keySize];
  }
  const uint32_t tail = size % kDescramblerBlock;
  if (tail > 0) DecodeTail(src + blocks * kDescramblerBlock, tail, key, keySize, dst + blocks * kDescramblerBlock);
  return 1;
}
