/*
 * Renders lens blurs and compares them with a slow reference written from the definition of the
 * weighted mean. MembersOf takes the kernel's pixels from BuildBlurKernel, BruteForcePlane
 * averages over them, and Reference puts the planes together for the source format, so the
 * kernel's shape itself is taken as given here. A parameterised test sends formats, sizes,
 * in-place output and task pools through this path. The remaining tests cover very large kernels,
 * pixels that must be copied, refused arguments and failing allocations.
 */
#include "refine/lensblur/lens_blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/nu_mem.h"
#include "qvx/types.h"
#include "refine/lensblur/lens_blur_passes.h"
#include "refine/lensblur/lens_kernel.h"
#include "refocus/colour/colour_convert.h"
#include "refocus/resample/image_resize.h"
#include "support/case_names.h"
#include "support/refusing_task_pool.h"
#include "support/scoped_task_pool.h"
#include "support/test_image.h"

namespace {

using testsupport::TestImage;

// x counts bytes, not pixels, so callers scale it themselves on planes with interleaved channels.
uint8_t& At(TestImage& im, size_t p, int32_t x, int32_t y) {
  return im.planes[p].bytes[static_cast<size_t>(y) * im.image.pitch[p] + x];
}
uint8_t At(const TestImage& im, size_t p, int32_t x, int32_t y) {
  return im.planes[p].bytes[static_cast<size_t>(y) * im.image.pitch[p] + x];
}

// The mirror (edge pixel not repeated) of coordinate c on a side of n.
int32_t Mirror(int32_t c, int32_t n) {
  // A side of 1 would make the period 0 and the remainder below a division by zero.
  if (n == 1) return 0;
  const int32_t period = 2 * n - 2;
  // The remainder of a negative number is negative in C++, hence the added period and second
  // remainder. For n = 5 the period is 8: c = -2 becomes 6 and reflects to 2, and c = 6 also gives
  // 2.
  c = ((c % period) + period) % period;
  return c < n ? c : period - c;
}

// The kernel's member pixels, as offsets from the centre.
struct Member {
  int32_t dx, dy;
};
std::vector<Member> MembersOf(int32_t radius, const ImageDescriptor* shape, int32_t threshold) {
  BlurKernel kernel;
  qvx::Mat shapeMat;
  if (shape) shapeMat = qvx::Mat(shape->height, shape->width, QVX_8UC1, shape->plane[0], shape->pitch[0]);
  // Without a shape the matrix stays empty and the builder falls back to its default disc. The
  // second argument is the row length of an integral image over a plane 2 * radius + 1 wide; only
  // bounds is read afterwards, not the offsets that depend on it.
  EXPECT_NE(BuildBlurKernel(&kernel, 2 * radius + 2, 1, radius, &shapeMat, threshold), nullptr);
  std::vector<Member> members;
  // Each span takes four numbers: first row, end row, first column, end column. The ends are
  // exclusive.
  for (size_t i = 0; i + 3 < kernel.bounds.size(); i += 4)
    for (int32_t dy = kernel.bounds[i]; dy < kernel.bounds[i + 1]; ++dy)
      for (int32_t dx = kernel.bounds[i + 2]; dx < kernel.bounds[i + 3]; ++dx) members.push_back({dx, dy});
  return members;
}

// The weighted mean over the member pixels, straight from the definition:
// each source pixel (mirrored at the edges) weighs map x weight; pixels whose
// map is below 15 are copied, as are pixels whose weights add up to 0.
void BruteForcePlane(const uint8_t* src, int32_t srcPitch, int32_t channels, const uint8_t* map, int32_t mapPitch,
                     const uint8_t* weight, int32_t weightPitch, int32_t w, int32_t h,
                     const std::vector<Member>& members, uint8_t* dst, int32_t dstPitch) {
  // Results are gathered apart from dst, so dst may be the source plane without later pixels
  // reading values that are already blurred.
  std::vector<uint8_t> out(static_cast<size_t>(h) * w * channels);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* o = &out[(static_cast<size_t>(y) * w + x) * channels];
      const uint8_t* own = src + static_cast<ptrdiff_t>(y) * srcPitch + x * channels;
      // Copying first lets both of the early exits below leave the source pixel in place.
      std::copy(own, own + channels, o);
      if (map[static_cast<ptrdiff_t>(y) * mapPitch + x] < 15) continue;
      int64_t ws = 0, vs[3] = {0, 0, 0};
      for (const Member& m : members) {
        const int32_t xx = Mirror(x + m.dx, w), yy = Mirror(y + m.dy, h);
        // One product is at most 255 * 255 = 65025, and the 64-bit sums leave ample room even for
        // kernels with hundreds of thousands of members.
        int64_t wt = map[static_cast<ptrdiff_t>(yy) * mapPitch + xx];
        if (weight) wt *= weight[static_cast<ptrdiff_t>(yy) * weightPitch + xx];
        ws += wt;
        for (int32_t c = 0; c < channels; ++c)
          vs[c] += wt * src[static_cast<ptrdiff_t>(yy) * srcPitch + xx * channels + c];
      }
      if (ws < 1) continue;
      // The division drops the fraction: values 10 and 11, each weighing 255, give 5355 / 510 and
      // so 10. The renderer has to round the same way, as the comparison allows no difference.
      for (int32_t c = 0; c < channels; ++c) o[c] = static_cast<uint8_t>(vs[c] / ws);
    }
  for (int32_t y = 0; y < h; ++y)
    std::copy(&out[static_cast<size_t>(y) * w * channels], &out[static_cast<size_t>(y + 1) * w * channels],
              dst + static_cast<ptrdiff_t>(y) * dstPitch);
}

