/*
 * Turns text into chained hexadecimal, in which a changed character alters the digits of
 * everything after it.
 */
#include "tools/hextext/hex_text_encoder.h"

std::string EncodeHexText(std::string plain, uint8_t startByte) {
  static const char kDigits[] = "0123456789ABCDEF";
  plain.resize((plain.size() + 7) / 8 * 8, ' ');
  std::string out;
  out.reserve(2 * plain.size() + 2);
  uint8_t prev = startByte;
  const auto put = [&out](uint8_t b) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  };
  for (char c : plain) {
    prev = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ prev);
    put(prev);
  }
  // The check byte repeats the last chained byte, or the start byte for empty text.
  put(prev);
  return out;
}
