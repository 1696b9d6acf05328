// Adding one bias value per channel to a stack of planes.
#pragma once

#include <cstdint>

// Adds bias[c] to the first width * height floats of plane c (planes
// planeStride floats apart, 16-byte aligned); the floats beyond them keep
// their values. Sixteen floats per step, then one at a time.
void AddBiasPlanes(float* data, int32_t channels, int32_t width, int32_t height, int32_t planeStride,
                   const float* bias);

// Scalar twin of AddBiasPlanes: the same sums, one float at a time.
void AddBiasPlanes_C(float* data, int32_t channels, int32_t width, int32_t height, int32_t planeStride,
                     const float* bias);
