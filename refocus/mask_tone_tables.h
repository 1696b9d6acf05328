// Tone curves of the engine's mask steps, applied with ApplyLut: entry x is
// the output for input x. The masks hold the subject as 255.
#pragma once

#include <cstdint>

// Pushes the soft edge of a network mask towards the background before its
// guided filter: grey values fall, 255 stays.
extern const uint8_t MaskConvexLut[256];
