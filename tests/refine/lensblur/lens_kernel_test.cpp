/*
 * Checks the blur kernels, which hold a shape as rectangular spans together with offsets into
 * integral images. The expected pixels come from plain rasterising: DiscMask and DiscPixels for
 * the default disc, ShapeSpans for a shape given as an image. SpansOf and Rasterise turn a built
 * kernel into the same terms, and IntegralImages checks that the offsets sum exactly those pixels.
 * The last tests cover refused arguments, which must leave a kernel as it was, and failing
 * allocations, after which the same kernel must build correctly.
 */
#include "refine/lensblur/lens_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "qvx/error.h"
#include "qvx/resize.h"
#include "support/log_capture.h"
#include "support/random_bytes.h"

namespace {

// dx and dy place the top left pixel relative to the kernel's centre; w and h are its size in
// pixels.
struct Span {
  int32_t dx, dy, w, h;
  bool operator==(const Span& o) const { return dx == o.dx && dy == o.dy && w == o.w && h == o.h; }
};

std::vector<Span> SpansOf(const BlurKernel& k) {
  std::vector<Span> spans;
  for (size_t i = 0; i + 3 < k.bounds.size(); i += 4) {
    // bounds lists rows before columns and stores exclusive ends, so sizes are plain differences.
    // The bounds {0, 1, -1, 2} become the span {-1, 0, 3, 1}.
    spans.push_back({k.bounds[i + 2], k.bounds[i], k.bounds[i + 3] - k.bounds[i + 2], k.bounds[i + 1] - k.bounds[i]});
  }
  return spans;
}

using PixelSet = std::set<std::pair<int32_t, int32_t>>;  // (dy, dx)

// The pixels the spans cover; fails on a pixel covered twice.
PixelSet Rasterise(const BlurKernel& k) {
  PixelSet pixels;
  for (const Span& s : SpansOf(k)) {
    for (int32_t y = s.dy; y < s.dy + s.h; ++y) {
      // insert reports false for a pixel that is already present, which means that two spans
      // overlap and its value would be summed twice.
      for (int32_t x = s.dx; x < s.dx + s.w; ++x) EXPECT_TRUE(pixels.insert({y, x}).second) << "overlap";
    }
  }
  return pixels;
}

// The drawing mask of the default disc: the lattice disc, then the rim pixels
// of the small discs at (column, row) offsets from the square's corner.
std::vector<uint8_t> DiscMask(int32_t r) {
  const int32_t n = 2 * r + 1;
  std::vector<uint8_t> m(size_t(n) * size_t(n), 0);
  // Writes one offset into all four corners of the square by mirroring it in both directions. With
  // onlyHoles, pixels that are already set keep their value.
  auto set = [&](int32_t col, int32_t row, uint8_t v, bool onlyHoles) {
    for (int32_t y : {row, n - 1 - row}) {
      for (int32_t x : {col, n - 1 - col}) {
        uint8_t& p = m[size_t(y) * size_t(n) + size_t(x)];
        if (!onlyHoles || p == 0) p = v;
      }
    }
  };
  for (int32_t y = 0; y < n; ++y) {
    for (int32_t x = 0; x < n; ++x) {
      if ((x - r) * (x - r) + (y - r) * (y - r) <= r * r) m[size_t(y) * size_t(n) + size_t(x)] = 255;
    }
  }
  struct Rim {
    std::vector<uint8_t> ends;  // k = 1, 2, ...
    uint8_t corner, nextToCorner;
  };
  // Indexed by r - 3. For radius 3 the two ends set columns 1, 2, 4 and 5 of row 0, where the
  // lattice disc has only column 3. The row then covers dx -2 to 2, the 5 pixel span listed for
  // that radius below. DiscPixels asks only whether a byte is nonzero.
  const Rim rims[] = {{{221, 130}, 197, 0}, {{221, 130}, 197, 0}, {{230, 151, 31}, 72, 242}, {{230, 167, 60}, 5, 150}};
  if (r >= 3 && r <= 6) {
    const Rim& rim = rims[r - 3];
    for (size_t k = 1; k <= rim.ends.size(); ++k) {
      set(r - int32_t(k), 0, rim.ends[k - 1], false);
      set(0, r - int32_t(k), rim.ends[k - 1], false);
    }
    // At radius 3 the pixel (1, 1) already lies in the disc, as 4 + 4 <= 9, and stays 255. At
    // radius 4 it does not, as 9 + 9 > 16, and is filled.
    const bool small = r <= 4;
    set(1, 1, rim.corner, small);
    if (!small) {
      set(1, 2, rim.nextToCorner, false);
      set(2, 1, rim.nextToCorner, false);
    }
  }
  return m;
}

// The disc's pixels row by row: every row's member extent, except that above
// radius 3 rows of fewer than two members are dropped and the centre row takes
// the extent of the row above it.
PixelSet DiscPixels(int32_t r) {
  const int32_t n = 2 * r + 1;
  const std::vector<uint8_t> m = DiscMask(r);
  PixelSet pixels;
  int32_t prevFirst = -1, prevLast = -1;
  for (int32_t y = 0; y < n; ++y) {
    // In an empty row last - first is negative and in a row of one pixel it is 0, so the single
    // test below catches both.
    int32_t first = n, last = -1;
    for (int32_t x = 0; x < n; ++x) {
      if (m[size_t(y) * size_t(n) + size_t(x)]) {
        first = std::min(first, x);
        last = x;
      }
    }
    // For radius 7 the lattice disc has 149 pixels. Its top and bottom rows of one pixel are
    // dropped, and the centre row shrinks from 15 to the 13 of the row above, which leaves 145.
    if (r > 3 && last - first < 1) continue;
    if (r > 3 && y == r) {
      first = prevFirst;
      last = prevLast;
    }
    for (int32_t x = first; x <= last; ++x) pixels.insert({y - r, x - r});
    // A dropped row skips this, so prevFirst and prevLast describe the last row that was kept.
    prevFirst = first;
    prevLast = last;
  }
  return pixels;
}

// Spans in row order that no longer span could replace: each follows the one
// above it unless their extents differ.
void ExpectMergedInOrder(const std::vector<Span>& spans) {
  for (size_t i = 1; i < spans.size(); ++i) {
    const Span& a = spans[i - 1];
    const Span& b = spans[i];
    // Besides order this rules out gaps: each span has to start on the very row where the one
    // above it ends.
    EXPECT_EQ(b.dy, a.dy + a.h) << "span " << i << " does not follow its predecessor";
    EXPECT_FALSE(b.dx == a.dx && b.w == a.w) << "spans " << i - 1 << " and " << i << " should be one";
  }
}

TEST(BuildDiscKernel, SmallDiscsHaveTheirKnownSpansAndAreas) {
  struct Case {
    int32_t radius;
    int32_t area;
    std::vector<Span> spans;  // empty: not listed
  };
  // The areas follow from the spans: for radius 3 they are 5 + 7 * 5 + 5 = 45. Radius 7 has less
  // area than radius 6 because the rim pixels are added for radii 3 to 6 only.
  const Case cases[] = {
      {0, 1, {{0, 0, 1, 1}}},
      {1, 5, {{0, -1, 1, 1}, {-1, 0, 3, 1}, {0, 1, 1, 1}}},
      {2, 13, {{0, -2, 1, 1}, {-1, -1, 3, 1}, {-2, 0, 5, 1}, {-1, 1, 3, 1}, {0, 2, 1, 1}}},
      {3, 45, {{-2, -3, 5, 1}, {-3, -2, 7, 5}, {-2, 3, 5, 1}}},
      {4, 69, {{-2, -4, 5, 1}, {-3, -3, 7, 1}, {-4, -2, 9, 5}, {-3, 3, 7, 1}, {-2, 4, 5, 1}}},
      {5, 109, {}},
      {6, 149, {}},
      {7, 145, {}},
      {8, 193, {}},
  };
  for (const Case& c : cases) {
    BlurKernel k;
    ASSERT_EQ(BuildDiscKernel(&k, 100, 1, c.radius), &k);
    EXPECT_EQ(k.radius, c.radius);
    EXPECT_EQ(k.channels, 1);
    EXPECT_EQ(k.area, c.area) << "radius " << c.radius;
    if (!c.spans.empty()) {
      EXPECT_EQ(SpansOf(k), c.spans) << "radius " << c.radius;
    }
  }
}

TEST(BuildDiscKernel, CoversTheRasterisedDiscWithMergedSpans) {
  for (int32_t r = 0; r <= 40; ++r) {
    SCOPED_TRACE("radius " + std::to_string(r));
    BlurKernel k;
    ASSERT_NE(BuildDiscKernel(&k, 3 * 200, 3, r), nullptr);
    const PixelSet covered = Rasterise(k);
    EXPECT_EQ(covered, DiscPixels(r));
    // Rasterise has ruled out overlaps, so the number of distinct pixels is the area.
    EXPECT_EQ(k.area, static_cast<int32_t>(covered.size()));
    ExpectMergedInOrder(SpansOf(k));
  }
}

// Integral images of a random plane and a random interleaved BGR image, and
// the sums of every span at a centre read through the kernel's offsets.
class IntegralImages {
 public:
  // Both tables have an extra row and column of zeros at the top and left. Entry (y, x) sums the
  // pixels in rows below y and columns below x, so the first pixels need no special case.
  IntegralImages(int32_t w, int32_t h, uint32_t seed) : w_(w), h_(h) {
    plane_ = RandomBytes(size_t(w) * size_t(h), seed);
    bgr_ = RandomBytes(size_t(w) * size_t(h) * 3, seed + 1);
    weights_.assign(size_t(w + 1) * size_t(h + 1), 0);
    values_.assign(size_t(w + 1) * size_t(h + 1) * 3, 0);
    for (int32_t y = 1; y <= h; ++y) {
      for (int32_t x = 1; x <= w; ++x) {
        // The sums above and to the left both contain the block diagonally above, which is
        // therefore taken off once.
        weights_[cell(y, x)] = plane_[size_t(y - 1) * size_t(w) + size_t(x - 1)] + weights_[cell(y - 1, x)] +
                               weights_[cell(y, x - 1)] - weights_[cell(y - 1, x - 1)];
        for (int c = 0; c < 3; ++c) {
          values_[3 * cell(y, x) + c] = bgr_[3 * (size_t(y - 1) * size_t(w) + size_t(x - 1)) + c] +
                                        values_[3 * cell(y - 1, x) + c] + values_[3 * cell(y, x - 1) + c] -
                                        values_[3 * cell(y - 1, x - 1) + c];
        }
      }
    }
  }
  // The number of entries in one table row, which the builders need to turn row distances into
  // offsets.
  int32_t stride(int32_t channels) const { return (w_ + 1) * channels; }

