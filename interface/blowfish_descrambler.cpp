/*
 * Encodes and decodes byte buffers with the Blowfish cipher in a reference-counted object. Encode
 * and Decode rebuild the key tables p_ and s_ from the given key on every call, send the whole
 * blocks through the buffer routines in ECB mode and leave a shorter rest to the tail routines.
 * The buffer routines work with whatever tables and start vector the object holds, so
 * BlowfishSetKey has to come first. As the tables are shared state, one object cannot serve two
 * keys at the same time.
 */
#include "interface/blowfish_descrambler.h"

#include <cstring>

#include "interface/blowfish_tables.h"

namespace {

constexpr int32_t kMaxKeyBytes = 56;
constexpr int32_t kRounds = 16;

// Byte order is fixed by shifts, so the output is the same on little-endian and big-endian
// machines.
uint32_t LoadBigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void StoreBigEndian(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

int32_t BlowfishDescrambler::Release() {
  // The count is kept in a local because no member may be read after the delete; the object must
  // have come from new.
  const int32_t count = DropReference();
  if (count == 0) delete this;
  return count;
}

uint32_t BlowfishDescrambler::F(uint32_t x) const {
  const uint32_t a = x >> 24, b = (x >> 16) & 0xFF, c = (x >> 8) & 0xFF, d = x & 0xFF;
  // The additions wrap modulo 2^32, and mixing them with the exclusive or makes the order of the
  // operations matter.
  return ((s_[0][a] + s_[1][b]) ^ s_[2][c]) + s_[3][d];
}

void BlowfishDescrambler::BlowfishEncryptBlock(uint32_t* left, uint32_t* right) const {
  uint32_t l = *left, r = *right;
  for (int32_t i = 0; i < kRounds; ++i) {
    l ^= p_[i];
    r ^= F(l);
    const uint32_t t = l;
    l = r;
    r = t;
  }
  // Undoes the swap of the last round, which the cipher does not have, before the two final
  // subkeys are applied.
  const uint32_t t = l;
  l = r;
  r = t;
  r ^= p_[kRounds];
  l ^= p_[kRounds + 1];
  *left = l;
  *right = r;
}

void BlowfishDescrambler::BlowfishDecryptBlock(uint32_t* left, uint32_t* right) const {
  uint32_t l = *left, r = *right;
  // The same network with the subkeys in reverse: 17 down to 2 in the rounds, then 1 and 0.
  for (int32_t i = kRounds + 1; i > 1; --i) {
    l ^= p_[i];
    r ^= F(l);
    const uint32_t t = l;
    l = r;
    r = t;
  }
  const uint32_t t = l;
  l = r;
  r = t;
  r ^= p_[1];
  l ^= p_[0];
  *left = l;
  *right = r;
}

void BlowfishDescrambler::BlowfishSetKey(const uint8_t* key, int32_t keySize) {
  unused_[0] = unused_[1] = 0;
  // Each new key also resets the start vector of the chained modes to zero.
  ivLeft_ = ivRight_ = 0;
  std::memcpy(p_, kBlowfishInitialP, sizeof(p_));
  std::memcpy(s_, kBlowfishInitialS, sizeof(s_));
  const int32_t n = keySize > kMaxKeyBytes ? kMaxKeyBytes : keySize;
  // A null key or a size below 1 skips the mixing and leaves the initial tables for the steps
  // below.
  if (key && n > 0) {
    int32_t k = 0;
    for (uint32_t& word : p_) {
      uint32_t data = 0;
      for (int b = 0; b < 4; ++b) {
        // The key repeats cyclically over the subkeys: the bytes a, b, c give the words abca,
        // bcab, cabc and so on.
        data = (data << 8) | key[k];
        k = (k + 1) % n;
      }
      word ^= data;
    }
  }
  // The pair is carried from one encryption to the next and on into s_, and each step already uses
  // the entries replaced before it. Neither the order of the loops nor the running values can
  // change without yielding different tables.
  uint32_t l = 0, r = 0;
  for (int32_t i = 0; i < kRounds + 2; i += 2) {
    BlowfishEncryptBlock(&l, &r);
    p_[i] = l;
    p_[i + 1] = r;
  }
  for (auto& box : s_) {
    for (int32_t i = 0; i < 256; i += 2) {
      BlowfishEncryptBlock(&l, &r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
}

void BlowfishDescrambler::BlowfishEncryptBuffer(const uint8_t* src, uint8_t* dst, int32_t length, int32_t mode) const {
  // Any other length returns with dst untouched and without a report to the caller.
  if (length < 0 || length % 8 != 0) return;
  // The chain lives in locals, so each call starts from the stored vector again; a message split
  // over two calls is not chained across them.
  uint32_t chainL = ivLeft_, chainR = ivRight_;
  for (int32_t at = 0; at < length; at += 8) {
    uint32_t l = LoadBigEndian(src + at), r = LoadBigEndian(src + at + 4);
    if (mode == kBlowfishCbc) {
      l ^= chainL;
      r ^= chainR;
      BlowfishEncryptBlock(&l, &r);
      chainL = l;
      chainR = r;
    } else if (mode == kBlowfishCfb) {
      // In this mode the cipher runs on the chain value, and the data is only combined with its
      // output.
      BlowfishEncryptBlock(&chainL, &chainR);
      l ^= chainL;
      r ^= chainR;
      chainL = l;
      chainR = r;
    } else {
      BlowfishEncryptBlock(&l, &r);
    }
    StoreBigEndian(l, dst + at);
    StoreBigEndian(r, dst + at + 4);
  }
}

void BlowfishDescrambler::BlowfishDecryptBuffer(const uint8_t* src, uint8_t* dst, int32_t length, int32_t mode) const {
  if (length < 0 || length % 8 != 0) return;
  uint32_t chainL = ivLeft_, chainR = ivRight_;
  for (int32_t at = 0; at < length; at += 8) {
    // The ciphertext is kept aside because the next block's chain needs it; this also allows dst
    // to be the same buffer as src.
    const uint32_t cl = LoadBigEndian(src + at), cr = LoadBigEndian(src + at + 4);
    uint32_t l = cl, r = cr;
    if (mode == kBlowfishCbc) {
      BlowfishDecryptBlock(&l, &r);
      l ^= chainL;
      r ^= chainR;
      chainL = cl;
      chainR = cr;
    } else if (mode == kBlowfishCfb) {
      // Decoding encrypts here too, since it must reproduce the values that were combined with the
      // data.
      BlowfishEncryptBlock(&chainL, &chainR);
      l ^= chainL;
      r ^= chainR;
      chainL = cl;
      chainR = cr;
    } else {
      BlowfishDecryptBlock(&l, &r);
    }
    StoreBigEndian(l, dst + at);
    StoreBigEndian(r, dst + at + 4);
  }
}

uint32_t BlowfishDescrambler::Encode(const uint8_t* src, uint32_t size, const uint8_t* key, uint32_t keySize,
                                     uint8_t* dst, uint32_t) {
  if (!src || !key || !dst || size == 0 || keySize == 0) return 0;
  // The size is compared while still unsigned, so a huge value cannot turn negative in the cast.
  BlowfishSetKey(key, keySize > static_cast<uint32_t>(kMaxKeyBytes) ? kMaxKeyBytes : static_cast<int32_t>(keySize));
  // Rounds down to whole blocks; a size below one block leaves everything to EncodeTail, which
  // receives the key size uncut.
  const uint32_t whole = size / kDescramblerBlock * kDescramblerBlock;
  for (uint32_t at = 0; at < whole; at += kDescramblerBlock) {
    BlowfishEncryptBuffer(src + at, dst + at, kDescramblerBlock, kBlowfishEcb);
  }
  if (size > whole) EncodeTail(src + whole, size - whole, key, keySize, dst + whole);
  return 1;
}

// Splits the data exactly as Encode does, so that each part meets the inverse of the routine that
// wrote it. A null pointer or zero size returns 0 with nothing written.
uint32_t BlowfishDescrambler::Decode(const uint8_t* src, uint32_t size, const uint8_t* key, uint32_t keySize,
                                     uint8_t* dst, uint32_t) {
  if (!src || !key || !dst || size == 0 || keySize == 0) return 0;
  BlowfishSetKey(key, keySize > static_cast<uint32_t>(kMaxKeyBytes) ? kMaxKeyBytes : static_cast<int32_t>(keySize));
  const uint32_t whole = size / kDescramblerBlock * kDescramblerBlock;
  for (uint32_t at = 0; at < whole; at += kDescramblerBlock) {
    BlowfishDecryptBuffer(src + at, dst + at, kDescramblerBlock, kBlowfishEcb);
  }
  if (size > whole) DecodeTail(src + whole, size - whole, key, keySize, dst + whole);
  return 1;
}
