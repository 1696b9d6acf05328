/*
 * Compares the bilateral grid build with a slow reference that numbers vertices through a map and
 * fills the blur matrix from all pairs of vertices. Guides are generated from fixed seeds, built
 * with and without a task pool, and the resulting pixel map and matrix must equal the reference
 * exactly. Further tests cover refused arguments, a grid that is built again without a release,
 * allocations that fail one after another, and a pool that turns work away. The failure hooks are
 * process-wide, so a test that arms one has to disarm it before anything else allocates.
 */
#include "refine/solver/bilateral_grid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <vector>

#include "array_new_failure.h"
#include "platform/nu_mem.h"
#include "refocus/image/refocus_result.h"
#include "support/refusing_task_pool.h"
#include "support/test_plane.h"
#include "taskpool/task_pool.h"

namespace {

// A three-channel guide image.
using Guide = testsupport::Plane;

// Channel values from a short list, so that equal and neighbouring bins are
// common; the rows carry padding that the build must not read as pixels.
Guide PaletteGuide(int32_t w, int32_t h, uint32_t seed) {
  // With a colour sigma of 6 these fall into bins 0, 0, 1, 1, 2, 2, 16, 41, 42 and 42: shared
  // bins, adjacent bins and wide gaps.
  static const uint8_t kValues[] = {0, 5, 6, 11, 12, 13, 100, 250, 254, 255};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, int(sizeof(kValues)) - 1);
  Guide g(w, h, 3, 7, 77);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t c = 0; c < 3; ++c) g.at(x, y, c) = kValues[pick(rng)];
    }
  }
  return g;
}

Guide UniformGuide(int32_t w, int32_t h) {
  Guide g(w, h, 3);
  // Steps through the whole buffer three bytes at a time without regard to rows, which relies on
  // rows that have no padding.
  for (size_t i = 0; i < g.bytes.size(); i += 3) g.bytes[i] = 40, g.bytes[i + 1] = 90, g.bytes[i + 2] = 200;
  return g;
}

// The grid by its definition: vertices numbered in scan order, the blur
// matrix from a search over all pairs of vertices.
struct ReferenceGrid {
  // One id per pixel at y * width + x, without the guide's row padding.
  std::vector<uint32_t> ids;
  int32_t vertexCount = 0;
  std::vector<float> dense;  // vertexCount x vertexCount
};

using VertexKey = std::array<int32_t, 5>;  // cell row, cell column, three colour bins

// sigmaSpatial must be at least 2: a 1 would round down to a cell of 0 and the cell loops would
// not advance.
ReferenceGrid Reference(const Guide& g, int32_t sigmaSpatial, int32_t sigmaColor) {
  const int32_t cell = sigmaSpatial & ~1;
  ReferenceGrid ref;
  ref.ids.assign(size_t(g.width) * size_t(g.height), 0);
  std::map<VertexKey, uint32_t> idOf;
  std::vector<VertexKey> keys;
  // Ids depend on the visiting order: cells row by row, and inside a cell its pixels row by row. A
  // plain scan over image rows would give the same vertices other numbers. The std::min bounds cut
  // the last cells short at the image border.
  for (int32_t cy = 0; cy < g.height; cy += cell) {
    for (int32_t cx = 0; cx < g.width; cx += cell) {
      for (int32_t y = cy; y < std::min(cy + cell, g.height); ++y) {
        for (int32_t x = cx; x < std::min(cx + cell, g.width); ++x) {
          const uint8_t* p = g.pixel(x, y);
          const VertexKey key{cy / cell, cx / cell, p[0] / sigmaColor, p[1] / sigmaColor, p[2] / sigmaColor};
          // emplace leaves a known key's id alone, so a vertex keeps the number of its first
          // pixel. keys grows only together with the map, which keeps keys[id] the key of that id.
          auto [it, added] = idOf.emplace(key, uint32_t(keys.size()));
          if (added) keys.push_back(key);
          ref.ids[size_t(y) * g.width + x] = it->second;
        }
      }
    }
  }
  const int32_t n = int32_t(keys.size());
  ref.vertexCount = n;
  ref.dense.assign(size_t(n) * size_t(n), 0.0f);
  for (int32_t a = 0; a < n; ++a) {
    for (int32_t b = 0; b < n; ++b) {
      int32_t spaceSteps = 0, colourSteps = 0, colourChannels = 0;
      for (int32_t k = 0; k < 2; ++k) spaceSteps += std::abs(keys[a][k] - keys[b][k]);
      for (int32_t k = 2; k < 5; ++k) {
        const int32_t d = std::abs(keys[a][k] - keys[b][k]);
        colourSteps += d;
        colourChannels += d != 0;
      }
      // Links join vertices one step apart along a single axis. In one cell, bins (1,1,1) and
      // (1,2,1) are linked, while (1,1,1) and (1,2,2) are two steps apart and get 0. Cells that
      // touch only at a corner have spaceSteps 2 and get 0 as well, as do equal bins two cells
      // apart.
      float v = 0.0f;
      if (a == b)
        v = 10.0f;
      else if (spaceSteps == 1 && colourSteps == 0)
        v = 1.0f;
      else if (spaceSteps == 0 && colourSteps == 1 && colourChannels == 1)
        v = 1.0f;
      ref.dense[size_t(a) * n + b] = v;
    }
  }
  return ref;
}

