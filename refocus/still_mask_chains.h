// The refinement chains of still frames, one per quality mode: from the
// prepared masks (subject 255) to quarterMask at the size of quarterBgr.
#pragma once

#include <cstdint>

#include "refocus/refocus_context.h"

// The quality modes a still frame can be refined in.
constexpr int32_t kStillQualityModes = 6;

// Mode 4 leaves the subject as 255 in quarterMask; every other mode leaves
// the background weight (255 background) there.
constexpr int32_t kSubjectPolarityMode = 4;

// The bilateral solver's colour bin of mode 5 for a W x H quarter image and
// subject fraction s: roundf(sqrtf(s) x 0.025 x min(W, H)), taken as 6 up to
// 6, 16 from 17 on, else with its lowest bit cleared. A fraction that is
// negative or not a number counts as 0.
int32_t StillSolverBinWidth(int32_t width, int32_t height, float subjectFraction);

// The median size of modes 3 and 5: sqrtf(s) x 0.02 x min(W, H) rounded half
// up (in double precision), made odd, from 7 to 255.
int32_t StillMedianSize(int32_t width, int32_t height, float subjectFraction);

// Runs the chain of `mode` (0 to 5) on the context's masks of this frame:
// modes 0 and 1 start from fitMask, 2, 3 and 5 from netMask, 4 from fitMask
// with quarterFrame as guide. fitMask and netMask are changed in place as
// the chains go (inverted, toned, filtered). quarterMask must already have
// the size of quarterBgr. Returns 0, kRefocusBadArgument for another mode,
// or the first failing step's result.
int RunStillMaskChain(RefocusContext* ctx, int32_t mode);
