// The bilateral solver as its callers run it: one call that builds the
// guide's grid, solves and writes the result, without the sparse-matrix
// library in sight.
#pragma once

#include <cstdint>

#include "taskpool/task_pool.h"

struct BilateralSolverParams {
  int32_t iterations;    // most conjugate-gradient steps
  int32_t sigmaColor;    // colour bin width, at least 1
  int32_t sigmaSpatial;  // grid cell side before it is rounded down to even, at least 2
  float lambda;          // weight of smoothness against fidelity
};

// Builds the grid of `guide` (3 bytes per pixel), solves for `target` with
// `confidence` (every value at least 1) and writes the result into `out`,
// which may be the target plane. 0; 2 for a null plane or params, a side below
// 1, a pitch below the row, negative iterations or sigmas out of range; 4 when
// memory runs out (out is then untouched).
int BilateralSolverRun(TaskPool* pool, const uint8_t* guide, int32_t width, int32_t height, int32_t guidePitch,
                       const uint8_t* target, int32_t targetPitch, const uint8_t* confidence, int32_t confidencePitch,
                       const BilateralSolverParams* params, uint8_t* out, int32_t outPitch);