// The pixels of plane p (not the row padding) agree.
void ExpectSamePixels(const TestImage& got, const TestImage& want) {
  // A fatal assertion leaves only this helper; the calling test goes on.
  ASSERT_EQ(got.planes.size(), want.planes.size());
  for (size_t p = 0; p < want.planes.size(); ++p) {
    const int32_t rowBytes = want.planes[p].width * want.planes[p].channels;
    for (int32_t y = 0; y < want.planes[p].height; ++y)
      for (int32_t x = 0; x < rowBytes; ++x)
        if (At(got, p, x, y) != At(want, p, x, y)) {
          ADD_FAILURE() << "plane " << p << " byte " << x << " row " << y << ": " << int(At(got, p, x, y))
                        << " instead of " << int(At(want, p, x, y));
          // One differing byte is enough to report. Going on could print a message for every byte
          // of the plane.
          return;
        }
  }
}

// map and weight have the size of the source, while map2 has half its width and height and serves
// the chroma planes. The shape has a size of its own, since the kernel builder rescales it.
struct BlurInputs {
  TestImage src, map, map2, weight, shape;
};

TestImage Random(uint32_t format, int32_t w, int32_t h, uint32_t seed) {
  TestImage im(format, w, h, 3, 0xEE);
  im.fillRandom(seed);
  return im;
}

// A map with a sharp block (0), soft values and background (255).
TestImage BlurMap(int32_t w, int32_t h, uint32_t seed) {
  TestImage m = Random(kPixelFormatGray, w, h, seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t& v = At(m, 0, x, y);
      // Inside the block the remainder leaves 0 to 14, all below the 15 at which blurring starts:
      // 200 becomes 5. Elsewhere 200 becomes 255, while 60 stays as it is, so partial weights
      // occur too.
      if (x < w / 3 && y < h / 2)
        v = static_cast<uint8_t>(v % 15);
      else if (v > 100)
        v = 255;
    }
  return m;
}

// A five-pointed aperture drawn as a gray image.
TestImage StarShape() {
  TestImage s(kPixelFormatGray, 64, 64);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const double dx = x - 31.5, dy = y - 31.5, r = std::sqrt(dx * dx + dy * dy), a = std::atan2(dy, dx);
      // The edge lies at 22 + 8.4 * cos(5a), between 13.6 and 30.4 from the centre, so the tips
      // stay inside the 64 pixel square. The values 255 and 30 fall on either side of the
      // threshold 128.
      At(s, 0, x, y) = r < 14 + 14 * std::cos(5 * a) * 0.6 + 8 ? 255 : 30;
    }
  return s;
}