  // Sums over the kernel through its offsets, at centre (cx, cy).
  int64_t weightSum(const BlurKernel& k, int32_t cx, int32_t cy) const {
    const int64_t* centre = weights_.data() + cell(cy, cx);
    int64_t sum = 0;
    for (size_t i = 0; i < k.weightOffsets.size(); i += 4) {
      // Four offsets per span lead to its corners in the table: the outer two are added, the
      // middle two subtracted. For the span {-1, 0, 3, 1} and rows of 38 entries the corners lie
      // at -1, 2, 37 and 40 from the centre.
      sum += centre[k.weightOffsets[i + 3]] - centre[k.weightOffsets[i + 2]] - centre[k.weightOffsets[i + 1]] +
             centre[k.weightOffsets[i]];
    }
    return sum;
  }
  int64_t valueSum(const BlurKernel& k, int32_t cx, int32_t cy, int c) const {
    // The three channels are interleaved, so adding c selects one of them and the same offsets
    // serve all three.
    const int64_t* centre = values_.data() + 3 * cell(cy, cx) + c;
    int64_t sum = 0;
    for (size_t i = 0; i < k.valueOffsets.size(); i += 4) {
      sum += centre[k.valueOffsets[i + 3]] - centre[k.valueOffsets[i + 2]] - centre[k.valueOffsets[i + 1]] +
             centre[k.valueOffsets[i]];
    }
    return sum;
  }
  // The same sums pixel by pixel.
  int64_t directWeightSum(const PixelSet& pixels, int32_t cx, int32_t cy) const {
    int64_t sum = 0;
    for (const auto& p : pixels) sum += plane_[size_t(cy + p.first) * size_t(w_) + size_t(cx + p.second)];
    return sum;
  }
  int64_t directValueSum(const PixelSet& pixels, int32_t cx, int32_t cy, int c) const {
    int64_t sum = 0;
    for (const auto& p : pixels) sum += bgr_[3 * (size_t(cy + p.first) * size_t(w_) + size_t(cx + p.second)) + c];
    return sum;
  }