// Expands the sparse matrix to the row-major layout of ReferenceGrid::dense. Positions that are
// not stored stay 0, so a stored zero and a missing entry compare equal.
std::vector<float> Dense(const GridMatrix& B) {
  const size_t n = size_t(B.rows());
  std::vector<float> dense(n * n, 0.0f);
  for (int32_t r = 0; r < B.outerSize(); ++r) {
    for (GridMatrix::InnerIterator it(B, r); it; ++it) dense[size_t(it.row()) * n + size_t(it.col())] = it.value();
  }
  return dense;
}

// Copying into a vector lets one comparison check the length, taken from pixelCount, as well as
// the ids.
std::vector<uint32_t> PixelMapOf(const BilateralGrid& grid) {
  return std::vector<uint32_t>(grid.pixelMap.ids, grid.pixelMap.ids + grid.pixelCount);
}

struct Case {
  int32_t width, height, sigmaSpatial, sigmaColor;
};

// Edge cells narrower and lower than the cell side, one cell in all, one pixel,
// odd sigmas rounded down, the largest cell, colour bins from 1 to wider than a byte.
const Case kCases[] = {{1, 1, 2, 6},   {7, 5, 4, 6},    {16, 16, 4, 10}, {13, 9, 5, 6},   {9, 20, 6, 3},
                       {30, 7, 2, 40}, {5, 3, 16, 6},   {40, 33, 8, 16}, {3, 2, 181, 8},  {11, 29, 3, 300},
                       {24, 9, 7, 12}, {17, 17, 10, 6}, {8, 12, 4, 2},   {6, 25, 2, 128}, {21, 4, 4, 7}};

// Gives each test its own pool. A fatal failure in SetUp keeps the test body from running, so the
// tests use pool_ without checking it.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = TaskPoolCreate(nullptr, 2);
    ASSERT_NE(pool_, nullptr);
  }
  void TearDown() override { TaskPoolDestroy(pool_); }
  TaskPool* pool_ = nullptr;
};

class BilateralGridBuildTest : public PoolTest {};

TEST_F(BilateralGridBuildTest, VerticesAndBlurMatrixFollowTheDefinition) {
  uint32_t seed = 1;
  // Some cases collapse an axis: {3, 2, 181, 8} has a cell side of 180 and so a single cell, and
  // {11, 29, 3, 300} puts every byte into bin 0, leaving one vertex per cell.
  for (const Case& c : kCases) {
    for (bool uniform : {false, true}) {
      const Guide g = uniform ? UniformGuide(c.width, c.height) : PaletteGuide(c.width, c.height, seed++);
      const ReferenceGrid ref = Reference(g, c.sigmaSpatial, c.sigmaColor);
      // Both runs are held to the same reference, so sharing the work out over a pool may not
      // change the numbering of the vertices.
      for (TaskPool* pool : {static_cast<TaskPool*>(nullptr), pool_}) {
        BilateralGrid grid;
        ASSERT_EQ(
            BilateralGridBuild(&grid, pool, g.bytes.data(), g.width, g.height, g.pitch, c.sigmaSpatial, c.sigmaColor),
            kRefocusOk);
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " s" << c.sigmaSpatial << " c"
                                          << c.sigmaColor << (uniform ? " uniform" : "") << (pool ? " pool" : ""));
        EXPECT_EQ(grid.pixelCount, c.width * c.height);
        EXPECT_EQ(grid.vertexCount, ref.vertexCount);
        EXPECT_EQ(PixelMapOf(grid), ref.ids);
        ASSERT_EQ(grid.B.rows(), ref.vertexCount);
        ASSERT_EQ(grid.B.cols(), ref.vertexCount);
        EXPECT_EQ(Dense(grid.B), ref.dense);
        BilateralGridRelease(&grid);
      }
    }
  }
}

