/*
 * Tests the bilateral solver at two levels. Through BilateralSolverRun, a Problem of guide, target
 * and confidence planes goes in and an output plane comes back, checked against values that can be
 * worked out by hand. Through SolverOnGrid, the grid and the solver stay open to inspection, so
 * the matrices and the solution can be compared with dense Eigen computations of the same system.
 * The remaining tests hold the result fixed while the surroundings change: with or without a pool,
 * in place, with refused arguments, and with failing allocations. Inputs come from fixed seeds.
 */
#include "refine/solver/bilateral_solver.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "array_new_failure.h"
#include "platform/nu_mem.h"
#include "refocus/image/refocus_result.h"
#include "support/random_bytes.h"
#include "support/scoped_task_pool.h"
#include "support/test_plane.h"

namespace {

using testsupport::Plane;

// 8-bit planes with padding at the end of each row.
Plane FilledPlane(int32_t w, int32_t h, int32_t cn, uint8_t value) { return Plane(w, h, cn, 3, value); }
Plane RandomPlane(int32_t w, int32_t h, int32_t cn, uint32_t seed) { return Plane::Random(w, h, cn, 3, seed); }

// Confidence of at least 1 everywhere.
Plane RandomConfidence(int32_t w, int32_t h, uint32_t seed) {
  Plane c = RandomPlane(w, h, 1, seed);
  // Raising 0 to 1 gives each vertex that owns a pixel a positive confidence sum. The weighted
  // mean b / w in the tests below divides by that sum.
  for (uint8_t& v : c.bytes) v = std::max<uint8_t>(v, 1);
  return c;
}

// A guide made of a few flat regions with noise, as a photograph's edges give.
Plane RegionGuide(int32_t w, int32_t h, uint32_t seed) {
  Plane g = FilledPlane(w, h, 3, 0);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The left third is one region and the rest is split at half height. For w = 45, columns 0
      // to 14 get 40, the others 140 above and 220 below. With channel offsets up to 20 and noise
      // up to 6 the values run from 34 to 246, so the clamp does not flatten the noise.
      const int32_t base = (x * 3 < w) ? 40 : (y * 2 < h ? 140 : 220);
      for (int32_t c = 0; c < 3; ++c) g.at(x, y, c) = uint8_t(std::clamp(base + 10 * c + noise(rng), 0, 255));
    }
  }
  return g;
}

// The three planes must have the same width and height: Run passes the guide's size for all of
// them, and only the pitches separately.
struct Problem {
  Plane guide, target, confidence;
};

// Hands back the result code unchecked, so that the allocation failure test can expect an error
// from it.
int Run(TaskPool* pool, const Problem& p, const BilateralSolverParams& params, Plane* out) {
  return BilateralSolverRun(pool, p.guide.bytes.data(), p.guide.width, p.guide.height, p.guide.pitch,
                            p.target.bytes.data(), p.target.pitch, p.confidence.bytes.data(), p.confidence.pitch,
                            &params, out->bytes.data(), out->pitch);
}

// The 0xEE fill makes rows or padding that the solver touched, or failed to touch, visible to the
// caller. EXPECT is used because the fatal ASSERT macros need a function that returns void.
Plane RunOk(TaskPool* pool, const Problem& p, const BilateralSolverParams& params) {
  Plane out = FilledPlane(p.target.width, p.target.height, 1, 0xEE);
  EXPECT_EQ(Run(pool, p, params, &out), kRefocusOk);
  return out;
}

// Padding of every row beyond the width stays as it was.
void ExpectPaddingKept(const Plane& out, uint8_t fill) {
  // Columns are counted as bytes here, which fits one-channel planes; with three channels the
  // padding would start at 3 * width. A failed ASSERT leaves this helper but not the test that
  // called it.
  for (int32_t y = 0; y < out.height; ++y) {
    for (int32_t x = out.width; x < out.pitch; ++x) ASSERT_EQ(out.bytes[size_t(y) * out.pitch + x], fill) << y;
  }
}