 private:
  size_t cell(int32_t y, int32_t x) const { return size_t(y) * size_t(w_ + 1) + size_t(x); }
  int32_t w_, h_;
  std::vector<uint8_t> plane_, bgr_;
  std::vector<int64_t> weights_, values_;
};

TEST(BuildDiscKernel, OffsetsReadTheSpanSumsFromIntegralImages) {
  // Width and height differ, so rows and columns that were exchanged would not go unnoticed.
  const IntegralImages images(37, 29, 7);
  for (int32_t r : {0, 1, 3, 4, 5, 6, 7, 11}) {
    SCOPED_TRACE("radius " + std::to_string(r));
    BlurKernel plane, bgr;
    ASSERT_NE(BuildDiscKernel(&plane, images.stride(1), 1, r), nullptr);
    ASSERT_NE(BuildDiscKernel(&bgr, images.stride(3), 3, r), nullptr);
    ASSERT_EQ(bgr.valueOffsets.size(), bgr.weightOffsets.size());
    // Both lists address the same corners, but one pixel takes three entries in the value table
    // and one in the weight table.
    for (size_t i = 0; i < bgr.valueOffsets.size(); ++i) EXPECT_EQ(bgr.valueOffsets[i], 3 * bgr.weightOffsets[i]);
    EXPECT_EQ(plane.valueOffsets, plane.weightOffsets);
    const PixelSet pixels = Rasterise(plane);
    // Centres keep a distance of r from the sides because neither these tables nor the direct sums
    // mirror at the edges. For r = 11 the rows run from 11 to 17.
    for (int32_t cy = r; cy < 29 - r; cy += 3) {
      for (int32_t cx = r; cx < 37 - r; cx += 4) {
        ASSERT_EQ(images.weightSum(plane, cx, cy), images.directWeightSum(pixels, cx, cy));
        ASSERT_EQ(images.weightSum(bgr, cx, cy), images.directWeightSum(pixels, cx, cy));
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(images.valueSum(bgr, cx, cy, c), images.directValueSum(pixels, cx, cy, c));
      }
    }
  }
}

TEST(BuildDiscKernel, ClearsWhatTheKernelHeld) {
  BlurKernel fresh, reused;
  // The first kernel is larger and has another channel count, so spans or offsets left over from
  // it would make the lists differ from the fresh ones.
  ASSERT_NE(BuildDiscKernel(&reused, 64, 1, 9), nullptr);
  ASSERT_NE(BuildDiscKernel(&reused, 90, 3, 2), nullptr);
  ASSERT_NE(BuildDiscKernel(&fresh, 90, 3, 2), nullptr);
  EXPECT_EQ(reused.radius, 2);
  EXPECT_EQ(reused.area, fresh.area);
  EXPECT_EQ(reused.bounds, fresh.bounds);
  EXPECT_EQ(reused.weightOffsets, fresh.weightOffsets);
  EXPECT_EQ(reused.valueOffsets, fresh.valueOffsets);
}

// The span list of a shape built the long way: shrink it by area means, then
// every maximal run of pixels at or above the threshold, row by row.
std::vector<Span> ShapeSpans(const qvx::Mat& shape, int32_t r, int32_t threshold, int32_t* area) {
  const int32_t n = 2 * r + 1;
  qvx::Mat small;
  qvx::resize(shape, small, qvx::Size(n, n), qvx::INTER_AREA);
  std::vector<Span> spans;
  *area = 0;
  for (int32_t y = 0; y < n; ++y) {
    int32_t start = -1;
    // x goes one past the last column, where member is false, so a run that touches the right side
    // is closed too. The check x < n comes first and prevents a read beyond the row.
    for (int32_t x = 0; x <= n; ++x) {
      const bool member = x < n && small.at<uint8_t>(y, x) >= threshold;
      if (member && start < 0) start = x;
      if (!member && start >= 0) {
        // Members in columns 2 to 4 with r = 3 give start = 2 and x = 5, hence dx = -1 and width
        // 3.
        spans.push_back({start - r, y - r, x - start, 1});
        *area += x - start;
        start = -1;
      }
    }
  }
  return spans;
}

TEST(BuildBlurKernel, ShapeRunsBecomeOneRowSpans) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 40; ++trial) {
    const int32_t rows = RandomSide(rng, 1, 150);
    const int32_t cols = RandomSide(rng, 1, 150);
    const int32_t r = RandomSide(rng, 0, 12);
    const int32_t threshold = RandomSide(rng, 0, 256);
    qvx::Mat shape(rows, cols, QVX_8UC1);
    FillRandomBytes(shape.data, size_t(rows) * size_t(shape.step), 50 + uint32_t(trial));
    // Just large enough for the whole kernel around the centre (r + 1, r + 1), with at least one
    // pixel to spare on each side.
    const IntegralImages images(2 * r + 5, 2 * r + 3, uint32_t(trial));
    BlurKernel k;
    ASSERT_EQ(BuildBlurKernel(&k, images.stride(3), 3, r, &shape, threshold), &k);
    int32_t area = 0;
    const std::vector<Span> expected = ShapeSpans(shape, r, threshold, &area);
    // Equal runs in neighbouring rows stay separate spans here, unlike those of the disc, which
    // are merged.
    EXPECT_EQ(SpansOf(k), expected) << "trial " << trial;
    EXPECT_EQ(k.area, area);
    EXPECT_EQ(k.radius, r);
    EXPECT_EQ(k.channels, 3);
    const PixelSet pixels = Rasterise(k);
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(images.valueSum(k, r + 1, r + 1, c), images.directValueSum(pixels, r + 1, r + 1, c));
  }
}

