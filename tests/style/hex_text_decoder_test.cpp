/*
 * Checks the decoder against the encoder that writes its texts, then against damaged texts, and
 * finally on the two stored kernel programs. The expected form is two characters plus 16 hex
 * digits for each block of 8 bytes, with short texts padded by spaces. One decoder holds one
 * result buffer, so a result has to be copied or taken before the next Decode call.
 */
#include "style/hex_text_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/nu_mem.h"
#include "style/program_texts.h"
#include "tools/hextext/hex_text_encoder.h"

namespace {

// Reads up to the first zero byte, so it relies on the decoder ending its output with one. A
// refusal becomes a marker string that can be compared like any other result.
std::string Decoded(HexTextDecoder& d, const std::string& text) {
  const uint8_t* out = d.Decode(text.c_str());
  return out ? std::string(reinterpret_cast<const char*>(out)) : std::string("<null>");
}

TEST(HexTextDecoder, RoundTripsTheEncoding) {
  std::mt19937 rng(4);
  HexTextDecoder d;
  for (int trial = 0; trial < 50; ++trial) {
    std::string plain(size_t(rng() % 100), ' ');
    // Values run from 1 to 126: a zero byte would end the decoded string early.
    for (char& c : plain) c = char(1 + rng() % 126);
    const std::string encoded = EncodeHexText(plain, kHexTextStartByte);
    std::string padded = plain;
    // Rounds the length up to whole blocks: 11 bytes become (11 + 7) / 8 * 8 = 16.
    padded.resize((plain.size() + 7) / 8 * 8, ' ');
    if (padded.empty()) {
      EXPECT_EQ(Decoded(d, encoded), "<null>");  // two characters: n = 1
      continue;
    }
    EXPECT_EQ(Decoded(d, encoded), padded) << trial;
  }
}

TEST(HexTextDecoder, RefusesMalformedTexts) {
  HexTextDecoder d;
  const std::string good18 = EncodeHexText("8 bytes!", kHexTextStartByte);
  const std::string good34 = EncodeHexText("sixteen bytes...", kHexTextStartByte);
  ASSERT_EQ(good18.size(), 18u);
  ASSERT_EQ(good34.size(), 34u);
  EXPECT_EQ(Decoded(d, good18), "8 bytes!");
  EXPECT_EQ(Decoded(d, good34), "sixteen bytes...");
  std::string lower = good18;
  for (char& c : lower) c = char(std::tolower(c));
  std::string wrongCheck = good18;
  // The replacement is still a valid digit, so the refusal must come from its value.
  wrongCheck[17] = wrongCheck[17] == '0' ? '1' : '0';
  std::string badDigit = good18;
  badDigit[4] = 'G';
  // Lengths 0, 3, 2, 20 and 17 do not fit 2 + 16 * n with n of at least 1. The last two texts have
  // a valid length and one bad character each.
  for (const std::string& text : {std::string(), std::string("ABC"), std::string("AB"), std::string(20, 'A'),
                                  good18.substr(0, 17), wrongCheck, badDigit}) {
    EXPECT_EQ(d.Decode(text.c_str()), nullptr) << text;
  }
  // Lower-case digits are refused unless the text has no letters at all.
  if (lower != good18) {
    EXPECT_EQ(d.Decode(lower.c_str()), nullptr);
  }
  EXPECT_EQ(d.Decode(nullptr), nullptr);
}

TEST(HexTextDecoder, HoldsOneBufferUnlessItIsTaken) {
  HexTextDecoder d;
  const std::string a = EncodeHexText("first text", kHexTextStartByte);
  const std::string b = EncodeHexText("second text", kHexTextStartByte);
  uint8_t* taken = nullptr;
  // The buffer now belongs to the caller, who frees it with NuMemFree.
  d.TakeDecoded(a.c_str(), &taken);
  ASSERT_NE(taken, nullptr);
  // The decoder no longer holds it: decoding again leaves it alone.
  ASSERT_NE(d.Decode(b.c_str()), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(taken)), "first text      ");
  NuMemFree(nullptr, taken);
  d.TakeDecoded(nullptr, &taken);
  d.TakeDecoded(a.c_str(), nullptr);
  // A buffer that cannot be had gives null.
  NuMemTestFailNth(nullptr, 1);
  EXPECT_EQ(d.Decode(a.c_str()), nullptr);
  NuMemTestFailNth(nullptr, 0);
}

TEST(HexTextDecoder, TheStoredProgramsDecodeToTheirKernels) {
  HexTextDecoder d;
  const uint8_t* kel = d.Decode(kKelProgramText);
  ASSERT_NE(kel, nullptr);
  // Copied at once, because the next Decode reuses or replaces the buffer.
  const std::string kelText(reinterpret_cast<const char*>(kel));
  for (const char* name : {"DoKel(", "DoKel_Cor(", "DoKel2(", "DoKel_Cor2(", "mcIntegAndBldKnl("}) {
    // The open bracket in each name keeps "DoKel(" from being satisfied by "DoKel2(" or
    // "DoKel_Cor(".
    EXPECT_NE(kelText.find(std::string("__kernel void ") + name), std::string::npos) << name;
  }
  const uint8_t* vur = d.Decode(kVurProgramText);
  ASSERT_NE(vur, nullptr);
  const std::string vurText(reinterpret_cast<const char*>(vur));
  for (const char* name : {"DoVur(", "DoVur2(", "mcIntegAndBldKnl("}) {
    EXPECT_NE(vurText.find(std::string("__kernel void ") + name), std::string::npos) << name;
  }
}

}  // namespace
