/*
 * Checks that both descramblers undo their own encoding, refuse missing arguments and lay out
 * blocks and tail bytes as expected. The parameterised tests run the common contract on both kinds
 * through CreateDescrambler. The later ones use the concrete classes, comparing Blowfish with
 * known vectors first and then using its block calls to check the encoded 64-byte blocks and the
 * buffer modes. A Blowfish object needs its key set before any block or buffer call, and its
 * initialisation vector before the chained modes.
 */
#include "interface/descrambler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "interface/blowfish_descrambler.h"
#include "interface/blowfish_tables.h"
#include "interface/shape_resource_key.h"
#include "interface/xor_permute_descrambler.h"
#include "support/random_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A descrambler of one kind, released at the end of the scope.
struct Made {
  Descrambler* d = nullptr;
  // A failed creation is only reported, and d stays null for the destructor to skip.
  explicit Made(int32_t type) { EXPECT_EQ(CreateDescrambler(type, &d), 0); }
  // Expecting 0 here also shows that the test left no extra reference behind.
  ~Made() {
    if (d) {
      EXPECT_EQ(d->Release(), 0);
    }
  }
};

// Sixteen characters and a terminating zero, so sizeof would give 17; the tests pass 16
// themselves.
const uint8_t kKey16[] = "quorvel_shape_k1";

// Two digits make one byte, so "0A1B" gives 0x0A, 0x1B. An odd last digit is dropped, and text
// that is not hexadecimal makes stoul throw.
Bytes HexBytes(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

class BothKinds : public testing::TestWithParam<int32_t> {};

TEST_P(BothKinds, DecodeUndoesEncodeForEveryLength) {
  Made made(GetParam());
  // The sizes lie around the 64-byte block: 63 is all tail, 64 has none, 65 leaves one byte, and
  // 20164 is 315 blocks and a tail of 4.
  for (uint32_t size : {1u, 3u, 8u, 12u, 63u, 64u, 65u, 127u, 128u, 4096u, 20164u}) {
    const Bytes plain = RandomBytes(size, size);
    Bytes scrambled(size), back(size);
    ASSERT_EQ(made.d->Encode(plain.data(), size, kKey16, 16, scrambled.data(), 0), 1u);
    // A very short input, reversed and XORed, can equal its plain bytes by chance, so only sizes
    // from 8 up are compared.
    if (size >= 8) {
      EXPECT_NE(scrambled, plain) << size;
    }
    ASSERT_EQ(made.d->Decode(scrambled.data(), size, kKey16, 16, back.data(), 0), 1u);
    EXPECT_EQ(back, plain) << size;
    // In place, too.
    Bytes inPlace = plain;
    // The scrambled bytes must match those of the two-buffer call; a round trip alone would miss
    // an in-place form with a different result.
    ASSERT_EQ(made.d->Encode(inPlace.data(), size, kKey16, 16, inPlace.data(), 0), 1u);
    EXPECT_EQ(inPlace, scrambled) << size;
    ASSERT_EQ(made.d->Decode(inPlace.data(), size, kKey16, 16, inPlace.data(), 0), 1u);
    EXPECT_EQ(inPlace, plain) << size;
  }
}

TEST_P(BothKinds, RefusesMissingArgumentsWritingNothing) {
  Made made(GetParam());
  const Bytes plain = RandomBytes(100, 7);
  Bytes out(100, 0x5A);
  const Bytes untouched = out;
  // Round 0 goes to Encode and round 1 to Decode, with one argument missing or zero in each call.
  for (int op = 0; op < 2; ++op) {
    auto call = [&](const uint8_t* src, uint32_t size, const uint8_t* key, uint32_t keySize, uint8_t* dst) {
      return op == 0 ? made.d->Encode(src, size, key, keySize, dst, 0)
                     : made.d->Decode(src, size, key, keySize, dst, 0);
    };
    EXPECT_EQ(call(nullptr, 100, kKey16, 16, out.data()), 0u);
    EXPECT_EQ(call(plain.data(), 0, kKey16, 16, out.data()), 0u);
    EXPECT_EQ(call(plain.data(), 100, nullptr, 16, out.data()), 0u);
    EXPECT_EQ(call(plain.data(), 100, kKey16, 0, out.data()), 0u);
    EXPECT_EQ(call(plain.data(), 100, kKey16, 16, nullptr), 0u);
  }
  // The buffer is never refilled between calls, so this one comparison covers all ten.
  EXPECT_EQ(out, untouched);
}

TEST_P(BothKinds, TailIsXoredWithTheKeyAndReversed) {
  Made made(GetParam());
  // Only the bytes after the last whole block: a 3-byte input with a zero key
  // comes out reversed.
  const uint8_t zeroKey[4] = {};
  const uint8_t in[3] = {1, 2, 3};
  uint8_t out[3];
  ASSERT_EQ(made.d->Encode(in, 3, zeroKey, 4, out, 0), 1u);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 1);
  // After 64 bytes the key starts again with the tail.
  const Bytes plain = RandomBytes(70, 9);
  Bytes scrambled(70);
  ASSERT_EQ(made.d->Encode(plain.data(), 70, kKey16, 16, scrambled.data(), 0), 1u);
  // 70 bytes are one block and a tail of 6: for k = 0, plain byte 64 XOR key byte 0 lands at 69,
  // and for k = 5, plain byte 69 XOR key byte 5 lands at 64.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(scrambled[64 + 5 - k], plain[64 + k] ^ kKey16[k]) << k;
}