// The order is iterations, sigmaColor, sigmaSpatial, lambda. BilateralGridBuild and SolverOnGrid
// take sigmaSpatial before sigmaColor, so the two middle numbers swap places when passed on.
const BilateralSolverParams kCallerParams{25, 10, 20, 128.0f};

TEST(BilateralSolverRun, ConstantTargetStaysWithinOneGreyLevel) {
  for (uint8_t t : {1, 77, 128, 254, 255}) {
    Problem p{RegionGuide(45, 38, 3), FilledPlane(45, 38, 1, t), RandomConfidence(45, 38, t)};
    for (const BilateralSolverParams& params : {kCallerParams, BilateralSolverParams{25, 6, 12, 128.0f}}) {
      const Plane out = RunOk(nullptr, p, params);
      for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
          // The solve works in floats and the result is truncated, so a 77 that comes out as
          // 76.999 is stored as 76. One level below is therefore accepted, but nothing above.
          // Adding 1 to the output happens in int and cannot wrap at 255.
          ASSERT_LE(out.at(x, y), t) << int(t);
          ASSERT_GE(out.at(x, y) + 1, t) << int(t);
        }
      }
      ExpectPaddingKept(out, 0xEE);
    }
  }
}

// With a zero target the confidence-weighted sums are zero as well, so there is no rounding to
// allow for and the comparison is exact.
TEST(BilateralSolverRun, ZeroTargetGivesZeroEverywhere) {
  Problem p{RandomPlane(30, 20, 3, 1), FilledPlane(30, 20, 1, 0), RandomConfidence(30, 20, 2)};
  const Plane out = RunOk(nullptr, p, kCallerParams);
  for (int32_t y = 0; y < out.height; ++y) {
    for (int32_t x = 0; x < out.width; ++x) ASSERT_EQ(out.at(x, y), 0);
  }
}

// One cell of one colour is one vertex, whose smoothness term vanishes: the
// result is the confidence-weighted mean of the target, truncated.
TEST(BilateralSolverRun, SingleVertexTakesTheConfidenceWeightedMean) {
  struct Case {
    uint8_t confLeft, confRight;
  };
  // Both halves have 24 pixels, so the pixel count cancels out. For confidences 1 and 255 the mean
  // is (200 * 1 + 20 * 255) / 256 = 20.7, truncated to 20; for 3 and 5 it is 700 / 8 = 87.5,
  // truncated to 87.
  for (const Case& c : {Case{1, 1}, Case{1, 255}, Case{255, 1}, Case{3, 5}}) {
    Problem p{FilledPlane(8, 6, 3, 90), FilledPlane(8, 6, 1, 0), FilledPlane(8, 6, 1, 0)};
    int64_t sum = 0, weight = 0;
    for (int32_t y = 0; y < 6; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        const bool left = x < 4;
        p.target.at(x, y) = left ? 200 : 20;
        p.confidence.at(x, y) = left ? c.confLeft : c.confRight;
        sum += int64_t(p.target.at(x, y)) * p.confidence.at(x, y);
        weight += p.confidence.at(x, y);
      }
    }
    // sigmaSpatial 8 spans the whole 8 by 6 image and the guide has one colour, which gives the
    // single vertex this test depends on.
    const Plane out = RunOk(nullptr, p, BilateralSolverParams{25, 200, 8, 128.0f});
    const int32_t mean = int32_t(float(sum) / float(weight));
    for (int32_t y = 0; y < 6; ++y) {
      for (int32_t x = 0; x < 8; ++x) ASSERT_NEAR(out.at(x, y), mean, 1) << int(c.confLeft) << " " << int(c.confRight);
    }
  }
}

