// Row kernels of the mask statistics: thresholding, and the minimum and
// maximum of a row, whole or where a gate admits it. Each NEON kernel handles a
// multiple of 16 bytes; its _Any_NEON wrapper runs it on the bulk and the
// scalar twin on the rest.
#pragma once

#include <cstdint>

// dst[i] = src[i] > t ? 255 : 0.
void ThresholdRow_C(const uint8_t* src, uint8_t* dst, int count, uint8_t t);
void ThresholdRow_NEON(const uint8_t* src, uint8_t* dst, int count, uint8_t t);
void ThresholdRow_Any_NEON(const uint8_t* src, uint8_t* dst, int count, uint8_t t);

// *lo = min(*lo, row[i]) and *hi = max(*hi, row[i]) over the row.
void MinMaxRow_C(const uint8_t* row, int count, uint8_t* lo, uint8_t* hi);
void MinMaxRow_NEON(const uint8_t* row, int count, uint8_t* lo, uint8_t* hi);
void MinMaxRow_Any_NEON(const uint8_t* row, int count, uint8_t* lo, uint8_t* hi);

// The same over the entries whose gate is 255.
void GatedMinMaxRow_C(const uint8_t* row, const uint8_t* gate, int count, uint8_t* lo, uint8_t* hi);
void GatedMinMaxRow_NEON(const uint8_t* row, const uint8_t* gate, int count, uint8_t* lo, uint8_t* hi);
void GatedMinMaxRow_Any_NEON(const uint8_t* row, const uint8_t* gate, int count, uint8_t* lo, uint8_t* hi);