TEST_F(BilateralGridBuildTest, UniformGuideHasOneVertexPerCell) {
  const Guide g = UniformGuide(23, 10);  // 6 x 3 cells of 4, the last column and row cut short
  BilateralGrid grid;
  ASSERT_EQ(BilateralGridBuild(&grid, pool_, g.bytes.data(), g.width, g.height, g.pitch, 5, 6), kRefocusOk);
  ASSERT_EQ(grid.vertexCount, 18);
  for (int32_t y = 0; y < g.height; ++y) {
    // One colour means one vertex per cell, numbered along the cell rows: pixel (22, 9) lies in
    // cell row 2, column 5, and has id 2 * 6 + 5 = 17.
    for (int32_t x = 0; x < g.width; ++x) EXPECT_EQ(grid.pixelMap.ids[y * g.width + x], uint32_t((y / 4) * 6 + x / 4));
  }
  // Each vertex: 10 with itself plus one link per edge neighbour (2 in a corner, 3 on a side, 4 inside).
  const Eigen::VectorXf rowSums = grid.B * Eigen::VectorXf::Ones(grid.vertexCount);
  for (int32_t v = 0; v < 18; ++v) {
    const int32_t row = v / 6, col = v % 6;
    // Vertex 0 in the corner sums to 12, vertex 1 on the top side to 13 and vertex 7 inside to 14.
    // Such small whole numbers are exact in float, so plain equality holds.
    const int32_t neighbours = (row > 0) + (row < 2) + (col > 0) + (col < 5);
    EXPECT_EQ(rowSums[v], 10.0f + float(neighbours)) << v;
  }
  BilateralGridRelease(&grid);
}

// Checks the pixel map without the reference: if all pixels of a vertex share cell and bins, the
// vertex mean equals the values of each of them. The guide of 37 x 26 leaves a last cell column
// one pixel wide and a last cell row two pixels high.
TEST_F(BilateralGridBuildTest, SplatThenSliceGivesBackEveryPixelsCellAndBins) {
  const Guide g = PaletteGuide(37, 26, 99);
  const int32_t sigmaSpatial = 6, sigmaColor = 5, cell = 6;
  BilateralGrid grid;
  ASSERT_EQ(BilateralGridBuild(&grid, pool_, g.bytes.data(), g.width, g.height, g.pitch, sigmaSpatial, sigmaColor),
            kRefocusOk);
  // Splat each pixel's cell and bins with its pixel count, normalise, slice.
  const size_t n = size_t(grid.vertexCount);
  // Slot 0 counts the pixels of a vertex; slots 1 to 5 add up cell row, cell column and the three
  // bins.
  std::vector<std::array<int64_t, 6>> sums(n, std::array<int64_t, 6>{});
  for (int32_t y = 0; y < g.height; ++y) {
    for (int32_t x = 0; x < g.width; ++x) {
      const uint32_t v = grid.pixelMap.ids[y * g.width + x];
      // Has to stop the test here, since a larger id would index past the end of sums.
      ASSERT_LT(v, n);
      const uint8_t* p = g.pixel(x, y);
      const int64_t values[6] = {1, y / cell, x / cell, p[0] / sigmaColor, p[1] / sigmaColor, p[2] / sigmaColor};
      for (int k = 0; k < 6; ++k) sums[v][k] += values[k];
    }
  }
  int64_t pixels = 0;
  for (const auto& s : sums) {
    // Ids must be used without gaps: a vertex that no pixel maps to would have no mean.
    EXPECT_GT(s[0], 0) << "a vertex without pixels";
    pixels += s[0];
  }
  EXPECT_EQ(pixels, int64_t(g.width) * g.height);
  for (int32_t y = 0; y < g.height; ++y) {
    for (int32_t x = 0; x < g.width; ++x) {
      const auto& s = sums[grid.pixelMap.ids[y * g.width + x]];
      const uint8_t* p = g.pixel(x, y);
      const int64_t values[5] = {y / cell, x / cell, p[0] / sigmaColor, p[1] / sigmaColor, p[2] / sigmaColor};
      // Compares the sum with value times count, so no division can round a difference away. Two
      // pixels with bins 19 and 21 sum to 40, which is neither 19 * 2 nor 21 * 2, so a mixed
      // vertex is caught.
      for (int k = 0; k < 5; ++k) ASSERT_EQ(s[k + 1], values[k] * s[0]) << x << "," << y;
    }
  }
  BilateralGridRelease(&grid);
}

