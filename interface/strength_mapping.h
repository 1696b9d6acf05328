// How the host's blur strength becomes the engine's fStrength (and, for some
// frames, the highlight gain bokehLevel).
#pragma once

#include <cstdint>

#include "refocus/refocus_records.h"

struct StrengthState {
  float strength;    // the host's
  float sizeFactor;  // 1.0, and 0.8 for good from the first small preview frame on
  float gain;        // factor of the video object's second rule
};

// Preview frames (flag 1): a frame whose shorter side is at most 480 turns
// sizeFactor to 0.8 for good; fStrength = strength x sizeFactor. Other frames:
// fStrength = strength, and a strength above 2.0 sets bokehLevel 12.
void MapBlurStrengthImage(int32_t width, int32_t height, uint32_t flag, StrengthState* state, RefocusParam* param);

// Preview frames: as the still-image rule. Other frames: the strength raised
// to a power that falls with the frame size, limited to [0, 1], times gain;
// bokehLevel from 24 (fStrength up to 0.35) rising linearly to 40 (0.5 and
// above).
void MapBlurStrengthVideo(int32_t width, int32_t height, uint32_t flag, StrengthState* state, RefocusParam* param);
