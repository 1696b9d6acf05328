#include "refine/smooth/domain_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "platform/nu_mem.h"
#include "qvx/error.h"
#include "refine/smooth/domain_transform_passes.h"
#include "refocus/image/refocus_result.h"
#include "support/refusing_task_pool.h"
#include "support/scoped_task_pool.h"
#include "support/test_plane.h"

namespace {

using testsupport::Plane;

// Blocks of random grey levels with a little noise: flat stretches for the
// windows to run along, and edges of every height between them.
Plane BlockyPlane(int32_t w, int32_t h, uint32_t seed, int32_t block = 9) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> level(0, 255), noise(-3, 3);
  std::vector<int> levels(size_t((w / block + 1) * (h / block + 1)));
  for (int& v : levels) v = level(rng);
  Plane p(w, h, 1, 3, 0xA5);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int v = levels[size_t((y / block) * (w / block + 1) + x / block)] + noise(rng);
      p.at(x, y) = uint8_t(std::clamp(v, 0, 255));
    }
  return p;
}

uint8_t MeanOf(uint32_t sum, int64_t n, uint8_t own) {
  if (n == 0) return own;
  if (n <= 100) return uint8_t((sum * uint32_t(32768 / n)) >> 15);
  return uint8_t((sum + uint32_t(n / 2)) / uint32_t(n));
}

// The filter written out pixel by pixel: 64-bit coordinates from the
// original plane, every window found by scanning its whole row or column.
std::vector<uint8_t> ReferenceFilter(const Plane& in, float sigmaS, float sigmaR, int32_t iterations) {
  const int32_t w = in.width, h = in.height;
  const int64_t ratio = int64_t(sigmaS / sigmaR);
  std::vector<int64_t> hc(size_t(w * h)), vc(size_t(w * h));
  std::vector<uint8_t> cur(size_t(w * h)), mid(size_t(w * h));
  auto at = [w](int32_t x, int32_t y) { return size_t(y) * size_t(w) + size_t(x); };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      cur[at(x, y)] = in.at(x, y);
      hc[at(x, y)] = x == 0 ? 1 : hc[at(x - 1, y)] + 1 + ratio * std::abs(in.at(x, y) - in.at(x - 1, y));
      vc[at(x, y)] = y == 0 ? 1 : vc[at(x, y - 1)] + 1 + ratio * std::abs(in.at(x, y) - in.at(x, y - 1));
    }
  for (int32_t i = 1; i <= iterations; ++i) {
    const int64_t r = DomainTransformRadius(sigmaS, iterations, i);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int64_t c = hc[at(x, y)];
        uint32_t sum = 0;
        int64_t n = 0;
        for (int32_t j = 0; j < w; ++j) {
          if (r >= 1 && hc[at(j, y)] >= c - r && hc[at(j, y)] < c + r) {
            sum += cur[at(j, y)];
            ++n;
          }
        }
        mid[at(x, y)] = MeanOf(sum, n, cur[at(x, y)]);
      }
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int64_t c = vc[at(x, y)];
        uint32_t sum = 0;
        int64_t n = 0;
        for (int32_t j = 0; j < h; ++j) {
          if (r >= 1 && vc[at(x, j)] >= c - r && vc[at(x, j)] < c + r) {
            sum += mid[at(x, j)];
            ++n;
          }
        }
        cur[at(x, y)] = MeanOf(sum, n, mid[at(x, y)]);
      }
  }
  return cur;
}

std::vector<uint8_t> PixelsOf(const Plane& p) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x) v.push_back(p.at(x, y));
  return v;
}

// The padding bytes after each row, which the filter must not write.
std::vector<uint8_t> PaddingOf(const Plane& p) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = p.width; x < p.pitch; ++x) v.push_back(p.bytes[size_t(y) * size_t(p.pitch) + size_t(x)]);
  return v;
}