// Builds the expected image by one of two routes. A BGR source is blurred whole at radius size >>
// 1 and then converted to dstFormat. Any other source has its luma blurred with map and its two
// chroma channels, one at a time, with map2, and keeps its own format.
TestImage Reference(const BlurInputs& s, int32_t size, bool withWeights, bool withShape, uint32_t dstFormat) {
  const int32_t w = s.src.image.width, h = s.src.image.height;
  const ImageDescriptor* shape = withShape ? &s.shape.image : nullptr;
  const int32_t threshold = 128;
  if (s.src.image.format == kPixelFormatBgr) {
    // The copy supplies a buffer of the right layout for the blurred pixels; s.src stays untouched
    // because the caller still has to render it.
    TestImage bgr = s.src;
    BruteForcePlane(s.src.planes[0].bytes.data(), s.src.image.pitch[0], 3, s.map.planes[0].bytes.data(),
                    s.map.image.pitch[0], withWeights ? s.weight.planes[0].bytes.data() : nullptr,
                    s.weight.image.pitch[0], w, h, MembersOf(size >> 1, shape, threshold), bgr.planes[0].bytes.data(),
                    bgr.image.pitch[0]);
    TestImage out(dstFormat, w, h, 3, 0xEE);
    EXPECT_EQ(ConvertBgrToYuv(&bgr.image, &out.image), 0);
    return out;
  }
  TestImage out = s.src;
  BruteForcePlane(s.src.planes[0].bytes.data(), s.src.image.pitch[0], 1, s.map.planes[0].bytes.data(),
                  s.map.image.pitch[0], withWeights ? s.weight.planes[0].bytes.data() : nullptr,
                  s.weight.image.pitch[0], w, h, MembersOf(size >> 1, shape, threshold), out.planes[0].bytes.data(),
                  out.image.pitch[0]);
  // The chroma planes weigh the weight plane at half size, as the engine's
  // resizer makes it.
  TestImage halfWeight(kPixelFormatGray, w / 2, h / 2);
  EXPECT_EQ(ResizeImage(nullptr, nullptr, &s.weight.image, &halfWeight.image), 0);
  // Chroma has half the resolution and so about half the radius, rounded down: size 7 gives 3 for
  // luma and 1 for chroma, size 3 gives 1 and 0.
  const std::vector<Member> chromaMembers = MembersOf(size >> 2, shape, threshold);
  // I420 keeps each chroma channel in a plane of its own, 1 + k. The other formats interleave both
  // in plane 1, where channel k sits at byte 2 * x + k. Both channels get the same treatment, so
  // their order does not matter here.
  for (int32_t k = 0; k < 2; ++k) {
    TestImage plane(kPixelFormatGray, w / 2, h / 2), blurred(kPixelFormatGray, w / 2, h / 2);
    for (int32_t y = 0; y < h / 2; ++y)
      for (int32_t x = 0; x < w / 2; ++x)
        At(plane, 0, x, y) =
            s.src.image.format == kPixelFormatI420 ? At(s.src, 1 + k, x, y) : At(s.src, 1, 2 * x + k, y);
    BruteForcePlane(plane.planes[0].bytes.data(), plane.image.pitch[0], 1, s.map2.planes[0].bytes.data(),
                    s.map2.image.pitch[0], withWeights ? halfWeight.planes[0].bytes.data() : nullptr,
                    halfWeight.image.pitch[0], w / 2, h / 2, chromaMembers, blurred.planes[0].bytes.data(),
                    blurred.image.pitch[0]);
    for (int32_t y = 0; y < h / 2; ++y)
      for (int32_t x = 0; x < w / 2; ++x) {
        // The same mapping as above, now used for writing the blurred channel back.
        uint8_t& o = s.src.image.format == kPixelFormatI420 ? At(out, 1 + k, x, y) : At(out, 1, 2 * x + k, y);
        o = At(blurred, 0, x, y);
      }
  }
  return out;
}

