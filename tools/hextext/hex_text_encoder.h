// The encoding that the style renderer's program decoder reads back
// (style/hex_text_decoder.h): the plain text padded with spaces to a multiple
// of 8 bytes, chained by XOR from the start byte, a check byte appended, and
// written as upper-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>

// The encoded form of `plain`, which must not hold a NUL byte.
std::string EncodeHexText(std::string plain, uint8_t startByte);