TEST_F(BilateralGridBuildTest, SingleBytesBinsDoNotWrapFromTheTopBinToTheBottom) {
  // Bin 255 and bin 0 in one cell must stay unlinked; 254 and 255 are neighbours.
  Guide g(2, 2, 3);
  // The red values are 255, 0, 254 and 255 in a single 2 x 2 cell. With a colour sigma of 1 the
  // bins are the bytes themselves, so the vertices are 0 for 255, 1 for 0 and 2 for 254, and the
  // fourth pixel joins vertex 0.
  g.bytes = {255, 0, 0, 0, 0, 0, 254, 0, 0, 255, 0, 0};
  BilateralGrid grid;
  ASSERT_EQ(BilateralGridBuild(&grid, nullptr, g.bytes.data(), 2, 2, 6, 2, 1), kRefocusOk);
  ASSERT_EQ(grid.vertexCount, 3);
  // The only link is between vertices 0 and 2; a bin step computed modulo 256 would also link 0
  // and 1.
  const std::vector<float> expected = {10, 0, 1, 0, 10, 0, 1, 0, 10};
  EXPECT_EQ(Dense(grid.B), expected);
  BilateralGridRelease(&grid);
}

TEST_F(BilateralGridBuildTest, ReusedGridTakesTheNewGuide) {
  BilateralGrid grid;
  const Guide big = PaletteGuide(20, 14, 5), small = PaletteGuide(9, 6, 6);
  // No release between the builds: the grid first grows from 54 to 280 pixels, then shrinks again,
  // and ids or matrix entries left from the larger guide would show up in the last comparison.
  for (const Guide* g : {&small, &big, &small}) {
    ASSERT_EQ(BilateralGridBuild(&grid, pool_, g->bytes.data(), g->width, g->height, g->pitch, 4, 6), kRefocusOk);
    const ReferenceGrid ref = Reference(*g, 4, 6);
    EXPECT_EQ(PixelMapOf(grid), ref.ids);
    EXPECT_EQ(Dense(grid.B), ref.dense);
  }
  BilateralGridRelease(&grid);
}

// Builds with the n-th allocation failing (armed by `failNth`), n = 1, 2, ...,
// until a build succeeds: each failure reports 4 and leaves the grid empty,
// and the grid that is finally built is the right one.
template <typename FailNth>
void ExpectEachFailureReported(TaskPool* pool, FailNth failNth, int32_t leastFailures) {
  // Enough vertices for the triplet lists to grow several times.
  const Guide g = PaletteGuide(41, 30, 17);
  const ReferenceGrid ref = Reference(g, 8, 16);
  BilateralGrid grid;
  int result = kRefocusNoMemory;
  int32_t failures = 0;
  // The bound ends the loop if no build ever succeeds; the assertion after it then reports that.
  for (long n = 1; n < 1000; ++n) {
    failNth(n);
    result = BilateralGridBuild(&grid, pool, g.bytes.data(), g.width, g.height, g.pitch, 8, 16);
    // Disarmed before any check: a build that needed fewer than n allocations leaves the countdown
    // running, and it would otherwise hit a later allocation of the test itself.
    failNth(0);
    if (result == kRefocusOk) break;
    ++failures;
    ASSERT_EQ(result, kRefocusNoMemory) << "allocation " << n;
    // The same grid goes into the next attempt, so a failed build must also leave it fit to be
    // built again.
    EXPECT_EQ(grid.vertexCount, 0);
    EXPECT_EQ(grid.pixelMap.ids, nullptr);
    EXPECT_EQ(grid.B.rows(), 0);
  }
  ASSERT_EQ(result, kRefocusOk);
  // Guards against a hook that does not reach the build: the first attempt would then succeed and
  // the remaining checks would pass without a single failure tried.
  EXPECT_GE(failures, leastFailures);
  EXPECT_EQ(PixelMapOf(grid), ref.ids);
  EXPECT_EQ(Dense(grid.B), ref.dense);
  BilateralGridRelease(&grid);
}

