// The mask refinement stage: makes a gray mask follow the edges of a guide of
// its size, in place, either through the bilateral solver (a confidence map
// from the mask's softness, the solve, edge-preserving smoothing and a small
// box mean) or through the fast guided filter; either may then hand a copy
// out and finish with a median and the contrast curve.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "refine/solver/bilateral_solver_run.h"
#include "refine/stage/refine_options.h"
#include "taskpool/task_pool.h"

// The solver path's settings.
constexpr BilateralSolverParams kRefineSolverParams = {25, 10, 20, 128.0f};
constexpr int32_t kRefineConfidenceGain = 5;

// The guided path's radius for a guide of width x height:
// min(width, height) x 0.06 x min(subjectFraction, 0.3) in single precision,
// truncated, at least 5; a fraction that is not a number counts as 0.
int32_t RefineGuidedRadius(int32_t width, int32_t height, float subjectFraction);

// Refines `mask` (gray, the guide's size) against `guide`: the solver path
// when opt->useSolver is set (the guide then has 3 bytes per pixel), else the
// guided path after writing 0 to opt->wideScale. `aux` must have a plane and
// is not otherwise read. `pool` runs the solver's, the smoothing's and the
// box mean's bands.
// Returns 0; kRefocusBadArgument, touching nothing, for a missing image,
// plane or option record, a mask that is not gray or whose size differs from
// the guide's; else the first failing step's result, with the mask as the
// steps before it left it.
int RefineMaskStage(MemMgr mm, TaskPool* pool, const ImageDescriptor* aux, const ImageDescriptor* guide,
                    RefineOptions* opt, ImageDescriptor* mask);

// The guided path: GuidedFilterImage of the mask against the guide (gray or
// BGR) with RefineGuidedRadius at scale 8 when opt->wideScale is set, else 2;
// then the copy, median and contrast curve as opt asks. `pool` is not used.
// Results as RefineMaskStage.
int RefineMaskGuided(MemMgr mm, TaskPool* pool, const ImageDescriptor* aux, const ImageDescriptor* guide,
                     const RefineOptions* opt, ImageDescriptor* mask);