enum class PoolKind { kNone, kPool, kRefusing };

struct BlurCase {
  uint32_t format;
  int32_t w, h, size;
  bool weights, shape, inPlace;
  PoolKind pool;
};

std::string BlurCaseName(const BlurCase& c) {
  // Indexed by the value of PoolKind, so the order must follow the enumerators.
  const char* pools[] = {"Serial", "Pool", "Refusing"};
  return testsupport::PixelFormatName(c.format) + "_" + testsupport::SizeName(c.w, c.h) + "_Size" +
         std::to_string(c.size) + (c.weights ? "_Weights" : "") + (c.shape ? "_Shape" : "") +
         (c.inPlace ? "_InPlace" : "") + "_" + pools[static_cast<int>(c.pool)];
}
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const BlurCase& c, std::ostream* out) { *out << BlurCaseName(c); }

class LensBlurRender : public testing::TestWithParam<BlurCase> {};

TEST_P(LensBlurRender, EqualsTheNormalisedConvolutionOverTheKernel) {
  const BlurCase c = GetParam();
  BlurInputs s{Random(c.format, c.w, c.h, 1), BlurMap(c.w, c.h, 2), BlurMap(c.w / 2, c.h / 2, 3),
               Random(kPixelFormatGray, c.w, c.h, 4), StarShape()};
  // A BGR source is rendered into NV21; the other formats are rendered into themselves.
  const uint32_t dstFormat = c.format == kPixelFormatBgr ? kPixelFormatNv21 : c.format;
  // Options carry the weight plane whenever they are given.
  const bool options = c.weights || c.shape;
  // This must come before the render, which overwrites s.src in the in-place cases.
  const TestImage want = Reference(s, c.size, options, c.shape, dstFormat);
  TestImage dst(dstFormat, c.w, c.h, 3, 0xEE);
  TestImage& out = c.inPlace ? s.src : dst;
  // The threshold must equal the one fixed in Reference, or the two sides would build different
  // kernels from the star.
  LensBlurOptions opt{
      s.weight.planes[0].bytes.data(), s.weight.image.pitch[0], nullptr, 0, c.shape ? &s.shape.image : nullptr, 128};
  ScopedTaskPool pool;
  testsupport::RefusingTaskPool refusing(2);
  // PoolKind::kNone passes a null pool, so the same expected image has to come out with and
  // without one.
  TaskPool* p = c.pool == PoolKind::kPool ? pool.get() : c.pool == PoolKind::kRefusing ? refusing.get() : nullptr;
  ASSERT_EQ(RenderLensBlur(nullptr, p, &s.src.image, &s.map.image, &s.map2.image, c.size, options ? &opt : nullptr,
                           &out.image),
            0);
  ExpectSamePixels(out, want);
  // The half-size weight copy is gone with the call, and so is its address.
  EXPECT_EQ(opt.halfWeightPlane, nullptr);
  EXPECT_EQ(opt.halfWeightPitch, 0);
}

