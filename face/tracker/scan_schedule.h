// Where the tracker's full detections look: a cycle of eight scan phases,
// each a rectangle of the frame (the whole frame, its centre or a quarter)
// and a choice of pyramid levels, so that each run searches a part of the
// frame or of the range of face sizes.
#pragma once

#include <cstdint>

#include "face/tracker/tracked_face.h"

constexpr int32_t kScanPhaseCount = 8;
// A new tracker starts with the large faces of the whole frame.
constexpr int32_t kFirstScanPhase = 7;

// The scan rectangle of phase 1 to 8 in pixels of a W x H frame, as a record
// with detected 1 and orientation -1 (any); any other phase searches the
// whole frame.
TrackedFace ScanRegionOfPhase(int32_t phase, int32_t W, int32_t H);

// 1 -> 2 -> ... -> 8 -> 1.
int32_t NextScanPhase(int32_t phase);
