// Descramblers of resources: counted objects that turn a buffer into its
// scrambled form and back with a key.
#pragma once

#include <cstdint>

#include "interface/ref_counted_base.h"

class Descrambler {
 protected:
  virtual ~Descrambler() {}

 public:
  virtual int32_t AddRef() = 0;
  // Deletes the descrambler at 0.
  virtual int32_t Release() = 0;
  // Each writes exactly `size` bytes to `dst` (which may be `src`) and
  // returns 1; 0, with nothing written, for a null src, key or dst, or a size
  // or key size of 0. `reserved` is not read.
  virtual uint32_t Encode(const uint8_t* src, uint32_t size, const uint8_t* key, uint32_t keySize, uint8_t* dst,
                          uint32_t reserved) = 0;
  virtual uint32_t Decode(const uint8_t* src, uint32_t size, const uint8_t* key, uint32_t keySize, uint8_t* dst,
                          uint32_t reserved) = 0;
};

enum DescramblerType : int32_t {
  kDescramblerXorPermute = 0,
  kDescramblerBlowfish = 1,
};

// A new descrambler of `type` with one reference into *out: 0; -1 for a null
// out, another type, or no memory (*out untouched).
int32_t CreateDescrambler(int32_t type, Descrambler** out);

// The part after the last whole 64-byte block, the same for both kinds:
// XORed with the key (restarting at the tail's first byte) and reversed.
void EncodeTail(const uint8_t* src, uint32_t length, const uint8_t* key, uint32_t keySize, uint8_t* dst);
void DecodeTail(const uint8_t* src, uint32_t length, const uint8_t* key, uint32_t keySize, uint8_t* dst);

constexpr uint32_t kDescramblerBlock = 64;
