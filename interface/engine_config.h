// The engine configurations of the two algorithm objects, and the still
// object's choice of network by quality level.
#pragma once

#include <cstdint>

#include "refocus/refocus_records.h"

// Segmentation never waits for the worker, and masks are smoothed over time;
// a null Init option adds the external-mask mode (the face-guided prior).
constexpr uint32_t kObjectConfigFlags = 0x18000;
constexpr uint32_t kObjectConfigFlagsNullOption = 0x1a000;
// The call flag that a null Init option adds to the still captures of the
// object for good: the face ramp prior.
constexpr uint32_t kFaceRampCallFlag = 0x4000000;

// The still-image object's configuration: network B by `quality` (1: model
// 3 of side 112; 2 and any unknown level: model 4, side 192; 3 and 4: model
// 5, side 288), no preview network. *qualityMode receives the refinement
// mode of the level (2, 3, 3, 5; 3 for unknown levels).
RefocusConfig StillEngineConfig(bool nullOption, int32_t quality, int32_t* qualityMode);

// The video object's: network A (model 3, side 112) segmented by the
// engine's worker every 5 preview frames; refinement mode 3.
RefocusConfig VideoEngineConfig(bool nullOption, int32_t* qualityMode);
