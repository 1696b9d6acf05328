/*
 * Builds a descrambler by type, and scrambles the bytes after the last whole block by key XOR and
 * reversal; decoding undoes the reversal first.
 */
#include "interface/descrambler.h"

#include <new>

#include "interface/blowfish_descrambler.h"
#include "interface/xor_permute_descrambler.h"

int32_t CreateDescrambler(int32_t type, Descrambler** out) {
  if (!out) return -1;
  Descrambler* made = nullptr;
  if (type == kDescramblerXorPermute) {
    made = new (std::nothrow) XorPermuteDescrambler();
  } else if (type == kDescramblerBlowfish) {
    made = new (std::nothrow) BlowfishDescrambler();
  } else {
    return -1;
  }
  if (!made) return -1;
  *out = made;
  made->AddRef();
  return 0;
}

void EncodeTail(const uint8_t* src, uint32_t length, const uint8_t* key, uint32_t keySize, uint8_t* dst) {
  // The copy lets src and dst be one buffer; length must not exceed its 64 bytes. With three bytes
  // and a two-byte key, dst gets src[2]^key[0], src[1]^key[1], src[0]^key[0].
  uint8_t x[kDescramblerBlock];
  for (uint32_t k = 0; k < length; ++k) x[k] = src[k] ^ key[k % keySize];
  for (uint32_t j = 0; j < length; ++j) dst[j] = x[length - 1 - j];
}

void DecodeTail(const uint8_t* src, uint32_t length, const uint8_t* key, uint32_t keySize, uint8_t* dst) {
  uint8_t x[kDescramblerBlock];
  for (uint32_t k = 0; k < length; ++k) x[k] = src[length - 1 - k];
  for (uint32_t k = 0; k < length; ++k) dst[k] = x[k] ^ key[k % keySize];
}