// Each BothKinds test runs once per kind, and the lambda puts the kind's name into the test name
// in place of an index.
INSTANTIATE_TEST_SUITE_P(Kinds, BothKinds, testing::Values(kDescramblerXorPermute, kDescramblerBlowfish),
                         [](const testing::TestParamInfo<int32_t>& param) {
                           return std::string(param.param == kDescramblerXorPermute ? "XorPermute" : "Blowfish");
                         });

TEST(Descrambler, CreateAndCount) {
  // An address that is never followed: if it is still there after the refusals, the slot was not
  // written.
  Descrambler* d = reinterpret_cast<Descrambler*>(0x1);
  EXPECT_EQ(CreateDescrambler(2, &d), -1);
  EXPECT_EQ(CreateDescrambler(-1, &d), -1);
  EXPECT_EQ(d, reinterpret_cast<Descrambler*>(0x1));
  EXPECT_EQ(CreateDescrambler(0, nullptr), -1);
  ASSERT_EQ(CreateDescrambler(0, &d), 0);
  // AddRef and Release return the new count, so a fresh object goes from 1 to 2 and back.
  EXPECT_EQ(d->AddRef(), 2);
  EXPECT_EQ(d->Release(), 1);
  // The counted part of a descrambler keeps the base's kind.
  EXPECT_EQ(static_cast<RefCountedBase*>(static_cast<XorPermuteDescrambler*>(d))->GetObjectKind(), -1);
  EXPECT_EQ(d->Release(), 0);
  ASSERT_EQ(CreateDescrambler(1, &d), 0);
  EXPECT_EQ(static_cast<RefCountedBase*>(static_cast<BlowfishDescrambler*>(d))->GetObjectKind(), -1);
  EXPECT_EQ(d->Release(), 0);
}

// The key goes with the source position, not the output position. Where the permutation gives 37,
// the byte in block 1 is plain[64 + 37] XOR kKey16[5], as 37 % 16 is 5.
TEST(XorPermuteDescrambler, BlockIsTheKeyedBytesPermuted) {
  Made made(kDescramblerXorPermute);
  const Bytes plain = RandomBytes(128, 11);
  Bytes scrambled(128);
  ASSERT_EQ(made.d->Encode(plain.data(), 128, kKey16, 16, scrambled.data(), 0), 1u);
  for (uint32_t b = 0; b < 2; ++b) {
    for (uint32_t j = 0; j < 64; ++j) {
      // A 16-byte key runs four times over each block, restarting at each.
      const uint32_t from = kShapeBlockPermutation[j];
      EXPECT_EQ(scrambled[64 * b + j], plain[64 * b + from] ^ kKey16[from % 16]) << b << " " << j;
    }
  }
}

TEST(XorPermuteDescrambler, BuildPermutationTouchesEveryByte) {
  std::vector<int> seen(64, 0);
  // An index used twice would leave another one out, and that byte could not be decoded. at()
  // throws on an index past 63, so a bad table fails the test without a write outside the vector.
  for (uint32_t j = 0; j < 64; ++j) seen.at(kShapeBlockPermutation[j]) += 1;
  EXPECT_EQ(seen, std::vector<int>(64, 1));
  // The build's key must be printable ASCII throughout.
  for (uint32_t i = 0; i < kShapeResourceKeySize; ++i) {
    EXPECT_GE(kShapeResourceKey[i], 0x20);
    EXPECT_LE(kShapeResourceKey[i], 0x7E);
  }
}

