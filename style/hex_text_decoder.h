// The renderers' OpenCL programs are stored as scrambled text: upper-case
// hexadecimal digits, two per byte, of a chained XOR encoding with a check
// byte at the end. The decoder turns such a text back into a NUL-terminated
// program source.
//
// For n bytes e[0] .. e[n - 1] (n % 8 == 1, n > 1): plain byte i of the n - 1
// is e[i] XOR e[i - 1], with e[-1] the start byte below, and the check byte
// e[n - 1] equals e[n - 2].
#pragma once

#include <cstdint>

constexpr uint8_t kHexTextStartByte = 0xA7;

class HexTextDecoder {
 public:
  HexTextDecoder() = default;
  ~HexTextDecoder();
  HexTextDecoder(const HexTextDecoder&) = delete;
  HexTextDecoder& operator=(const HexTextDecoder&) = delete;

  // Frees the buffer still held, decodes `text` and holds the result: n bytes,
  // the plain text and a terminating 0. Null for a null or malformed text (a
  // wrong length, a character outside 0-9 and A-F, a wrong check byte).
  uint8_t* Decode(const char* text);

  // Decodes `text` into *out and hands the buffer over (free it with
  // NuMemFree(nullptr, ...)); nothing happens when either is null.
  void TakeDecoded(const char* text, uint8_t** out);

 private:
  uint8_t* held_ = nullptr;
};
