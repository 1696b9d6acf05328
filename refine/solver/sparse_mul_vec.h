// The sparse matrix times dense vector product of the bilateral solver, with
// its rows split over a task pool.
#pragma once

#include <cstdint>

#include "refine/solver/bilateral_grid.h"
#include "taskpool/task_pool.h"

// Most tasks one product submits; the calling thread takes one more range.
constexpr int32_t kSparseMulVecMaxTasks = 3;

// One range of rows of a product.
struct SparseMulVecJob {
  const GridMatrix* A;
  const float* x;
  float* y;
  int32_t rowStart;
  int32_t rowEnd;  // exclusive
};

// y += A x over the stored rows of A, which must be compressed (as setFromTriplets
// and evaluated expressions leave it). With a pool and a
// threadCount of at least 1, min(threadCount, 3) + 1 row ranges are formed; the
// calling thread does the first and the pool the others (a range the pool
// refuses runs on the calling thread). Rows are independent, so the result
// does not depend on the split.
void SparseMulVec(const GridMatrix* A, const float* x, float* y, TaskPool* pool, int32_t threadCount);

// Task body of SparseMulVec for one SparseMulVecJob.
void SparseMulVecTask(void* job);
