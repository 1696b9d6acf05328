// Row kernels of the image adjustment, on 16-bit lanes. Each NEON kernel
// handles a multiple of 8 bytes; its _Any_NEON wrapper runs it on the bulk and
// the scalar twin on the rest, so no byte past `count` is read or written.
// The factors stay within the ranges that adjustment values of -100 to 100
// give, where every intermediate fits 16 bits.
#pragma once

#include <cstdint>

// y = clamp(128 + (((y - 128) * f) >> 7), 0, 255), f in [0, 256].
void ContrastRow_C(uint8_t* row, int count, int32_t f);
void ContrastRow_NEON(uint8_t* row, int count, int32_t f);
void ContrastRow_Any_NEON(uint8_t* row, int count, int32_t f);

// c = clamp(128 + ((((c - 128) * g) + 64) >> 7), 0, 255), g in [0, 256].
void SaturationRow_C(uint8_t* row, int count, int32_t g);
void SaturationRow_NEON(uint8_t* row, int count, int32_t g);
void SaturationRow_Any_NEON(uint8_t* row, int count, int32_t g);

// y = clamp(y + (((y - b) * a) >> 7), 0, 255) with b the blurred luma, a in
// [-128, 128].
void SharpenRow_C(uint8_t* luma, const uint8_t* blur, int count, int32_t a);
void SharpenRow_NEON(uint8_t* luma, const uint8_t* blur, int count, int32_t a);
void SharpenRow_Any_NEON(uint8_t* luma, const uint8_t* blur, int count, int32_t a);

// The same held back by a mask m: y = min(255, (m * y + (255 - m) * s) >> 8)
// with s the sharpened value; m = 255 keeps y (scaled by 255 / 256).
void SharpenMaskedRow_C(uint8_t* luma, const uint8_t* blur, const uint8_t* mask, int count, int32_t a);
void SharpenMaskedRow_NEON(uint8_t* luma, const uint8_t* blur, const uint8_t* mask, int count, int32_t a);
void SharpenMaskedRow_Any_NEON(uint8_t* luma, const uint8_t* blur, const uint8_t* mask, int count, int32_t a);