TEST(BuildBlurKernel, ThresholdsAtTheEnds) {
  qvx::Mat shape(142, 142, QVX_8UC1);
  FillRandomBytes(shape.data, 142u * 142u, 9);
  BlurKernel all, none;
  ASSERT_NE(BuildBlurKernel(&all, 100, 1, 5, &shape, 0), nullptr);
  // Every byte reaches the threshold 0, so the whole square of 11 * 11 is covered, by one span per
  // row.
  EXPECT_EQ(all.area, 121);
  ASSERT_EQ(SpansOf(all).size(), 11u);
  for (const Span& s : SpansOf(all)) EXPECT_EQ(s.w, 11);
  // No byte reaches 256. An empty kernel is still a success, with the kernel returned and its
  // lists empty.
  ASSERT_NE(BuildBlurKernel(&none, 100, 1, 5, &shape, 256), nullptr);
  EXPECT_EQ(none.area, 0);
  EXPECT_TRUE(none.bounds.empty());
  EXPECT_TRUE(none.weightOffsets.empty());
  EXPECT_TRUE(none.valueOffsets.empty());
}

TEST(BuildBlurKernel, NoShapeGivesTheDefaultDisc) {
  BlurKernel disc;
  ASSERT_NE(BuildDiscKernel(&disc, 120, 3, 6), nullptr);
  // A matrix with a size but no pixels has to count as no shape, just like a null pointer.
  qvx::Mat nullPlane(142, 142, QVX_8UC1, nullptr, 142);
  const qvx::Mat* shapes[] = {nullptr, &nullPlane};
  for (const qvx::Mat* shape : shapes) {
    BlurKernel k;
    ASSERT_EQ(BuildBlurKernel(&k, 120, 3, 6, shape, 128), &k);
    EXPECT_EQ(k.area, disc.area);
    EXPECT_EQ(k.bounds, disc.bounds);
    EXPECT_EQ(k.valueOffsets, disc.valueOffsets);
  }
}

