/*
 * Each encoded byte is XORed with the one before it, the last byte only confirms the chain, and
 * the buffer stays the decoder's unless TakeDecoded passes it on.
 */
#include "style/hex_text_decoder.h"

#include <cstring>

#include "platform/nu_mem.h"

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

HexTextDecoder::~HexTextDecoder() { NuMemFree(nullptr, held_); }

uint8_t* HexTextDecoder::Decode(const char* text) {
  NuMemFree(nullptr, held_);
  held_ = nullptr;
  if (!text) return nullptr;
  const size_t length = std::strlen(text);
  const size_t n = length / 2;
  // Eighteen digits make n = 9 and yield 8 plain bytes. A single byte would pass the modulo test
  // without carrying any text.
  if (length == 0 || length % 2 != 0 || n == 1 || (n - 1) % 8 != 0) return nullptr;
  uint8_t* buffer = static_cast<uint8_t*>(NuMemAlloc(nullptr, n));
  if (!buffer) return nullptr;
  // The loop never writes the last byte, so this fill supplies the terminating 0.
  NuMemSet(buffer, 0, n);
  uint8_t prev = kHexTextStartByte;
  for (size_t i = 0; i < n; ++i) {
    const int high = DigitValue(text[2 * i]), low = DigitValue(text[2 * i + 1]);
    const uint8_t b = static_cast<uint8_t>(16 * high + low);
    if (high < 0 || low < 0 || (i == n - 1 && b != prev)) {
      NuMemFree(nullptr, buffer);
      return nullptr;
    }
    if (i < n - 1) {
      buffer[i] = prev ^ b;
      prev = b;
    }
  }
  held_ = buffer;
  return buffer;
}

void HexTextDecoder::TakeDecoded(const char* text, uint8_t** out) {
  if (!text || !out) return;
  *out = Decode(text);
  held_ = nullptr;
}
