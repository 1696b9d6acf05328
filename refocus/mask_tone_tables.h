// Tone curves of the engine's mask steps, applied with ApplyLut: entry x is
// the output for input x.
#pragma once

#include <cstdint>

// Pushes the soft edge of a network mask (subject 255) towards the
// background before its guided filter: grey values fall, 255 stays.
extern const uint8_t MaskConvexLut[256];

// Settles the refined still masks (background 255): levels up to 13 become 0
// and from 232 on 255, the soft band between is raised towards the
// background.
extern const uint8_t MaskFinishLut[256];

// Stretches a network mask over the full range before the still refinement
// chains: the first eight levels become 0, the last three 255.
extern const uint8_t MaskStretchLut[256];
