/*
 * Multiplies a compressed row-wise matrix by a vector, over contiguous row ranges that each write
 * their own part of y. Sums are added to y, so a caller wanting the plain product must zero it
 * first.
 */
#include "refine/solver/sparse_mul_vec.h"

#include <algorithm>

#include "taskpool/banded_run.h"

namespace {

void MultiplyRows(const SparseMulVecJob& job) {
  const int32_t* outer = job.A->outerIndexPtr();
  const int32_t* inner = job.A->innerIndexPtr();
  const float* values = job.A->valuePtr();
  for (int32_t i = job.rowStart; i < job.rowEnd; ++i) {
    float sum = 0.0f;
    for (int32_t k = outer[i]; k < outer[i + 1]; ++k) sum += values[k] * job.x[inner[k]];
    job.y[i] += sum;
  }
}

}  // namespace

void SparseMulVecTask(void* job) { MultiplyRows(*static_cast<const SparseMulVecJob*>(job)); }

void SparseMulVec(const GridMatrix* A, const float* x, float* y, TaskPool* pool, int32_t threadCount) {
  const int32_t rows = static_cast<int32_t>(A->outerSize());
  const int32_t k = std::min(threadCount, kSparseMulVecMaxTasks);
  if (!pool || k < 1) {
    MultiplyRows(SparseMulVecJob{A, x, y, 0, rows});
    return;
  }
  // The last range takes the remainder: 10 rows with k = 3 give a span of 2 and ranges 0-2, 2-4,
  // 4-6 and 6-10.
  const int32_t span = rows / (k + 1);
  SparseMulVecJob jobs[kSparseMulVecMaxTasks + 1];
  for (int32_t r = 0; r <= k; ++r) {
    jobs[r] = SparseMulVecJob{A, x, y, r * span, r == k ? rows : (r + 1) * span};
  }
  int32_t ids[kSparseMulVecMaxTasks + 1];
  RunBandTasks(pool, SparseMulVecTask, jobs, k + 1, ids, FirstBand::kCaller);
}
