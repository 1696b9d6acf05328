/*
 * Smooths a target plane by solving a linear system with one unknown per grid vertex instead of
 * one per pixel. BilateralSolverRun builds the grid, BilateralSolverCreate balances its blur
 * matrix and derives the smoothness term, and BilateralSolverSolve adds the confidences, iterates
 * and writes the planes back. The smoothness term depends on the grid alone, so one created solver
 * can serve several targets of the same size. The solver keeps a pointer to the grid, which must
 * stay alive and unchanged until the last solve.
 */
#include "refine/solver/bilateral_solver.h"

#include <Eigen/Core>
#include <cmath>
#include <new>

#include "refine/solver/sparse_mul_vec.h"
#include "refocus/image/refocus_result.h"

namespace {

// Eigen's dynamic vectors are 16-byte aligned.
using FloatVector = Eigen::Matrix<float, Eigen::Dynamic, 1>;
using IntVector = Eigen::Matrix<int32_t, Eigen::Dynamic, 1>;

// Threads the product of the system asks of the pool.
constexpr int32_t kSolverProductThreads = 3;
// Square of the relative residual the iteration stops at (1e-5).
constexpr float kSolverThreshold = 1e-5f * 1e-5f;

GridMatrix DiagonalOf(const FloatVector& d) {
  const int32_t n = static_cast<int32_t>(d.size());
  GridMatrix m(n, n);
  // Room for one entry per row lets the inserts below proceed without moving storage; compressing
  // afterwards removes the slack.
  m.reserve(IntVector::Ones(n));
  for (int32_t j = 0; j < n; ++j) m.insert(j, j) = d[j];
  m.makeCompressed();
  return m;
}

// y = A x (y is cleared first).
void Multiply(const GridMatrix& A, const FloatVector& x, FloatVector* y, TaskPool* pool) {
  // x and y must be different vectors, as clearing y would wipe the input before the product reads
  // it.
  y->setZero();
  SparseMulVec(&A, x.data(), y->data(), pool, kSolverProductThreads);
}

const uint8_t* RowOf(const uint8_t* plane, int32_t pitch, int32_t y) {
  return plane + static_cast<ptrdiff_t>(y) * pitch;
}

// The truncated solution, clamped to a byte (a value that is not a number gives 0).
uint8_t SliceValue(float v) {
  // Written as a negated comparison because comparisons with NaN are false; this catches NaN
  // before the integer conversion, which is undefined for it.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// Preconditioned conjugate gradient on A x = b from the x given.
void ConjugateGradient(const GridMatrix& A, const FloatVector& b, FloatVector* x, TaskPool* pool, int32_t iterations) {
  const int32_t n = static_cast<int32_t>(b.size());
  const float bb = b.squaredNorm();
  // With b zero the solution is zero. The threshold would also be zero, and no squared residual
  // could fall below it.
  if (bb == 0.0f) {
    x->setZero();
    return;
  }
  // Scales each residual component by its own diagonal entry, so a zero on the diagonal would put
  // an infinity into the iteration.
  FloatVector invDiag = A.diagonal().cwiseInverse();
  FloatVector q(n);
  Multiply(A, *x, &q, pool);
  FloatVector r = b - q;
  const float threshold = kSolverThreshold * bb;
  // The starting x may already be close enough, in which case it is kept as it is.
  if (r.squaredNorm() < threshold) return;
  FloatVector p = invDiag.cwiseProduct(r);
  FloatVector z(n);
  float absNew = r.dot(p);
  for (int32_t i = 0; i < iterations; ++i) {
    Multiply(A, p, &q, pool);
    // The step that minimises the error along p; p.dot(q) is the curvature of the system in that
    // direction.
    const float alpha = absNew / p.dot(q);
    *x += alpha * p;
    // Updates the residual from q, which is already at hand, and so saves a second matrix product
    // per step.
    r -= alpha * q;
    if (r.squaredNorm() < threshold) break;
    z = invDiag.cwiseProduct(r);
    const float absOld = absNew;
    absNew = r.dot(z);
    // The ratio of new to old residual products makes the next direction conjugate to the previous
    // one. Working in place is fine because Eigen evaluates this coefficient by coefficient.
    p = z + (absNew / absOld) * p;
  }
}

int Solve(BilateralSolver* solver, TaskPool* pool, const uint8_t* target, int32_t width, int32_t height,
          int32_t targetPitch, const uint8_t* confidence, int32_t confidencePitch, uint8_t* out, int32_t outPitch,
          int32_t iterations) {
  const BilateralGrid& grid = *solver->grid;
  const uint32_t* ids = grid.pixelMap.ids;
  const int32_t n = grid.vertexCount;
  // Integer sums stay exact and fit: a vertex has at most 180 x 180 pixels, so its confidence is
  // at most 32400 x 255 = 8262000.
  IntVector w = IntVector::Zero(n);
  FloatVector b = FloatVector::Zero(n);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* t = RowOf(target, targetPitch, y);
    const uint8_t* c = RowOf(confidence, confidencePitch, y);
    // Ids are packed by width without padding, so width and height must be those the grid was
    // built with.
    const uint32_t* v = ids + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) {
      w[v[x]] += c[x];
      b[v[x]] += static_cast<float>(c[x] * t[x]);
    }
  }
  // A vertex without confidence has no mean of its own; it starts at 0.
  FloatVector x(n);
  // Starts from the confidence-weighted mean: confidences 200 and 50 on targets 100 and 50 give
  // 22500 / 250 = 90.
  for (int32_t j = 0; j < n; ++j) x[j] = w[j] > 0 ? b[j] / static_cast<float>(w[j]) : 0.0f;
  // Confidence adds to the diagonal and pulls a vertex towards its mean, while the smoothness
  // term, weighted by lambda, ties it to its neighbours.
  GridMatrix A = DiagonalOf(w.cast<float>()) + solver->lambda * solver->smooth;
  A.makeCompressed();
  // Small systems are multiplied without the pool, by passing null.
  TaskPool* productPool = A.nonZeros() >= kSolverPoolMinNonZeros ? pool : nullptr;
  ConjugateGradient(A, b, &x, productPool, iterations);
  // Output starts after the last read of the target and the last allocation, which is why `out`
  // may be the target plane and stays untouched when memory runs out.
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* o = out + static_cast<ptrdiff_t>(y) * outPitch;
    const uint32_t* v = ids + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t xi = 0; xi < width; ++xi) o[xi] = SliceValue(x[v[xi]]);
  }
  return kRefocusOk;
}

