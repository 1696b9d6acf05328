// Row kernels of the banded box filter: column sums that slide down the
// picture, and the window means of a row of prefix sums. Each NEON kernel
// handles a multiple of 8 entries; its _Any_NEON wrapper runs it on the bulk
// and the scalar twin on the rest.
#pragma once

#include <cstdint>

// col[i] += row[i], for 0 <= i < count.
void BoxColumnAdd_C(uint32_t* col, const uint8_t* row, int count);
void BoxColumnAdd_NEON(uint32_t* col, const uint8_t* row, int count);
void BoxColumnAdd_Any_NEON(uint32_t* col, const uint8_t* row, int count);

// col[i] += entering[i] - leaving[i] (modulo 2^32): the window moves down a row.
void BoxColumnSlide_C(uint32_t* col, const uint8_t* entering, const uint8_t* leaving, int count);
void BoxColumnSlide_NEON(uint32_t* col, const uint8_t* entering, const uint8_t* leaving, int count);
void BoxColumnSlide_Any_NEON(uint32_t* col, const uint8_t* entering, const uint8_t* leaving, int count);

// out[i] = start + col[0] + ... + col[i] (modulo 2^32): the running sum of a
// row of column sums.
void BoxPrefixRow_C(const uint32_t* col, int count, uint32_t start, uint32_t* out);
void BoxPrefixRow_NEON(const uint32_t* col, int count, uint32_t start, uint32_t* out);
void BoxPrefixRow_Any_NEON(const uint32_t* col, int count, uint32_t start, uint32_t* out);

// out[i] = ((prefix[i + n] - prefix[i]) * k + 2^21) >> 22 in 32-bit unsigned
// arithmetic: the mean of an n-wide window whose sum is at most 2^32 / k.
void BoxMeanRow_C(const uint32_t* prefix, int32_t n, uint32_t k, uint8_t* out, int count);
void BoxMeanRow_NEON(const uint32_t* prefix, int32_t n, uint32_t k, uint8_t* out, int count);
void BoxMeanRow_Any_NEON(const uint32_t* prefix, int32_t n, uint32_t k, uint8_t* out, int count);
