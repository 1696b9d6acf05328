// The fast bilateral solver: finds the image that stays close to an 8-bit
// target where the confidence is high and is smooth inside regions of similar
// colour of a three-channel guide. Pixels are splatted into the vertices of
// the guide's bilateral grid, a sparse system over the vertices is solved by a
// Jacobi-preconditioned conjugate gradient, and every pixel takes the value of
// its vertex.
#pragma once

#include <cstdint>

#include "refine/solver/bilateral_grid.h"
#include "refine/solver/bilateral_solver_run.h"
#include "taskpool/task_pool.h"

struct BilateralSolver {
  const BilateralGrid* grid;  // not owned
  float lambda;
  GridMatrix Dm;      // diagonal: the pixel count of every vertex
  GridMatrix smooth;  // Dm - Dn B Dn
};

// Passes of the bistochastization run by BilateralSolverCreate.
constexpr int32_t kBistochastizePasses = 10;

// Products of the system from this many stored entries on run on the pool.
constexpr int64_t kSolverPoolMinNonZeros = 20000;

// Fills `solver` over `grid` (which must outlive it) and bistochastizes it:
// 0, or 4 when memory runs out (the solver then holds no matrices).
int BilateralSolverCreate(BilateralSolver* solver, const BilateralGrid* grid, float lambda);

// Frees the solver's matrices.
void BilateralSolverDestroy(BilateralSolver* solver);

// Normalises the grid's blur so that every vertex receives as much as it
// holds, in `passes` passes, and forms Dm and smooth: 0, or 4 when memory runs
// out.
int Bistochastize(BilateralSolver* solver, int32_t passes);

// Splats target and confidence (width x height bytes each, at their pitches)
// into the vertices, solves with at most `iterations` steps and slices the
// solution, clamped to 0..255, into `out` (which may be the target plane).
// 0, or 4 when memory runs out (out is then untouched).
int BilateralSolverSolve(BilateralSolver* solver, TaskPool* pool, const uint8_t* target, int32_t width, int32_t height,
                         int32_t targetPitch, const uint8_t* confidence, int32_t confidencePitch, uint8_t* out,
                         int32_t outPitch, int32_t iterations);