// One row through the box kernel with exact divisors for every width.
std::vector<uint8_t> BoxRow(const std::vector<uint8_t>& src, const std::vector<uint32_t>& coords, int64_t radius) {
  const int32_t width = int32_t(src.size());
  std::vector<uint64_t> divisors(src.size() + 1);
  FillExactDivisors(divisors.data(), width + 1);
  std::vector<uint8_t> out(src.size(), 0xEE);
  DomainTransformBoxRow(src.data(), coords.data(), width, radius, divisors.data(), width + 1, out.data());
  return out;
}

// Coordinates of a flat row: every step 1.
std::vector<uint32_t> UnitCoordinates(int32_t width) {
  std::vector<uint32_t> coords(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) coords[size_t(x)] = uint32_t(x + 1);
  return coords;
}

// The mean of the samples whose coordinates lie in [c - radius, c + radius).
uint8_t WindowMeanAt(const std::vector<uint8_t>& src, const std::vector<uint32_t>& coords, int64_t radius, size_t x) {
  const int64_t c = coords[x];
  uint32_t sum = 0;
  int64_t n = 0;
  for (size_t j = 0; j < src.size(); ++j) {
    if (radius >= 1 && coords[j] >= c - radius && coords[j] < c + radius) {
      sum += src[j];
      ++n;
    }
  }
  return MeanOf(sum, n, src[x]);
}

int Smooth(TaskPool* pool, Plane& p, float sigmaS, float sigmaR, int32_t iterations) {
  ImageDescriptor gray = p.describe();
  return DomainTransformSmoothPlane(pool, &gray, sigmaS, sigmaR, iterations);
}

ImageDescriptor EmptyGray(int32_t w, int32_t h) {
  ImageDescriptor image{};
  image.format = kPixelFormatGray;
  image.width = w;
  image.height = h;
  return image;
}

TEST(DomainTransform, RatiosThatAreNotPositiveWholeNumbersAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float sigmaS, sigmaR;
    int result;
  };
  const Case cases[] = {{100, 50, kRefocusOk},
                        {100, 30, kRefocusBadArgument},
                        {100, 0, kRefocusBadArgument},
                        {0, 50, kRefocusBadArgument},
                        {-100, 50, kRefocusBadArgument},
                        {100, -50, kRefocusBadArgument},
                        {nan, 50, kRefocusBadArgument},
                        {100, nan, kRefocusBadArgument},
                        {inf, 50, kRefocusBadArgument},
                        {inf, inf, kRefocusBadArgument},
                        {7, 7, kRefocusOk},
                        {3, 0.5f, kRefocusOk},
                        {1, 2, kRefocusBadArgument}};
  const Plane original = BlockyPlane(40, 30, 3);
  for (const Case& c : cases) {
    Plane p = original;
    EXPECT_EQ(Smooth(nullptr, p, c.sigmaS, c.sigmaR, 1), c.result) << c.sigmaS << " / " << c.sigmaR;
    if (c.result != kRefocusOk) {
      EXPECT_EQ(p.bytes, original.bytes) << c.sigmaS << " / " << c.sigmaR;
    }
    // A plane without samples is still refused for its sigmas.
    ImageDescriptor empty = EmptyGray(0, 5);
    EXPECT_EQ(DomainTransformSmoothPlane(nullptr, &empty, c.sigmaS, c.sigmaR, 1), c.result);
  }
}

TEST(DomainTransform, ImagesThatCannotBeReadAreRefused) {
  EXPECT_EQ(DomainTransformSmoothPlane(nullptr, nullptr, 100, 50, 1), kRefocusBadArgument);
  ImageDescriptor noPlane = EmptyGray(8, 8);
  EXPECT_EQ(DomainTransformSmoothPlane(nullptr, &noPlane, 100, 50, 1), kRefocusBadArgument);
  Plane p = BlockyPlane(8, 8, 1);
  ImageDescriptor shortPitch = p.describe();
  shortPitch.pitch[0] = 7;
  EXPECT_EQ(DomainTransformSmoothPlane(nullptr, &shortPitch, 100, 50, 1), kRefocusBadArgument);
  qvx::Mat wide(8, 8, QVX_16UC1);
  EXPECT_EQ(DomainTransformFilter(nullptr, wide, 100, 50, 1), kRefocusBadArgument);
}

