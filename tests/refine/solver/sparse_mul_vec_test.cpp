/*
 * Tests SparseMulVec, which adds the product of a sparse matrix and x to y, against a plain row
 * loop. The results must be equal bit for bit whichever thread count is asked for, with or without
 * a pool, and also when the pool refuses part of the work.
 */
#include "refine/solver/sparse_mul_vec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/refusing_task_pool.h"
#include "support/scoped_task_pool.h"

namespace {

GridMatrix RandomMatrix(int32_t rows, int32_t cols, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  std::uniform_int_distribution<int32_t> column(0, cols - 1);
  std::vector<Eigen::Triplet<float, int32_t>> t;
  for (int32_t r = 0; r < rows; ++r) {
    if (r % 7 == 3) continue;  // rows without entries
    // Columns may repeat within a row. setFromTriplets adds such duplicates up, so a filled row
    // stores one to four entries.
    for (int32_t k = 0; k < 4; ++k) t.emplace_back(r, column(rng), value(rng));
  }
  GridMatrix m(rows, cols);
  m.setFromTriplets(t.begin(), t.end());
  return m;
}

std::vector<float> RandomVector(int32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> v(static_cast<size_t>(n));
  for (float& f : v) f = value(rng);
  return v;
}

// Row counts below, at and above the number of ranges, with and without a remainder.
TEST(SparseMulVec, AddsTheProductToYForEverySplit) {
  ScopedTaskPool pool(3);
  for (int32_t rows : {1, 3, 4, 5, 37, 400}) {
    const GridMatrix A = RandomMatrix(rows, rows + 2, uint32_t(rows));
    const std::vector<float> x = RandomVector(rows + 2, 1);
    const std::vector<float> y0 = RandomVector(rows, 2);
    std::vector<float> expected = y0;
    for (int32_t r = 0; r < rows; ++r) {
      // Sums the row before adding it to y. Float addition depends on the order, and the
      // comparison below has no tolerance.
      float sum = 0.0f;
      for (GridMatrix::InnerIterator it(A, r); it; ++it) sum += it.value() * x[size_t(it.col())];
      expected[size_t(r)] += sum;
    }
    for (TaskPool* p : {static_cast<TaskPool*>(nullptr), pool.get()}) {
      // Counts of -1 and 0, and 8 threads for a single row, must work like any other.
      for (int32_t threads : {-1, 0, 1, 2, 3, 8}) {
        std::vector<float> y = y0;
        SparseMulVec(&A, x.data(), y.data(), p, threads);
        EXPECT_EQ(y, expected) << rows << " rows, " << threads << " threads";
      }
    }
  }
}

TEST(SparseMulVec, RangesThePoolRefusesRunOnTheCallingThread) {
  const GridMatrix A = RandomMatrix(50, 50, 5);
  const std::vector<float> x = RandomVector(50, 6);
  std::vector<float> expected(50, 0.0f);
  SparseMulVec(&A, x.data(), expected.data(), nullptr, 0);
  // Two free places: two of the three ranges are accepted, the third refused.
  testsupport::RefusingTaskPool pool(2);
  // y starts at zero like expected, so a range that was dropped or run twice would show.
  std::vector<float> y(50, 0.0f);
  SparseMulVec(&A, x.data(), y.data(), pool.get(), 3);
  EXPECT_EQ(pool.accepted(), 2);
  EXPECT_EQ(y, expected);
}

}  // namespace
