// The tone curves and ramps of the body-side priors. A curve entry x is the
// output for input x; masks hold background weight (255 background).
#pragma once

#include <cstdint>

// Profile shaping inside the subject rectangle, by how much taller than the
// smallest face the subject is (level 1 a tall body, level 3 a short one).
extern const uint8_t RampCurveLevel1[256];
extern const uint8_t RampCurveLevel2[256];
extern const uint8_t RampCurveLevel3[256];

// Turns inverted profile values into per-line limits of the face ramp prior.
extern const uint8_t MaskConcaveLut[256];

// Turns inverted ramp values into per-line limits of the orientation profile.
extern const uint8_t OrientationCapLut[256];

// Entry i is i / 2 and 255 - i / 2: one ramp over the whole axis.
extern const int32_t RisingRamp512[512];
extern const int32_t FallingRamp512[512];

// Share of a standing person's pixels in eight equal bins along the up-down
// axis, head first; the shares sum to 1.
extern const float PersonTemplate[8];