// Where the confidence is high the result keeps the target; where it is low
// the result follows the confident pixels of the same colour region.
TEST(BilateralSolverRun, LowConfidencePixelsFollowConfidentNeighboursOfTheirRegion) {
  Problem p{RegionGuide(48, 40, 9), FilledPlane(48, 40, 1, 0), FilledPlane(48, 40, 1, 0)};
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 48; ++x) {
      const bool leftRegion = x * 3 < 48;
      // One pixel in five is unsure. On the left, sure pixels get 230 and unsure ones 20; on the
      // right it is the other way round. With weights 255 against 1, the four sure pixels of a
      // group of five on the left put the mean near 229.8.
      const bool unsure = (x + y) % 5 == 0;
      // Unsure pixels carry the wrong value.
      p.target.at(x, y) = (leftRegion != unsure) ? 230 : 20;
      p.confidence.at(x, y) = unsure ? 1 : 255;
    }
  }
  const Plane out = RunOk(nullptr, p, kCallerParams);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 48; ++x) {
      // Leaves out columns 14 to 18: x = 14 gives |42 - 48| = 6, while x = 13 gives 9 and is
      // checked.
      if (std::abs(x * 3 - 48) < 8) continue;  // cells across the region edge
      const int expected = x * 3 < 48 ? 230 : 20;
      ASSERT_NEAR(out.at(x, y), expected, 25) << x << "," << y;
    }
  }
}

// The per-vertex values of a solve, from its output and the grid's pixel map.
std::vector<int32_t> VertexValues(const BilateralGrid& grid, const Plane& out) {
  // A vertex that no pixel maps to keeps -1, which no output byte can equal.
  std::vector<int32_t> v(size_t(grid.vertexCount), -1);
  for (int32_t y = 0; y < out.height; ++y) {
    // Pixels of one vertex overwrite each other, which relies on the solver giving them all the
    // same value. The ids are packed by width, without the row padding that Plane has.
    for (int32_t x = 0; x < out.width; ++x) v[grid.pixelMap.ids[size_t(y) * out.width + x]] = out.at(x, y);
  }
  return v;
}

// Ties the lifetime of a grid to that of the solver created on it, so that a test can read the
// matrices and the pixel map beside the output. Failures are reported with EXPECT, since
// constructors cannot use the fatal macros.
struct SolverOnGrid {
  BilateralGrid grid;
  BilateralSolver solver;
  SolverOnGrid(const Plane& guide, int32_t sigmaSpatial, int32_t sigmaColor, float lambda) {
    EXPECT_EQ(BilateralGridBuild(&grid, nullptr, guide.bytes.data(), guide.width, guide.height, guide.pitch,
                                 sigmaSpatial, sigmaColor),
              kRefocusOk);
    EXPECT_EQ(BilateralSolverCreate(&solver, &grid, lambda), kRefocusOk);
  }
  // Undoes the constructor in reverse order: the solver was created from the grid's address, so it
  // goes first.
  ~SolverOnGrid() {
    BilateralSolverDestroy(&solver);
    BilateralGridRelease(&grid);
  }
  Plane Solve(const Problem& p, int32_t iterations) {
    Plane out = FilledPlane(p.target.width, p.target.height, 1, 0xEE);
    EXPECT_EQ(
        BilateralSolverSolve(&solver, nullptr, p.target.bytes.data(), p.target.width, p.target.height, p.target.pitch,
                             p.confidence.bytes.data(), p.confidence.pitch, out.bytes.data(), out.pitch, iterations),
        kRefocusOk);
    return out;
  }
};