// Sizes 0 and 1 both shift down to radius 0, and size 3 gives luma radius 1 with chroma radius 0,
// so one-pixel kernels occur in both kinds of plane. A BGR case must leave inPlace false: its
// output would otherwise be the BGR source, while the expected image is NV21.
INSTANTIATE_TEST_SUITE_P(Cases, LensBlurRender,
                         testing::Values(BlurCase{kPixelFormatNv12, 30, 22, 7, false, false, false, PoolKind::kNone},
                                         BlurCase{kPixelFormatNv12, 30, 22, 7, false, false, false, PoolKind::kPool},
                                         BlurCase{kPixelFormatNv21, 40, 26, 12, true, false, false, PoolKind::kPool},
                                         BlurCase{kPixelFormatNv21, 40, 26, 12, true, true, true, PoolKind::kRefusing},
                                         BlurCase{kPixelFormatI420, 34, 30, 9, true, false, true, PoolKind::kPool},
                                         BlurCase{kPixelFormatI420, 34, 30, 5, false, true, false, PoolKind::kNone},
                                         // Radii above the image's sides: the mirror folds several times.
                                         BlurCase{kPixelFormatNv12, 12, 10, 40, true, false, false, PoolKind::kPool},
                                         BlurCase{kPixelFormatNv12, 16, 16, 0, false, false, false, PoolKind::kPool},
                                         BlurCase{kPixelFormatNv12, 16, 16, 1, true, false, false, PoolKind::kNone},
                                         BlurCase{kPixelFormatNv12, 16, 16, 3, true, false, false, PoolKind::kNone},
                                         BlurCase{kPixelFormatBgr, 30, 22, 8, false, false, false, PoolKind::kPool},
                                         BlurCase{kPixelFormatBgr, 28, 24, 13, true, true, false, PoolKind::kRefusing},
                                         BlurCase{kPixelFormatBgr, 18, 32, 6, true, false, false, PoolKind::kNone}),
                         testsupport::NamedBy(&BlurCaseName));

// A kernel so wide that its tall middle span holds more than 2^31 of weight
// (map and weight 255 everywhere): the span is read in shorter pieces and the
// means stay exact.
TEST(LensBlurRender, HugeKernelsKeepExactWeightSums) {
  // Size 700 gives radius 350. Rows -26 to 26 of that disc all reach 349 columns to either side,
  // once the centre row takes the extent of the row above it, and merge into one span of 53 * 699
  // = 37047 pixels. At 65025 each they weigh about 2.41e9, beyond 2^31, which is about 2.15e9.
  const int32_t w = 12, h = 10, size = 700;
  TestImage src = Random(kPixelFormatNv12, w, h, 8), map(kPixelFormatGray, w, h), map2(kPixelFormatGray, w / 2, h / 2),
            weight(kPixelFormatGray, w, h), dst(kPixelFormatNv12, w, h);
  for (TestImage* m : {&map, &map2, &weight}) std::fill(m->planes[0].bytes.begin(), m->planes[0].bytes.end(), 255);
  // Every pixel weighs the same, so each output is the plain mean over the
  // disc's members, mirrored: the brute force over the luma, done by rows.
  const std::vector<Member> members = MembersOf(size >> 1, nullptr, 0);
  LensBlurOptions opt{weight.planes[0].bytes.data(), weight.image.pitch[0], nullptr, 0, nullptr, 0};
  ASSERT_EQ(RenderLensBlur(nullptr, nullptr, &src.image, &map.image, &map2.image, size, &opt, &dst.image), 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int64_t sum = 0;
      for (const Member& m : members) sum += At(src, 0, Mirror(x + m.dx, w), Mirror(y + m.dy, h));
      // The common weight 65025 cancels from sum and divisor, so the truncated quotient is the
      // same as with the weights left in.
      EXPECT_EQ(At(dst, 0, x, y), static_cast<uint8_t>(sum / static_cast<int64_t>(members.size()))) << x << "," << y;
    }
}

TEST(LensBlurRender, MapBelowFifteenCopiesTheSource) {
  // dst starts with random bytes from another seed, so a render that writes nothing cannot pass
  // for a copy.
  TestImage src = Random(kPixelFormatNv21, 20, 14, 5), map(kPixelFormatGray, 20, 14), map2(kPixelFormatGray, 10, 7),
            dst = Random(kPixelFormatNv21, 20, 14, 6);
  // 14 is the greatest map value that still means copy.
  std::fill(map.planes[0].bytes.begin(), map.planes[0].bytes.end(), 14);
  std::fill(map2.planes[0].bytes.begin(), map2.planes[0].bytes.end(), 14);
  ASSERT_EQ(RenderLensBlur(nullptr, nullptr, &src.image, &map.image, &map2.image, 9, nullptr, &dst.image), 0);
  for (size_t k = 0; k < 2; ++k) {
    for (int32_t y = 0; y < src.planes[k].height; ++y)
      for (int32_t x = 0; x < src.planes[k].width * src.planes[k].channels; ++x)
        ASSERT_EQ(At(dst, k, x, y), At(src, k, x, y));
  }
}

