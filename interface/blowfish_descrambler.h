// The second kind of descrambler: each whole 64-byte block enciphered with
// the Blowfish block cipher in electronic-codebook mode under the key, the
// rest as the shape resources' descrambler treats its tail.
#pragma once

#include <cstdint>

#include "interface/descrambler.h"
#include "interface/ref_counted_base.h"

enum BlowfishMode : int32_t {
  kBlowfishEcb = 0,  // any value but the two below
  kBlowfishCbc = 1,  // chained from the initialisation vector
  kBlowfishCfb = 2,  // 64-bit cipher feedback from the initialisation vector
};

class BlowfishDescrambler final : public Descrambler, public RefCountedBase {
 public:
  BlowfishDescrambler() = default;
  ~BlowfishDescrambler() override = default;

  int32_t AddRef() override { return AddReference(); }
  int32_t Release() override;
  uint32_t Encode(const uint8_t* src, uint32_t size, const uint8_t* key, uint32_t keySize, uint8_t* dst,
                  uint32_t reserved) override;
  uint32_t Decode(const uint8_t* src, uint32_t size, const uint8_t* key, uint32_t keySize, uint8_t* dst,
                  uint32_t reserved) override;

  // The standard key schedule from pi's tables; bytes past the 56th are not
  // read. Clears the initialisation vector.
  void BlowfishSetKey(const uint8_t* key, int32_t keySize);
  // One 64-bit block in place: left half, right half.
  void BlowfishEncryptBlock(uint32_t* left, uint32_t* right) const;
  void BlowfishDecryptBlock(uint32_t* left, uint32_t* right) const;
  // Whole 8-byte blocks (big-endian halves) of `length` bytes in the mode;
  // `src` and `dst` may be the same buffer. A negative length or one that is
  // not a multiple of 8 does nothing. The initialisation vector is not
  // changed by a call.
  void BlowfishEncryptBuffer(const uint8_t* src, uint8_t* dst, int32_t length, int32_t mode) const;
  void BlowfishDecryptBuffer(const uint8_t* src, uint8_t* dst, int32_t length, int32_t mode) const;

  void SetInitialisationVector(uint32_t left, uint32_t right) {
    ivLeft_ = left;
    ivRight_ = right;
  }

 private:
  uint32_t F(uint32_t x) const;

  uint32_t unused_[2] = {};  // cleared by the key schedule, read by nothing
  uint32_t ivLeft_ = 0;
  uint32_t ivRight_ = 0;
  uint32_t p_[18] = {};
  uint32_t s_[4][256] = {};
};