TEST(BilateralSolver, SmoothMatrixIsTheBistochastizedBlur) {
  const Plane guide = RegionGuide(20, 14, 4);
  SolverOnGrid s(guide, 4, 24, 128.0f);
  const int32_t n = s.grid.vertexCount;
  const Eigen::MatrixXd B = Eigen::MatrixXd(s.grid.B.cast<double>());
  Eigen::VectorXd m = Eigen::VectorXd::Zero(n);
  // m counts the pixels of each vertex; it is the diagonal that Dm must hold.
  for (int32_t i = 0; i < s.grid.pixelCount; ++i) m[s.grid.pixelMap.ids[i]] += 1.0;
  Eigen::VectorXd nv = Eigen::VectorXd::Ones(n);
  // Each pass moves nv towards nv * (B * nv) = m, where the rows of the smoothness matrix sum to
  // zero and a constant costs nothing. The pass count must be the solver's own, because a scaling
  // that has not converged depends on it. With a single vertex one pass is enough: nv * nv * B =
  // m, so the matrix is 0.
  for (int32_t pass = 0; pass < kBistochastizePasses; ++pass) {
    nv = (nv.cwiseProduct(m).array() / (B * nv).array()).sqrt().matrix();
  }
  const Eigen::MatrixXd expected = Eigen::MatrixXd(m.asDiagonal()) - nv.asDiagonal() * B * nv.asDiagonal();
  const Eigen::MatrixXd smooth = Eigen::MatrixXd(s.solver.smooth.cast<double>());
  // The solver's matrix is in float and this one in double, so the tolerance scales with the
  // largest pixel count. Dm holds whole counts of at most 280, which float represents exactly, and
  // is compared without one.
  EXPECT_LT((smooth - expected).cwiseAbs().maxCoeff(), 1e-3 * m.maxCoeff());
  EXPECT_EQ(Eigen::MatrixXd(s.solver.Dm.cast<double>()), Eigen::MatrixXd(m.asDiagonal()));
}

TEST(BilateralSolver, SolutionMatchesADenseSolveOfTheSameSystem) {
  const Plane guide = RegionGuide(24, 18, 5);
  Problem p{guide, RandomPlane(24, 18, 1, 6), RandomConfidence(24, 18, 7)};
  SolverOnGrid s(guide, 4, 24, 128.0f);
  const int32_t n = s.grid.vertexCount;
  // w sums the confidence of each vertex and b the confidence times the target; they form the
  // diagonal data term and the right-hand side.
  Eigen::VectorXd w = Eigen::VectorXd::Zero(n), b = Eigen::VectorXd::Zero(n);
  for (int32_t y = 0; y < 18; ++y) {
    for (int32_t x = 0; x < 24; ++x) {
      const uint32_t v = s.grid.pixelMap.ids[size_t(y) * 24 + x];
      w[v] += p.confidence.at(x, y);
      b[v] += double(p.confidence.at(x, y)) * p.target.at(x, y);
    }
  }
  // The system is (diag(w) + lambda * smooth) x = b. The 128.0 must equal the lambda given to
  // SolverOnGrid above.
  const Eigen::MatrixXd A = Eigen::MatrixXd(w.asDiagonal()) + 128.0 * Eigen::MatrixXd(s.solver.smooth.cast<double>());
  const Eigen::VectorXd x = A.ldlt().solve(b);
  // 400 iterations instead of the usual 25 bring the iterative result close enough to the direct
  // one to compare.
  const std::vector<int32_t> got = VertexValues(s.grid, s.Solve(p, 400));
  for (int32_t v = 0; v < n; ++v) {
    // Both sides are truncated, so a tiny difference can cross a whole number: 99.9999 gives 99
    // and 100.0001 gives 100. Hence the tolerance of 1.
    const int32_t expected = int32_t(std::clamp(x[v], 0.0, 255.0));
    ASSERT_NEAR(got[size_t(v)], expected, 1) << v << " of " << n << ": " << x[v];
  }
}

// With 0 iterations the output is the starting point of the solve, which must be b / w for each
// vertex.
TEST(BilateralSolver, NoIterationGivesTheWeightedMeanOfEveryVertex) {
  const Plane guide = RegionGuide(26, 15, 8);
  Problem p{guide, RandomPlane(26, 15, 1, 9), RandomConfidence(26, 15, 10)};
  SolverOnGrid s(guide, 6, 16, 128.0f);
  // Float is used so that the division rounds as in the solver and the check can be exact. A
  // product is at most 65025, so whole sums stay exact up to 2^24, about 258 such pixels in one
  // vertex.
  std::vector<float> w(size_t(s.grid.vertexCount), 0.0f), b(w.size(), 0.0f);
  for (int32_t y = 0; y < 15; ++y) {
    for (int32_t x = 0; x < 26; ++x) {
      const uint32_t v = s.grid.pixelMap.ids[size_t(y) * 26 + x];
      w[v] += p.confidence.at(x, y);
      b[v] += float(p.confidence.at(x, y) * p.target.at(x, y));
    }
  }
  const std::vector<int32_t> got = VertexValues(s.grid, s.Solve(p, 0));
  for (size_t v = 0; v < w.size(); ++v) ASSERT_EQ(got[v], int32_t(b[v] / w[v])) << v;
}