// A weight plane of 0 where the kernel reads leaves the pixel as it was.
TEST(LensBlurRender, ZeroWeightKeepsTheSourcePixel) {
  // weight is not filled, so the test relies on a new TestImage holding zeros. The maps are 255
  // everywhere, which leaves the weight plane as the sole reason for a weight sum of 0.
  TestImage src = Random(kPixelFormatNv12, 16, 16, 5), map(kPixelFormatGray, 16, 16), map2(kPixelFormatGray, 8, 8),
            weight(kPixelFormatGray, 16, 16), dst(kPixelFormatNv12, 16, 16);
  std::fill(map.planes[0].bytes.begin(), map.planes[0].bytes.end(), 255);
  std::fill(map2.planes[0].bytes.begin(), map2.planes[0].bytes.end(), 255);
  LensBlurOptions opt{weight.planes[0].bytes.data(), weight.image.pitch[0], nullptr, 0, nullptr, 0};
  ASSERT_EQ(RenderLensBlur(nullptr, nullptr, &src.image, &map.image, &map2.image, 6, &opt, &dst.image), 0);
  // Only the luma is compared. It is moved into gray images because ExpectSamePixels compares
  // whole images, chroma included.
  TestImage lumaOf(kPixelFormatGray, 16, 16), lumaWant(kPixelFormatGray, 16, 16);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      At(lumaOf, 0, x, y) = At(dst, 0, x, y);
      At(lumaWant, 0, x, y) = At(src, 0, x, y);
    }
  ExpectSamePixels(lumaOf, lumaWant);
}

TEST(LensBlurArguments, Rejected) {
  TestImage src = Random(kPixelFormatNv12, 16, 16, 1), map(kPixelFormatGray, 16, 16), map2(kPixelFormatGray, 8, 8),
            dst = Random(kPixelFormatNv12, 16, 16, 2), gray = Random(kPixelFormatGray, 16, 16, 3),
            yv12 = Random(kPixelFormatYv12, 16, 16, 4), nv21 = Random(kPixelFormatNv21, 16, 16, 5);
  // dst was filled with random bytes, so any write by a refused call would show in the comparison
  // with this copy.
  const TestImage before = dst;
  // The options exist but their weight plane is null, which differs from passing no options at
  // all.
  LensBlurOptions noWeights{nullptr, 0, nullptr, 0, nullptr, 0};
  EXPECT_EQ(RenderLensBlur(nullptr, nullptr, &gray.image, &map.image, &map2.image, 4, nullptr, &dst.image), 2);
  EXPECT_EQ(RenderLensBlur(nullptr, nullptr, &yv12.image, &map.image, &map2.image, 4, nullptr, &dst.image), 2);
  EXPECT_EQ(RenderLensBlur(nullptr, nullptr, &src.image, &map.image, &map2.image, 4, &noWeights, &dst.image), 2);
  EXPECT_EQ(RenderLensBlur(nullptr, nullptr, &src.image, nullptr, &map2.image, 4, nullptr, &dst.image), 2);
  EXPECT_EQ(RenderLensBlur(nullptr, nullptr, &src.image, &map.image, nullptr, 4, nullptr, &dst.image), 2);
  // The 8 by 8 map does not fit a source of 16 by 16.
  EXPECT_EQ(RenderLensBlur(nullptr, nullptr, &src.image, &map2.image, &map2.image, 4, nullptr, &dst.image), 2);
  // NV12 and NV21 share a layout but order their chroma bytes differently, and the call refuses
  // the mismatch instead of swapping them.
  EXPECT_EQ(RenderLensBlur(nullptr, nullptr, &src.image, &map.image, &map2.image, 4, nullptr, &nv21.image), 2);
  EXPECT_EQ(RenderLensBlur(nullptr, nullptr, &src.image, &map.image, &map2.image, -1, nullptr, &dst.image), 2);
  ExpectSamePixels(dst, before);
  // Options without a weight plane are refused for every format, and so
  // are their paths on planes.
  TestImage bgr = Random(kPixelFormatBgr, 16, 16, 6);
  // A BGR source is accepted with a null map2, as the next test shows, so the 2 comes from the
  // options alone.
  EXPECT_EQ(RenderLensBlur(nullptr, nullptr, &bgr.image, &map.image, nullptr, 4, &noWeights, &dst.image), 2);
  // Source and destination are the same buffer here, with rows of 16 * 3 = 48 bytes.
  EXPECT_EQ(RenderLensBlurBgr(nullptr, bgr.planes[0].bytes.data(), 48, map.planes[0].bytes.data(), 16, 16, 16, 4,
                              &noWeights, bgr.planes[0].bytes.data(), 48),
            2);
}