TEST_F(BilateralGridBuildTest, EachHeapAllocationFailureEndsWithNoMemoryAndAnEmptyGrid) {
  for (TaskPool* pool : {static_cast<TaskPool*>(nullptr), pool_}) {
    ExpectEachFailureReported(
        pool, [](long n) { NuMemTestFailNth(nullptr, n); }, 10);
  }
}

// The countdown is one atomic for the whole process, so a new[] on a pool thread counts too.
TEST_F(BilateralGridBuildTest, MatrixAssemblyOutOfMemoryEndsWithNoMemoryAndAnEmptyGrid) {
  for (TaskPool* pool : {static_cast<TaskPool*>(nullptr), pool_}) {
    ExpectEachFailureReported(
        pool, [](long n) { FailNthArrayNew(n); }, 1);
  }
}

TEST(BilateralGridFullPool, StripsThePoolRefusesRunOnTheCallingThread) {
  const Guide g = PaletteGuide(19, 23, 8);
  const ReferenceGrid ref = Reference(g, 4, 6);
  // With 32 tasks pending both strips are refused; with 31 only the second.
  for (int32_t pending : {32, 31}) {
    // The argument is the number of tasks the pool still takes: 0 for 32 pending, 1 for 31.
    testsupport::RefusingTaskPool pool(uint32_t(32 - pending));
    BilateralGrid grid;
    const int result = BilateralGridBuild(&grid, pool.get(), g.bytes.data(), g.width, g.height, g.pitch, 4, 6);
    // Shows that the refusals took place; correct results alone could also come from a build that
    // offered the pool nothing.
    EXPECT_EQ(pool.accepted(), 32 - pending) << pending;
    ASSERT_EQ(result, kRefocusOk) << pending;
    EXPECT_EQ(PixelMapOf(grid), ref.ids) << pending;
    EXPECT_EQ(Dense(grid.B), ref.dense) << pending;
    BilateralGridRelease(&grid);
  }
}

TEST(BilateralGridArguments, BadArgumentsAreRefused) {
  const Guide g = PaletteGuide(8, 8, 3);
  struct Bad {
    const char* what;
    const uint8_t* guide;
    int32_t width, height, pitch, sigmaSpatial, sigmaColor, dimensions;
  };
  const uint8_t* p = g.bytes.data();
  // Several values sit right at a limit: a row of 8 pixels needs 24 bytes, so a pitch of 23 is one
  // short, and 182 is one above the largest sigma built in kCases. In the last case the pitch fits
  // its width exactly, 65536 * 3 = 196608, leaving only the pixel count of 2^32 to object to. The
  // buffer holds just 8 x 8 pixels, so that refusal has to come before any pixel is read.
  const Bad cases[] = {
      {"null guide", nullptr, 8, 8, g.pitch, 4, 6, 3},
      {"zero width", p, 0, 8, g.pitch, 4, 6, 3},
      {"zero height", p, 8, 0, g.pitch, 4, 6, 3},
      {"negative height", p, 8, -2, g.pitch, 4, 6, 3},
      {"pitch below a row", p, 8, 8, 23, 4, 6, 3},
      {"sigmaSpatial 1", p, 8, 8, g.pitch, 1, 6, 3},
      {"sigmaSpatial 182", p, 8, 8, g.pitch, 182, 6, 3},
      {"sigmaColor 0", p, 8, 8, g.pitch, 4, 0, 3},
      {"two colour dimensions", p, 8, 8, g.pitch, 4, 6, 2},
      {"pixel count beyond 32 bits", p, 65536, 65536, 196608, 4, 6, 3},
  };
  for (const Bad& c : cases) {
    BilateralGrid grid;
    // The number of colour dimensions is read from the grid itself, so it is set before the build;
    // the other tests keep its default.
    grid.dimensionCount = c.dimensions;
    EXPECT_EQ(BilateralGridBuild(&grid, nullptr, c.guide, c.width, c.height, c.pitch, c.sigmaSpatial, c.sigmaColor),
              kRefocusBadArgument)
        << c.what;
    EXPECT_EQ(grid.pixelMap.ids, nullptr) << c.what;
  }
  EXPECT_EQ(BilateralGridBuild(nullptr, nullptr, p, 8, 8, g.pitch, 4, 6), kRefocusBadArgument);
}

}  // namespace