TEST(DomainTransform, RadiiOfEachIteration) {
  const std::vector<std::vector<int64_t>> radii = {{173}, {155, 77}, {151, 76, 38}};
  for (size_t n = 0; n < radii.size(); ++n)
    for (size_t i = 0; i < radii[n].size(); ++i)
      EXPECT_EQ(DomainTransformRadius(100.0f, int32_t(n + 1), int32_t(i + 1)), radii[n][i]) << n + 1 << " " << i + 1;
  EXPECT_EQ(DomainTransformRadius(0.1f, 1, 1), 0);
  EXPECT_EQ(DomainTransformRadius(-100.0f, 1, 1), 0);
  EXPECT_EQ(DomainTransformRadius(1e30f, 1, 1), int64_t(1) << 32);
}

TEST(DomainTransform, ReciprocalTableIsQ15) {
  EXPECT_EQ(ReciprocalQ15Table[0], 32768);
  for (int32_t n = 1; n < kReciprocalQ15Entries; ++n) EXPECT_EQ(ReciprocalQ15Table[n], 32768 / n) << n;
}

// Sums of windows of samples that are all 255: the table rounds down, the
// division to the nearest.
TEST(DomainTransform, WindowMeansOfWhite) {
  struct Case {
    int32_t samples;
    int64_t radius;
    uint8_t mean;
  };
  // On a flat row radius r holds 2r samples away from the ends.
  for (const Case& c : {Case{100, 50, 254}, Case{64, 32, 255}, Case{174, 87, 255}, Case{346, 173, 255}}) {
    const std::vector<uint8_t> white(1000, 255);
    EXPECT_EQ(BoxRow(white, UnitCoordinates(1000), c.radius)[500], c.mean) << c.samples;
  }
}

// One row through the box kernel against windows found by scanning: random
// steps (some far beyond any radius), radii from none to the whole row.
TEST(DomainTransform, BoxRowsAverageTheWindowOfEachSample) {
  std::mt19937 rng(11);
  for (int32_t width : {1, 2, 7, 150, 1000}) {
    for (int64_t radius : {int64_t(0), int64_t(1), int64_t(5), int64_t(60), int64_t(173), int64_t(5000)}) {
      std::vector<uint8_t> src(static_cast<size_t>(width));
      std::vector<uint32_t> coords(static_cast<size_t>(width));
      uint32_t c = 1;
      for (size_t x = 0; x < src.size(); ++x) {
        src[x] = uint8_t(rng());
        if (x > 0) c += 1 + (rng() % 8 == 0 ? 2 * uint32_t(rng() % 256) : uint32_t(rng() % 3));
        coords[x] = c;
      }
      const std::vector<uint8_t> out = BoxRow(src, coords, radius);
      for (size_t x = 0; x < src.size(); ++x) {
        ASSERT_EQ(out[x], WindowMeanAt(src, coords, radius, x)) << width << " " << radius << " " << x;
      }
    }
  }
}

// The means of wide windows through multiplication: every width the table
// reaches against a plain division, at the sums that round closest to a step.
TEST(DomainTransform, ExactDivisorsDivideEveryWindowSum) {
  std::vector<uint64_t> divisors(kExactDivisorLimit + 1);
  FillExactDivisors(divisors.data(), kExactDivisorLimit + 1);
  for (int32_t n = kReciprocalQ15Entries; n <= kExactDivisorLimit; n += (n < 2000 ? 1 : 97)) {
    for (uint32_t q = 0; q <= 255; ++q) {
      const uint32_t lo = q * uint32_t(n) - uint32_t(n / 2), hi = lo + uint32_t(n) - 1;
      for (uint32_t sum : {lo, lo + 1, hi - 1, hi}) {
        if (q == 0 && sum > hi) continue;
        if (sum > 255u * uint32_t(n)) continue;
        ASSERT_EQ(DomainTransformMean(sum, n, divisors.data(), kExactDivisorLimit + 1),
                  (sum + uint32_t(n / 2)) / uint32_t(n))
            << n << " " << sum;
        // Beyond the table the same by division.
        ASSERT_EQ(DomainTransformMean(sum, n, divisors.data(), n), (sum + uint32_t(n / 2)) / uint32_t(n));
      }
    }
  }
}

