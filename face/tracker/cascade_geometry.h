// The box arithmetic of the tracker's cascade: regression, squaring, the
// image pyramid of a scan rectangle, the size variants of large proposals,
// the order in which orientations are tried and the orientation network's
// verdict.
#pragma once

#include <cstdint>

#include "face/boxes/candidate_list.h"
#include "face/tracker/tracked_face.h"
#include "platform/nu_mem.h"

// The pyramid's level sizes shrink by this factor from one level to the next.
constexpr float kPyramidStep = 0.709f;
constexpr int32_t kMaxPyramidLevels = 20;

// Corrects box (x, y, w, h) by the network's edge offsets reg (left and
// right in units of the width, top and bottom of the height, as seen in the
// placement of `code`); the result takes box's other fields and orientation
// `code` (any code but 2, 3 and 4 acts as 1).
void ApplyBoxRegression(TrackedFace* out, int32_t code, int32_t width, int32_t height, const TrackedFace* box,
                        const float reg[4]);

// Makes the box square (side max(w, h)) about its centre.
void SquareAboutCentre(TrackedFace* box);

// The pyramid of a rw x rh pixel region searched with the 12-net.
struct CascadePyramid {
  float regionScale;  // s = max(M / (12 levelUnits), 1), M the longer side
  float minFaceSize;  // 12 when s is 1, else M / levelUnits
  int32_t levelCount;
  int32_t height[kMaxPyramidLevels];  // level sizes, coarsest (largest faces) first
  int32_t width[kMaxPyramidLevels];
  float levelScale[kMaxPyramidLevels];  // level width / rw; a level's face side is 12 / levelScale region pixels
};

// The levels from the coarsest (shorter side 12) up to the last whose sides
// stay within the region shrunk by s; at most kMaxPyramidLevels.
CascadePyramid PyramidOfRegion(int32_t rw, int32_t rh, int32_t levelUnits);

// Whether scan phase `phase` searches level `level` of `levelCount`: phase 7
// every level but the last, the others only the last.
bool PhaseSearchesLevel(int32_t phase, int32_t level, int32_t levelCount);

// For each box of `boxes` from index `first` on whose enlargement by 1 / 0.709
// would not fit in a W x H frame, appends a box of that size and one of 0.709
// times its size, both about its centre with its orientation and score.
void AddSizeVariants(MemMgr mgr, CandidateList* boxes, int32_t first, int32_t W, int32_t H);

// The i-th orientation code (i = 0 to 3) that a search tries for
// detectOrient: 4 gives 3, 1, 4, 2; 5 and 6 give i + 1; else -1.
int32_t OrientationTryOrder(int32_t i, uint32_t detectOrient);

// The FaceOrient code of the orientation network's four class scores (class
// k is the face turned counter-clockwise by k * 90 degrees): the first largest
// score wins; -1 when no score is above 0.
int32_t OrientNetClass(const float* scores);

// Raises minFaceSize to a quarter of the smallest face side (max(w, h)) of
// `boxes` when that is larger.
void RaiseMinFaceSize(const CandidateList* boxes, float* minFaceSize);
