// The contrast curve of the refined masks: an S-shaped tone table applied
// with ApplyLut (entry x is the output for input x) that steepens a soft mask
// edge around its middle while keeping 0 and 255.
#pragma once

#include <cstdint>

extern const uint8_t MaskContrastLut[256];