TEST(DomainTransform, FirstSampleOfAFlatRowAveragesTheFirst173ByDivision) {
  // Values that tell the samples apart on a row of unit steps.
  std::vector<uint8_t> src(1000);
  for (size_t x = 0; x < src.size(); ++x) src[x] = uint8_t((x * 7) % 256);
  const std::vector<uint8_t> out = BoxRow(src, UnitCoordinates(1000), DomainTransformRadius(100.0f, 1, 1));
  uint32_t sum = 0;
  for (size_t x = 0; x < 173; ++x) sum += src[x];
  EXPECT_EQ(out[0], (sum + 86) / 173);
}

TEST(DomainTransform, FollowsThePixelByPixelFilter) {
  struct Case {
    int32_t w, h;
    float sigmaS, sigmaR;
    int32_t iterations;
  };
  const Case cases[] = {{64, 48, 100, 50, 1}, {64, 48, 4, 2, 1},  {37, 53, 10, 1, 2},
                        {1, 40, 6, 3, 1},     {40, 1, 6, 3, 1},   {1, 1, 100, 50, 1},
                        {9, 5, 20, 10, 3},    {70, 30, 12, 4, 2}, {23, 17, 0.4f, 0.2f, 1}};
  for (const Case& c : cases) {
    const Plane original = BlockyPlane(c.w, c.h, uint32_t(c.w * 31 + c.h), 5);
    Plane p = original;
    ASSERT_EQ(Smooth(nullptr, p, c.sigmaS, c.sigmaR, c.iterations), kRefocusOk);
    EXPECT_EQ(PixelsOf(p), ReferenceFilter(original, c.sigmaS, c.sigmaR, c.iterations))
        << c.w << "x" << c.h << " " << c.sigmaS << "/" << c.sigmaR << " x" << c.iterations;
    EXPECT_EQ(PaddingOf(p), PaddingOf(original));
  }
}

TEST(DomainTransform, PooledBandsGiveTheSameResult) {
  ScopedTaskPool pool(4);
  for (auto [w, h] : {std::pair{333, 250}, std::pair{5, 7}, std::pair{8, 8}, std::pair{1, 19}}) {
    const Plane original = BlockyPlane(w, h, uint32_t(w + h));
    Plane serial = original;
    ASSERT_EQ(Smooth(nullptr, serial, 100, 50, 2), kRefocusOk);
    Plane pooled = original;
    ASSERT_EQ(Smooth(pool.get(), pooled, 100, 50, 2), kRefocusOk);
    EXPECT_EQ(pooled.bytes, serial.bytes) << w << "x" << h;
    // The bands a full queue turns away run on the calling thread.
    testsupport::RefusingTaskPool refusing(3);
    Plane refused = original;
    ASSERT_EQ(Smooth(refusing.get(), refused, 100, 50, 2), kRefocusOk);
    // Transpose, coordinates (rows and columns) and two passes per iteration.
    const int32_t submitted = kDomainTransformBands * (1 + 2 + 2 * 2);
    EXPECT_GE(refusing.accepted(), 3);
    EXPECT_LT(refusing.accepted(), submitted);
    EXPECT_EQ(refused.bytes, serial.bytes) << w << "x" << h;
  }
}

TEST(DomainTransform, ConstantPlanesStayConstant) {
  // With radius 173 every window of a plane this large holds 173 samples or
  // more, which the division averages exactly.
  for (uint8_t v : {uint8_t(0), uint8_t(1), uint8_t(128), uint8_t(254), uint8_t(255)}) {
    Plane p(200, 180, 1, 2, v);
    const Plane original = p;
    ASSERT_EQ(Smooth(nullptr, p, 100, 50, 1), kRefocusOk);
    EXPECT_EQ(p.bytes, original.bytes) << int(v);
  }
}

