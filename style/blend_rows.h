// Row kernels of the blend by mask: d = ((255 - m) * s + m * d + 128) >> 8, so
// m = 255 keeps the rendered byte d and m = 0 brings back the sharp byte s
// (both scaled by 255 / 256 and rounded). Each NEON kernel handles a multiple
// of 16 pixels; its _Any_NEON wrapper runs it on the bulk and the scalar twin
// on the rest.
#pragma once

#include <cstdint>

void BlendMaskLumaRow_C(const uint8_t* sharp, uint8_t* dst, const uint8_t* mask, int count);
void BlendMaskLumaRow_NEON(const uint8_t* sharp, uint8_t* dst, const uint8_t* mask, int count);
void BlendMaskLumaRow_Any_NEON(const uint8_t* sharp, uint8_t* dst, const uint8_t* mask, int count);

// `pairs` interleaved chroma pairs; both bytes of pair k blend with mask[2k].
void BlendMaskChromaRow_C(const uint8_t* sharp, uint8_t* dst, const uint8_t* mask, int pairs);
void BlendMaskChromaRow_NEON(const uint8_t* sharp, uint8_t* dst, const uint8_t* mask, int pairs);
void BlendMaskChromaRow_Any_NEON(const uint8_t* sharp, uint8_t* dst, const uint8_t* mask, int pairs);