// Big enough for the system to reach the pool's threshold of stored entries.
Problem LargeProblem() {
  return Problem{RandomPlane(200, 150, 3, 11), RandomPlane(200, 150, 1, 12), RandomConfidence(200, 150, 13)};
}

TEST(BilateralSolverRun, PoolGivesTheSameBytesAndOutMayBeTheTarget) {
  ScopedTaskPool pool(4);
  const BilateralSolverParams params{25, 16, 4, 128.0f};
  Problem p = LargeProblem();
  {
    // Built only to prove that the system is large enough. Below the threshold the pool would not
    // be used, and the comparison further down would show nothing about it.
    SolverOnGrid s(p.guide, params.sigmaSpatial, params.sigmaColor, params.lambda);
    ASSERT_GE(s.solver.smooth.nonZeros(), kSolverPoolMinNonZeros);
  }
  const Plane serial = RunOk(nullptr, p, params);
  EXPECT_EQ(RunOk(pool.get(), p, params).bytes, serial.bytes);
  // Small systems multiply on the calling thread; the bytes are the same too.
  Problem small{RegionGuide(30, 20, 14), RandomPlane(30, 20, 1, 15), RandomConfidence(30, 20, 16)};
  EXPECT_EQ(RunOk(pool.get(), small, kCallerParams).bytes, RunOk(nullptr, small, kCallerParams).bytes);
  // In place: the target is read in full before the output is written.
  Plane target = p.target;
  ASSERT_EQ(BilateralSolverRun(pool.get(), p.guide.bytes.data(), p.guide.width, p.guide.height, p.guide.pitch,
                               target.bytes.data(), target.pitch, p.confidence.bytes.data(), p.confidence.pitch,
                               &params, target.bytes.data(), target.pitch),
            kRefocusOk);
  for (int32_t y = 0; y < target.height; ++y) {
    // Compares pixels only: the padding here belongs to the target and was not filled with 0xEE as
    // in RunOk.
    for (int32_t x = 0; x < target.width; ++x) ASSERT_EQ(target.at(x, y), serial.at(x, y));
  }
}