// A vertical step edge of height d adds 1 + ratio x d to the coordinate; the
// row pass keeps it when that lies beyond the radius of 173.
TEST(DomainTransform, StepEdgesBeyondTheRadiusAreNotBlurredAcross) {
  struct Case {
    uint8_t height;
    float sigmaR;
    bool kept;
  };
  for (const Case& c : {Case{255, 50, true}, Case{100, 50, true}, Case{100, 100, false}, Case{60, 50, false}}) {
    Plane p(600, 120, 1, 0, 0);
    for (int32_t y = 0; y < 120; ++y)
      for (int32_t x = 300; x < 600; ++x) p.at(x, y) = c.height;
    const Plane original = p;
    ASSERT_EQ(Smooth(nullptr, p, 100, c.sigmaR, 1), kRefocusOk);
    if (c.kept) {
      EXPECT_EQ(p.bytes, original.bytes) << int(c.height) << " / " << c.sigmaR;
    } else {
      EXPECT_GT(p.at(299, 60), 0) << int(c.height) << " / " << c.sigmaR;
      EXPECT_LT(p.at(300, 60), c.height) << int(c.height) << " / " << c.sigmaR;
    }
  }
}

TEST(DomainTransform, NoIterationLeavesThePlane) {
  Plane p = BlockyPlane(50, 40, 9);
  const Plane original = p;
  for (int32_t iterations : {0, -3}) {
    EXPECT_EQ(Smooth(nullptr, p, 100, 50, iterations), kRefocusOk);
    EXPECT_EQ(p.bytes, original.bytes);
  }
}

// Rows whose coordinates run far past 16 bits: 16-sample blocks of 0 and 255,
// 511 per edge. Every window stays inside its block, so nothing changes.
TEST(DomainTransform, LongRowsOfStrongEdgesDoNotWrap) {
  Plane p(4000, 2, 1, 0, 0);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4000; ++x) p.at(x, y) = (x / 16) % 2 ? 255 : 0;
  const Plane original = p;
  ASSERT_EQ(Smooth(nullptr, p, 100, 50, 1), kRefocusOk);
  EXPECT_EQ(p.bytes, original.bytes);
}

TEST(DomainTransform, RefusesPlanesWhoseCoordinatesCouldOverflow) {
  // Ratio 255: a row of 66049 samples reaches at most 66049 x 65026 < 2^32.
  for (auto [width, result] : {std::pair{66049, kRefocusOk}, std::pair{66050, kRefocusBadArgument}}) {
    Plane p(width, 1, 1, 0, 0);
    for (int32_t x = 1; x < width; x += 2) p.at(x, 0) = 255;
    const Plane original = p;
    EXPECT_EQ(Smooth(nullptr, p, 255, 1, 1), result) << width;
    // Every step is 65026, beyond the radius of 442: no window holds two samples.
    EXPECT_EQ(p.bytes, original.bytes);
  }
}

TEST(DomainTransform, AllocationFailures) {
  const Plane original = BlockyPlane(60, 50, 4);
  // The band records: refused before anything is read or written.
  Plane p = original;
  NuMemTestFailNth(nullptr, 1);
  EXPECT_EQ(Smooth(nullptr, p, 100, 50, 1), kRefocusNoMemory);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(p.bytes, original.bytes);
  // The work matrices (a copy of the plane too with a second iteration): the
  // image library's own report, every one of them.
  for (int32_t iterations : {1, 2}) {
    const long matrices = iterations == 1 ? 2 : 3;
    for (long n = 2; n <= matrices + 2; ++n) {
      Plane q = original;
      NuMemTestFailNth(nullptr, n);
      int result = -1;
      bool thrown = false;
      try {
        result = Smooth(nullptr, q, 100, 50, iterations);
      } catch (qvx::ErrorCode code) {
        thrown = code == qvx::ErrorCode::InsufficientMemory;
      }
      NuMemTestFailNth(nullptr, 0);
      EXPECT_EQ(thrown, n <= matrices + 1) << iterations << " " << n;
      if (!thrown) {
        EXPECT_EQ(result, kRefocusOk);
      }
    }
  }
}

}  // namespace