// Looks at the first and last words of the P array and the S boxes; an entry lost in between would
// shift the last word.
TEST(BlowfishTables, DigitsOfPi) {
  EXPECT_EQ(kBlowfishInitialP[0], 0x243F6A88u);
  EXPECT_EQ(kBlowfishInitialP[17], 0x8979FB1Bu);
  EXPECT_EQ(kBlowfishInitialS[0][0], 0xD1310BA6u);
  EXPECT_EQ(kBlowfishInitialS[3][255], 0x3AC372E6u);
}

// All three are hexadecimal text: plain and cipher hold 8 bytes, the key any whole number of
// bytes. The pointers are borrowed, so the strings must outlive the vector.
struct BlockVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Reads big-endian, the first byte highest: 01 23 45 67 gives 0x01234567. Four bytes must follow
// from `at`.
uint32_t Word(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Decryption starts from the words that encryption left in l and r, so it must undo the computed
// cipher text, even if that differs from the expected one.
void ExpectBlock(const BlockVector& v) {
  BlowfishDescrambler bf;
  const Bytes key = HexBytes(v.key), plain = HexBytes(v.plain), cipher = HexBytes(v.cipher);
  bf.BlowfishSetKey(key.data(), static_cast<int32_t>(key.size()));
  uint32_t l = Word(plain, 0), r = Word(plain, 4);
  bf.BlowfishEncryptBlock(&l, &r);
  EXPECT_EQ(l, Word(cipher, 0)) << v.key << " " << v.plain;
  EXPECT_EQ(r, Word(cipher, 4)) << v.key << " " << v.plain;
  bf.BlowfishDecryptBlock(&l, &r);
  EXPECT_EQ(l, Word(plain, 0));
  EXPECT_EQ(r, Word(plain, 4));
}

TEST(Blowfish, PublishedVectors) {
  const BlockVector vectors[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
  };
  for (const BlockVector& v : vectors) ExpectBlock(v);
}

TEST(Blowfish, PublishedVariableKeyLengths) {
  // The same plain block under the first n bytes of one key, n = 1 to 24.
  const std::string key = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
  const char* ciphers[] = {"F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
                           "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
                           "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
                           "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
                           "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
                           "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080"};
  // Two digits make a byte: n = 3 takes "F0E1D2" and compares with ciphers[2]. The string k is a
  // named variable because BlockVector keeps only its pointer.
  for (size_t n = 1; n <= 24; ++n) {
    const std::string k = key.substr(0, 2 * n);
    ExpectBlock(BlockVector{k.c_str(), "FEDCBA9876543210", ciphers[n - 1]});
  }
}

// Blowfish's 18 subkey words could take in 72 key bytes, so a key of that length shows whether the
// schedule really stops at 56.
TEST(Blowfish, KeyBytesPastTheFiftySixthAreNotRead) {
  const Bytes longKey = RandomBytes(72, 13);
  Bytes otherTail = longKey;
  for (size_t i = 56; i < otherTail.size(); ++i) otherTail[i] ^= 0xFF;
  const Bytes plain = RandomBytes(256, 14);
  Bytes a(256), b(256), first56(256);
  Made made(kDescramblerBlowfish);
  // 192 bytes are three whole blocks, so no tail is involved, and the last 64 bytes of all three
  // outputs stay zero.
  ASSERT_EQ(made.d->Encode(plain.data(), 192, longKey.data(), 72, a.data(), 0), 1u);
  ASSERT_EQ(made.d->Encode(plain.data(), 192, otherTail.data(), 72, b.data(), 0), 1u);
  ASSERT_EQ(made.d->Encode(plain.data(), 192, longKey.data(), 56, first56.data(), 0), 1u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, first56);
}

// Equality with eight separate block calls shows that the encoder neither chains nor permutes
// these blocks, and that it reads and writes words big-endian.
TEST(Blowfish, EncodedBlockIsEightCodebookBlocks) {
  Made made(kDescramblerBlowfish);
  const Bytes plain = RandomBytes(64, 15);
  Bytes scrambled(64);
  ASSERT_EQ(made.d->Encode(plain.data(), 64, kKey16, 16, scrambled.data(), 0), 1u);
  BlowfishDescrambler bf;
  bf.BlowfishSetKey(kKey16, 16);
  for (size_t at = 0; at < 64; at += 8) {
    uint32_t l = Word(plain, at), r = Word(plain, at + 4);
    bf.BlowfishEncryptBlock(&l, &r);
    EXPECT_EQ(Word(scrambled, at), l) << at;
    EXPECT_EQ(Word(scrambled, at + 4), r) << at;
  }
}

TEST(Blowfish, BufferModes) {
  BlowfishDescrambler bf;
  bf.BlowfishSetKey(kKey16, 16);
  bf.SetInitialisationVector(0x01234567, 0x89ABCDEF);
  const Bytes plain = RandomBytes(40, 16);
  // Mode 7 is none of the named modes, yet it has to survive the same round trip.
  for (int32_t mode : {int32_t{kBlowfishEcb}, int32_t{kBlowfishCbc}, int32_t{kBlowfishCfb}, int32_t{7}}) {
    Bytes c(40), p(40);
    bf.BlowfishEncryptBuffer(plain.data(), c.data(), 40, mode);
    bf.BlowfishDecryptBuffer(c.data(), p.data(), 40, mode);
    EXPECT_EQ(p, plain) << mode;
    // The vector is the object's and does not move: a second run is the same.
    Bytes again(40);
    bf.BlowfishEncryptBuffer(plain.data(), again.data(), 40, mode);
    EXPECT_EQ(again, c) << mode;
    // In place.
    Bytes inPlace = plain;
    bf.BlowfishEncryptBuffer(inPlace.data(), inPlace.data(), 40, mode);
    EXPECT_EQ(inPlace, c) << mode;
    // In the chained modes a block's decryption needs the cipher block before it, which must not
    // be lost when plain text is written over it.
    bf.BlowfishDecryptBuffer(inPlace.data(), inPlace.data(), 40, mode);
    EXPECT_EQ(inPlace, plain) << mode;
  }
  // Chaining: block 1 of the chained mode is the codebook block of (plain 1
  // XOR cipher 0).
  Bytes cbc(16), ecb(16);
  bf.BlowfishEncryptBuffer(plain.data(), cbc.data(), 16, kBlowfishCbc);
  Bytes mixed(plain.begin() + 8, plain.begin() + 16);
  // The first 8 bytes of cbc are cipher block 0, which the chained mode mixes into plain block 1
  // before enciphering.
  for (int i = 0; i < 8; ++i) mixed[i] ^= cbc[i];
  bf.BlowfishEncryptBuffer(mixed.data(), ecb.data(), 8, kBlowfishEcb);
  EXPECT_TRUE(std::equal(ecb.begin(), ecb.begin() + 8, cbc.begin() + 8));
  // Cipher feedback: block 0 is the plain block XOR the enciphered vector.
  Bytes cfb(8), iv = HexBytes("0123456789ABCDEF"), ivOut(8);
  bf.BlowfishEncryptBuffer(plain.data(), cfb.data(), 8, kBlowfishCfb);
  // iv holds as bytes the vector that was set above as two words; codebook mode enciphers it
  // without mixing in the object's own vector.
  bf.BlowfishEncryptBuffer(iv.data(), ivOut.data(), 8, kBlowfishEcb);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cfb[i], plain[i] ^ ivOut[i]) << i;
}

TEST(Blowfish, PartialBlocksAreNotTouched) {
  BlowfishDescrambler bf;
  bf.BlowfishSetKey(kKey16, 16);
  const Bytes plain = RandomBytes(16, 17);
  Bytes out(16, 0x33);
  // 12 is no multiple of 8, and even its first whole block must stay unwritten.
  bf.BlowfishEncryptBuffer(plain.data(), out.data(), 12, kBlowfishEcb);
  // -8 is a multiple of 8, so this one tests the sign and not the remainder.
  bf.BlowfishDecryptBuffer(plain.data(), out.data(), -8, kBlowfishCbc);
  EXPECT_EQ(out, Bytes(16, 0x33));
}

}  // namespace