TEST(BuildBlurKernel, BadArgumentsLeaveTheKernelAlone) {
  qvx::Mat shape(10, 10, QVX_8UC1);
  shape.fillBytes(200);
  qvx::Mat colourShape(10, 10, QVX_8UC3);
  colourShape.fillBytes(200);
  BlurKernel k;
  ASSERT_NE(BuildDiscKernel(&k, 50, 1, 2), nullptr);
  // Kept to show that a refused call neither clears nor partly rebuilds the kernel.
  const KernelList before = k.weightOffsets;
  EXPECT_EQ(BuildDiscKernel(nullptr, 50, 1, 2), nullptr);
  EXPECT_EQ(BuildBlurKernel(nullptr, 50, 1, 2, &shape, 1), nullptr);
  for (int32_t channels : {0, 2, 4, -1}) {
    EXPECT_EQ(BuildDiscKernel(&k, 50, channels, 2), nullptr);
    EXPECT_EQ(BuildBlurKernel(&k, 50, channels, 2, &shape, 1), nullptr);
  }
  EXPECT_EQ(BuildDiscKernel(&k, 50, 1, -1), nullptr);
  EXPECT_EQ(BuildBlurKernel(&k, 50, 1, -1, &shape, 1), nullptr);
  EXPECT_EQ(BuildDiscKernel(&k, INT32_MAX, 1, 2), nullptr);   // offsets beyond 32 bits
  EXPECT_EQ(BuildDiscKernel(&k, 50, 1, INT32_MAX), nullptr);  // mask side beyond 32 bits
  // The side is 2 * 23170 + 1 = 46341 and its square 2147488281, just above INT32_MAX. The stride
  // of 0 keeps the offsets small, so that they are not what gets the call refused.
  EXPECT_EQ(BuildDiscKernel(&k, 0, 1, 23170), nullptr);       // mask area beyond 32 bits
  EXPECT_EQ(BuildBlurKernel(&k, 50, 1, 2, &colourShape, 1), nullptr);
  EXPECT_EQ(k.radius, 2);
  EXPECT_EQ(k.channels, 1);
  EXPECT_EQ(k.weightOffsets, before);
}