bool ValidRunArguments(const uint8_t* guide, int32_t width, int32_t height, int32_t guidePitch, const uint8_t* target,
                       int32_t targetPitch, const uint8_t* confidence, int32_t confidencePitch,
                       const BilateralSolverParams* params, const uint8_t* out, int32_t outPitch) {
  if (!guide || !target || !confidence || !params || !out) return false;
  if (width < 1 || height < 1) return false;
  if (targetPitch < width || confidencePitch < width || outPitch < width) return false;
  (void)guidePitch;  // the grid build checks the guide's pitch and size
  // Zero iterations are accepted; the output is then the starting mean of each vertex.
  return params->iterations >= 0 && std::isfinite(params->lambda);
}

}  // namespace

int Bistochastize(BilateralSolver* solver, int32_t passes) {
  const BilateralGrid& grid = *solver->grid;
  const int32_t n = grid.vertexCount;
  try {
    FloatVector m = FloatVector::Zero(n);
    // Counts the pixels of each vertex.
    for (int32_t p = 0; p < grid.pixelCount; ++p) m[grid.pixelMap.ids[p]] += 1.0f;
    FloatVector nv = FloatVector::Ones(n);
    FloatVector bn(n);
    for (int32_t pass = 0; pass < passes; ++pass) {
      Multiply(grid.B, nv, &bn, nullptr);
      // At the fixed point nv x (B nv) equals m. The square root takes the geometric mean of the
      // old factor and the one that would balance it. For a lone vertex with diagonal entry 4 and
      // 16 pixels, nv goes from 1 to sqrt(16 / 4) = 2 and stays there, as 2 x 4 x 2 = 16.
      for (int32_t j = 0; j < n; ++j) nv[j] = std::sqrt(nv[j] * m[j] / bn[j]);
    }
    solver->Dm = DiagonalOf(m);
    // Once balanced, the scaled blur's row sums match Dm, so smooth times a constant vector is
    // close to zero and flat images carry almost no penalty.
    solver->smooth = solver->Dm - GridMatrix(nv.asDiagonal() * grid.B * nv.asDiagonal());
    solver->smooth.makeCompressed();
  } catch (const std::bad_alloc&) {
    // Both matrices are dropped together, so a failure can't leave Dm from this call beside an
    // older smooth.
    solver->Dm = GridMatrix();
    solver->smooth = GridMatrix();
    return kRefocusNoMemory;
  }
  return kRefocusOk;
}

int BilateralSolverCreate(BilateralSolver* solver, const BilateralGrid* grid, float lambda) {
  solver->grid = grid;
  solver->lambda = lambda;
  return Bistochastize(solver, kBistochastizePasses);
}

void BilateralSolverDestroy(BilateralSolver* solver) {
  solver->Dm = GridMatrix();
  solver->smooth = GridMatrix();
}

int BilateralSolverSolve(BilateralSolver* solver, TaskPool* pool, const uint8_t* target, int32_t width, int32_t height,
                         int32_t targetPitch, const uint8_t* confidence, int32_t confidencePitch, uint8_t* out,
                         int32_t outPitch, int32_t iterations) {
  try {
    return Solve(solver, pool, target, width, height, targetPitch, confidence, confidencePitch, out, outPitch,
                 iterations);
  } catch (const std::bad_alloc&) {
    return kRefocusNoMemory;
  }
}

int BilateralSolverRun(TaskPool* pool, const uint8_t* guide, int32_t width, int32_t height, int32_t guidePitch,
                       const uint8_t* target, int32_t targetPitch, const uint8_t* confidence, int32_t confidencePitch,
                       const BilateralSolverParams* params, uint8_t* out, int32_t outPitch) {
  if (!ValidRunArguments(guide, width, height, guidePitch, target, targetPitch, confidence, confidencePitch, params,
                         out, outPitch)) {
    return kRefocusBadArgument;
  }
  BilateralGrid grid;
  grid.dimensionCount = 3;
  int result =
      BilateralGridBuild(&grid, pool, guide, width, height, guidePitch, params->sigmaSpatial, params->sigmaColor);
  if (result == kRefocusOk) {
    BilateralSolver solver;
    result = BilateralSolverCreate(&solver, &grid, params->lambda);
    if (result == kRefocusOk) {
      result = BilateralSolverSolve(&solver, pool, target, width, height, targetPitch, confidence, confidencePitch, out,
                                    outPitch, params->iterations);
    }
    // Drops the matrices before the grid the solver points to is released.
    BilateralSolverDestroy(&solver);
  }
  // Also reached when the build failed and the grid is already empty.
  BilateralGridRelease(&grid);
  return result;
}