// A BGR source with a gray destination: nothing to convert into.
TEST(LensBlurRender, BgrIntoGrayWritesNothing) {
  TestImage bgr = Random(kPixelFormatBgr, 16, 16, 1), map(kPixelFormatGray, 16, 16),
            gray = Random(kPixelFormatGray, 16, 16, 2);
  const TestImage before = gray;
  // The call still reports success with 0; only the unchanged destination tells that nothing was
  // written.
  EXPECT_EQ(RenderLensBlur(nullptr, nullptr, &bgr.image, &map.image, nullptr, 4, nullptr, &gray.image), 0);
  ExpectSamePixels(gray, before);
}

// Every allocation of the engine's manager and of the system heap failing in
// turn: the band records give 4, the half weight image 4; the image library
// raises its own failures; a call that succeeds renders the same image.
TEST(LensBlurRender, AllocationFailures) {
  BlurInputs s{Random(kPixelFormatNv12, 24, 20, 1), BlurMap(24, 20, 2), BlurMap(12, 10, 3),
               Random(kPixelFormatGray, 24, 20, 4), StarShape()};
  const TestImage want = Reference(s, 6, true, false, kPixelFormatNv12);
  ScopedTaskPool pool;
  // fours counts failures reported by return value, raised those that arrive as exceptions.
  int fours = 0, raised = 0;
  bool fine = false;
  // Until the n-th allocation lies past the last one of the call.
  for (long n = 1; n <= 400 && !fine; ++n) {
    // Image and options are new in each round, so what a failed call left behind cannot affect the
    // next one.
    TestImage dst(kPixelFormatNv12, 24, 20);
    LensBlurOptions opt{s.weight.planes[0].bytes.data(), s.weight.image.pitch[0], nullptr, 0, nullptr, 0};
    NuMemTestFailNth(nullptr, n);
    // The value -1 stays when the call throws, so such a round counts neither as a 4 nor as a
    // success.
    int r = -1;
    try {
      r = RenderLensBlur(nullptr, pool.get(), &s.src.image, &s.map.image, &s.map2.image, 6, &opt, &dst.image);
    } catch (...) {
      ++raised;
    }
    // Disarmed before the checks, since they may allocate and would otherwise meet a failure meant
    // for the render. It stands after the catch so that it also runs when the call threw.
    NuMemTestFailNth(nullptr, 0);
    if (r == 4) ++fours;
    if (r == 0) {
      fine = true;
      ExpectSamePixels(dst, want);
    }
    // Holds on every way out, exceptions included: the options must not keep the address of a
    // temporary that is gone.
    EXPECT_EQ(opt.halfWeightPlane, nullptr) << n;
  }
  // Without a success the loop stopped at its limit of 400 and some allocations were not tried.
  EXPECT_TRUE(fine);
  // Both kinds of failure must have occurred, or one of the error paths went untested.
  EXPECT_GT(fours, 0);
  EXPECT_GT(raised, 0);
}

}  // namespace