// Fails each heap allocation of a build in turn: the mask's is reported by the
// image library, a list that cannot grow throws std::bad_alloc; a later build
// of the same kernel is whole.
template <typename Build>
void ExpectEveryAllocationFailureReported(Build build) {
  // Built before any failure is armed, as the model for the kernels rebuilt below.
  BlurKernel expected;
  ASSERT_NE(build(expected), nullptr);
  bool reachedEnd = false;
  for (long nth = 1; nth < 100 && !reachedEnd; ++nth) {
    BlurKernel k;
    LogCapture log;
    NuMemTestFailNth(nullptr, nth);
    try {
      // Becomes true once nth lies past the last allocation of the build, which ends the loop
      // after this round's checks.
      reachedEnd = build(k) != nullptr;
    } catch (qvx::ErrorCode code) {
      EXPECT_EQ(code, qvx::ErrorCode::InsufficientMemory) << "allocation " << nth;
      EXPECT_EQ(log.lines().size(), 3u);
    } catch (const std::bad_alloc&) {
    }
    // Disarmed first, as the rebuild has to succeed.
    NuMemTestFailNth(nullptr, 0);
    // Uses the same k, so lists left half filled by the failed build must be cleared and not added
    // to.
    ASSERT_NE(build(k), nullptr);
    EXPECT_EQ(k.bounds, expected.bounds);
    EXPECT_EQ(k.valueOffsets, expected.valueOffsets);
  }
  // Shows that the loop ended because the allocations ran out and not at its limit of 99.
  EXPECT_TRUE(reachedEnd);
}

TEST(BlurKernelBuilders, ReportEveryAllocationFailure) {
  ExpectEveryAllocationFailureReported([](BlurKernel& k) { return BuildDiscKernel(&k, 80, 1, 9); });
  qvx::Mat shape(40, 40, QVX_8UC1);
  FillRandomBytes(shape.data, 1600, 4);
  ExpectEveryAllocationFailureReported([&shape](BlurKernel& k) { return BuildBlurKernel(&k, 80, 1, 9, &shape, 120); });
}

}  // namespace
