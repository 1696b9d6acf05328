// The descrambler of shape resources: each 64-byte block XORed with the key
// (restarting at every block), then its bytes permuted by the build's table
// (kShapeBlockPermutation, interface/shape_resource_key.h).
#pragma once

#include <cstdint>

#include "interface/descrambler.h"
#include "interface/ref_counted_base.h"

class XorPermuteDescrambler final : public Descrambler, public RefCountedBase {
 public:
  XorPermuteDescrambler() = default;
  ~XorPermuteDescrambler() override = default;

  int32_t AddRef() override { return AddReference(); }
  int32_t Release() override;
  uint32_t Encode(const uint8_t* src, uint32_t size, const uint8_t* key, uint32_t keySize, uint8_t* dst,
                  uint32_t reserved) override;
  uint32_t Decode(const uint8_t* src, uint32_t size, const uint8_t* key, uint32_t keySize, uint8_t* dst,
                  uint32_t reserved) override;
};