TEST(BilateralSolverRun, BadArgumentsAreRefusedWithoutWriting) {
  Problem p{RegionGuide(12, 10, 1), RandomPlane(12, 10, 1, 2), RandomConfidence(12, 10, 3)};
  struct Case {
    const char* what;
    bool nullGuide, nullTarget, nullConfidence, nullParams, nullOut;
    int32_t width, height, guidePitch, targetPitch, confidencePitch, outPitch;
    BilateralSolverParams params;
  };
  const int32_t w = 12, h = 10, gp = p.guide.pitch, tp = p.target.pitch, cp = p.confidence.pitch;
  const BilateralSolverParams ok = kCallerParams;
  // Each row departs from a valid call in one respect, so a refusal can be traced to it. The short
  // pitches miss by one byte: 35 for a guide row of 36, 11 for a row of 12. Ordered comparisons
  // with NAN are false, so a plain lower bound on lambda would not catch it.
  const Case cases[] = {
      {"null guide", true, false, false, false, false, w, h, gp, tp, cp, tp, ok},
      {"null target", false, true, false, false, false, w, h, gp, tp, cp, tp, ok},
      {"null confidence", false, false, true, false, false, w, h, gp, tp, cp, tp, ok},
      {"null params", false, false, false, true, false, w, h, gp, tp, cp, tp, ok},
      {"null out", false, false, false, false, true, w, h, gp, tp, cp, tp, ok},
      {"zero width", false, false, false, false, false, 0, h, gp, tp, cp, tp, ok},
      {"zero height", false, false, false, false, false, w, 0, gp, tp, cp, tp, ok},
      {"short guide pitch", false, false, false, false, false, w, h, 3 * w - 1, tp, cp, tp, ok},
      {"short target pitch", false, false, false, false, false, w, h, gp, w - 1, cp, tp, ok},
      {"short confidence pitch", false, false, false, false, false, w, h, gp, tp, w - 1, tp, ok},
      {"short out pitch", false, false, false, false, false, w, h, gp, tp, cp, w - 1, ok},
      {"negative iterations", false, false, false, false, false, w, h, gp, tp, cp, tp, {-1, 10, 20, 128.0f}},
      {"zero sigmaColor", false, false, false, false, false, w, h, gp, tp, cp, tp, {25, 0, 20, 128.0f}},
      {"sigmaSpatial 1", false, false, false, false, false, w, h, gp, tp, cp, tp, {25, 10, 1, 128.0f}},
      {"lambda not a number", false, false, false, false, false, w, h, gp, tp, cp, tp, {25, 10, 20, NAN}},
  };
  for (const Case& c : cases) {
    Plane out = FilledPlane(w, h, 1, 0xEE);
    const int result =
        BilateralSolverRun(nullptr, c.nullGuide ? nullptr : p.guide.bytes.data(), c.width, c.height, c.guidePitch,
                           c.nullTarget ? nullptr : p.target.bytes.data(), c.targetPitch,
                           c.nullConfidence ? nullptr : p.confidence.bytes.data(), c.confidencePitch,
                           c.nullParams ? nullptr : &c.params, c.nullOut ? nullptr : out.bytes.data(), c.outPitch);
    EXPECT_EQ(result, kRefocusBadArgument) << c.what;
    EXPECT_EQ(out.bytes, FilledPlane(w, h, 1, 0xEE).bytes) << c.what;
  }
}

// Fails the n-th allocation of one kind, for n = 1, 2, ... until a run
// succeeds: every failure reports 4, writes nothing and leaves nothing
// behind, and the final run gives the bytes of an undisturbed one.
template <typename FailNth>
void ExpectEachFailureReported(TaskPool* pool, FailNth failNth, int32_t leastFailures) {
  Problem p{RegionGuide(40, 30, 17), RandomPlane(40, 30, 1, 18), RandomConfidence(40, 30, 19)};
  const Plane expected = RunOk(pool, p, kCallerParams);
  // Measured after an undisturbed run, so memory that such a run may keep is not taken for a leak.
  const size_t heapBefore = NuMemTestBytesInUse(nullptr);
  int result = kRefocusNoMemory;
  int32_t failures = 0;
  Plane out = FilledPlane(40, 30, 1, 0xEE);
  for (long n = 1; n < 1000; ++n) {
    failNth(n);
    result = Run(pool, p, kCallerParams, &out);
    // Disarms the hook before the checks, so that an allocation made by the test itself cannot be
    // the one that fails.
    failNth(0);
    EXPECT_EQ(NuMemTestBytesInUse(nullptr), heapBefore) << n;
    if (result == kRefocusOk) break;
    ++failures;
    ASSERT_EQ(result, kRefocusNoMemory) << "allocation " << n;
    ASSERT_EQ(out.bytes, FilledPlane(40, 30, 1, 0xEE).bytes) << "allocation " << n;
  }
  ASSERT_EQ(result, kRefocusOk);
  // Guards against a hook that never fires: the run for n = 1 would then succeed and the loop
  // would have tested nothing. Success first at n = 6 means 5 failures.
  EXPECT_GE(failures, leastFailures);
  EXPECT_EQ(out.bytes, expected.bytes);
}

TEST(BilateralSolverRun, EachAllocationFailureEndsWithNoMemoryAndNothingWritten) {
  ScopedTaskPool pool(2);
  for (TaskPool* pl : {static_cast<TaskPool*>(nullptr), pool.get()}) {
    ExpectEachFailureReported(
        pl, [](long n) { NuMemTestFailNth(nullptr, n); }, 5);
    // The solver's sparse matrices.
    ExpectEachFailureReported(
        pl, [](long n) { FailNthArrayNew(n); }, 6);
  }
}

}  // namespace
