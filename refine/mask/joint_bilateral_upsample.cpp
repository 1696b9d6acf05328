/*
 * Enlarges a small gray mask to the size of a YUV guide image and lets its edges follow the
 * colours of the guide. The mask is resized to exactly a half or a quarter of the guide and
 * upscaled; pixels where the upscaled value differs from the coarse one, and their surroundings,
 * form a band. Inside the band each pixel becomes a mean of 20 neighbours weighted by distance and
 * colour likeness, elsewhere the upscaled value stays. Guide and upscaled mask are padded first,
 * so that the neighbours need no edge tests. Rows are split into stripes that share one read-only
 * job.
 */
#include "refine/mask/joint_bilateral_upsample.h"

#include <algorithm>
#include <cmath>

#include "qvx/parallel.h"
#include "refine/mask/border_padding.h"
#include "refocus/filter/box_filter.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "refocus/resample/image_resize.h"
#include "refocus/resample/upscale.h"

// The taps reach 12 pixels in both directions, so the padding must be at least that wide. The
// centre (0, 0) is not among them: a pixel's own mask value does not enter its mean.
const JointBilateralTap kJointBilateralTaps[kJointBilateralTapCount] = {
    {-12, -12}, {0, -12}, {12, -12}, {0, -8}, {-4, -4}, {0, -4}, {4, -4}, {-12, 0},  {-8, 0}, {-4, 0},
    {4, 0},     {8, 0},   {12, 0},   {-4, 4}, {0, 4},   {4, 4},  {0, 8},  {-12, 12}, {0, 12}, {12, 12},
};

// Distance 0 gives 1024, 10 gives 621, 39 still gives 1, and from 40 on the weight rounds to 0,
// which shuts a tap out entirely.
uint32_t JointBilateralRangeWeight(int32_t c) {
  const float cf = static_cast<float>(c);
  // Truncation after adding one half rounds the non-negative weight.
  return static_cast<uint32_t>(0.5f + 1024.0f * std::exp(-0.005f * cf * cf));
}

// A tap at (4, 0) has d2 = 16 and weight 744; a corner tap at (12, 12) has d2 = 288 and weight 3.
// No tap in the list rounds to 0.
uint32_t JointBilateralSpatialWeight(const JointBilateralTap& tap) {
  const float d2 = static_cast<float>(tap.dx * tap.dx + tap.dy * tap.dy);
  return static_cast<uint32_t>(0.5f + 1024.0f * std::exp(-0.02f * d2));
}

namespace {

inline int32_t ClampByte(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Colour distance of two YUV samples through the full-range BT.601 rule in
// Q14; for nearly equal chroma the red term alone decides.
inline int32_t ColourDistance(int32_t dY, int32_t dU, int32_t dV) {
  const int32_t dR = ClampByte((16384 * dY + 22987 * dV + 8192) >> 14);
  if (dU >= -3 && dU <= 3 && dV >= -3 && dV <= 3) return dR;
  const int32_t dG = ClampByte((16384 * dY - 5636 * dU - 11698 * dV + 8192) >> 14);
  const int32_t dB = ClampByte((16384 * dY + 29049 * dU + 8192) >> 14);
  // Each term is clamped to 0 to 255, so the sum is an index from 0 to 765 for the range table.
  // Differences of 10, 10 and 0 in Y, U and V give 10 + 7 + 28 = 45, whose weight is 0.
  return dR + dG + dB;
}

template <bool kPlanar>
void JointBilateralRows(const JointBilateralJob* job, const int32_t range[2]) {
  const int32_t p = job->border;
  const ImageDescriptor& pg = job->guide;
  const ImageDescriptor& pu = job->mask;
  for (int32_t y = range[0]; y < range[1]; ++y) {
    const uint8_t* bandRow = job->band->plane[0] + static_cast<ptrdiff_t>(y) * job->band->pitch[0];
    uint8_t* outRow = job->output->plane[0] + static_cast<ptrdiff_t>(y) * job->output->pitch[0];
    // Guide and mask carry the border, band and output do not, so only the first two are addressed
    // with p added.
    const uint8_t* maskRow = pu.plane[0] + static_cast<ptrdiff_t>(y + p) * pu.pitch[0] + p;
    const uint8_t* lumaRow = pg.plane[0] + static_cast<ptrdiff_t>(y + p) * pg.pitch[0] + p;
    const int32_t chromaRow = (y + p) / 2;
    for (int32_t x = 0; x < job->width; ++x) {
      // Outside the band the upscaled mask is taken as it is, which spares the tap loop for flat
      // areas.
      if (bandRow[x] == 0) {
        outRow[x] = maskRow[x];
        continue;
      }
      const uint8_t* luma = lumaRow + x;
      const uint8_t* maskCentre = maskRow + x;
      const uint8_t* u;
      const uint8_t* v;
      if (kPlanar) {
        const int32_t column = (x + p) / 2;
        u = pg.plane[1] + static_cast<ptrdiff_t>(chromaRow) * pg.pitch[1] + column;
        v = pg.plane[2] + static_cast<ptrdiff_t>(chromaRow) * pg.pitch[2] + column;
      } else {
        // The column is halved before it is doubled, so that x + p = 7 lands on the pair at byte 6
        // and not between two pairs.
        const uint8_t* pair = pg.plane[1] + static_cast<ptrdiff_t>(chromaRow) * pg.pitch[1] + 2 * ((x + p) / 2);
        u = pair + job->uIndex;
        v = pair + job->vIndex;
      }
      const int32_t y0 = luma[0];
      const int32_t u0 = u[0];
      const int32_t v0 = v[0];
      uint32_t weightSum = 0;
      uint32_t valueSum = 0;
      for (int32_t k = 0; k < kJointBilateralTapCount; ++k) {
        const int32_t dY = luma[job->lumaOffsets[k]] - y0;
        const int32_t dU = u[job->chromaOffsets[k]] - u0;
        // I420 keeps V in a plane with its own pitch and needs its own offsets. For NV formats
        // vOffsets is null, and the constant condition keeps it from being read.
        const int32_t dV = v[kPlanar ? job->vOffsets[k] : job->chromaOffsets[k]] - v0;
        const uint32_t w = job->spatialWeights[k] * job->rangeTable[ColourDistance(dY, dU, dV)];
        weightSum += w;
        // The 32-bit sum cannot overflow: the spatial weights add up to 6516, and 6516 x 1024 x
        // 255 is about 1.70e9, below 2^32.
        valueSum += w * maskCentre[job->maskOffsets[k]];
      }
      // Reached when the colour at all 20 taps is at least 40 away from the centre; the division
      // below would then be by zero.
      if (weightSum == 0) {
        outRow[x] = maskCentre[0];
      } else {
        // The mean is at most 255, so truncating after adding one half rounds it into a byte.
        const float mean = static_cast<float>(valueSum) / static_cast<float>(weightSum) + 0.5f;
        outRow[x] = static_cast<uint8_t>(static_cast<int32_t>(mean));
      }
    }
  }
}

template <bool kPlanar>
void JointBilateralStripe(int32_t stripe, void* context) {
  const auto* stripes = static_cast<const JointBilateralStripes*>(context);
  const int64_t rows = static_cast<int64_t>(stripes->end) - stripes->start;
  const int32_t n = stripes->count;
  // The end of a stripe uses the same formula as the start of the next, so rows are neither
  // skipped nor done twice. 10 rows in 4 stripes give 0-3, 3-5, 5-8 and 8-10.
  const int32_t range[2] = {
      stripes->start + static_cast<int32_t>((stripe * rows + n / 2) / n),
      stripes->start + static_cast<int32_t>(((stripe + 1) * rows + n / 2) / n),
  };
  JointBilateralRows<kPlanar>(stripes->job, range);
}

bool IsGuideFormat(uint32_t format) {
  return format == kPixelFormatNv12 || format == kPixelFormatNv21 || format == kPixelFormatI420;
}

// The weight tables and tap offsets of one call, in one block of the general heap.
struct JointBilateralTables {
  uint32_t range[kJointBilateralRangeEntries];
  uint32_t spatial[kJointBilateralTapCount];
  int32_t luma[kJointBilateralTapCount];
  int32_t chroma[kJointBilateralTapCount];
  int32_t v[kJointBilateralTapCount];
  int32_t mask[kJointBilateralTapCount];
};

void FillTables(JointBilateralTables* t, const ImageDescriptor& pg, const ImageDescriptor& pu) {
  for (int32_t c = 0; c < kJointBilateralRangeEntries; ++c) t->range[c] = JointBilateralRangeWeight(c);
  const bool planar = pg.format == kPixelFormatI420;
  for (int32_t k = 0; k < kJointBilateralTapCount; ++k) {
    const JointBilateralTap& tap = kJointBilateralTaps[k];
    t->spatial[k] = JointBilateralSpatialWeight(tap);
    // Offsets are bytes from the centre sample and hold only for images with these pitches, so the
    // padded images must exist first. With pitch 100, tap (-4, 4) becomes 396.
    t->luma[k] = tap.dy * pg.pitch[0] + tap.dx;
    t->mask[k] = tap.dy * pu.pitch[0] + tap.dx;
    // The taps are multiples of 4, so halving them is exact.
    if (planar) {
      t->chroma[k] = (tap.dy / 2) * pg.pitch[1] + tap.dx / 2;
      t->v[k] = (tap.dy / 2) * pg.pitch[2] + tap.dx / 2;
    } else {
      // Half of dx in pairs of two bytes is dx bytes again, for U and V alike.
      t->chroma[k] = (tap.dy / 2) * pg.pitch[1] + tap.dx;
    }
  }
}

// Marks the pixels whose upscaled value was interpolated between differing
// low-resolution values.
void MarkInterpolated(const ImageDescriptor& up, const ImageDescriptor& low, int32_t shift, ImageDescriptor* band) {
  // The sides of up are the sides of low shifted left, so y >> shift and x >> shift stay inside
  // low. With shift 1, pixel 5 is compared with coarse pixel 2.
  for (int32_t y = 0; y < up.height; ++y) {
    const uint8_t* upRow = up.plane[0] + static_cast<ptrdiff_t>(y) * up.pitch[0];
    const uint8_t* lowRow = low.plane[0] + static_cast<ptrdiff_t>(y >> shift) * low.pitch[0];
    uint8_t* bandRow = band->plane[0] + static_cast<ptrdiff_t>(y) * band->pitch[0];
    for (int32_t x = 0; x < up.width; ++x) bandRow[x] = upRow[x] != lowRow[x >> shift] ? 255 : 0;
  }
}

// Stripes of about 65536 pixels, no more than the rows or the threads; 1 means
// the calling thread does all rows.
int32_t StripeCount(int32_t width, int32_t height) {
  const int32_t threads = qvx::getNumThreads();
  if (threads < 2) return 1;
  const int64_t pixels = static_cast<int64_t>(width) * height;
  // Rounded to the nearest stripe: 640 x 480 is 307200 pixels and gives 5, while 200 x 200 gives
  // 1.
  int64_t n = (pixels + 32768) / 65536;
  n = std::min<int64_t>(n, height);
  n = std::min<int64_t>(n, threads);
  return static_cast<int32_t>(std::max<int64_t>(n, 1));
}

int RunSteps(MemMgr mm, TaskPool* pool, const ImageDescriptor* lowMask, const ImageDescriptor* guide,
             ImageDescriptor* dst, JointBilateralTables* tables, ImageDescriptor* up, ImageDescriptor* band,
             ImageDescriptor* low, ImageDescriptor* paddedGuide, ImageDescriptor* paddedMask) {
  const int32_t w = guide->width;
  const int32_t h = guide->height;
  // A quarter-size step needs both sides divisible by 4, otherwise halving is used, which the even
  // sides checked by the caller allow.
  const bool quarter = w % 4 == 0 && h % 4 == 0 && h > lowMask->height;
  const int32_t shift = quarter ? 2 : 1;
  // Each step runs only while r is still kRefocusOk, so the first failure is the one returned. The
  // caller releases the five work images.
  int r = CreateImage(mm, w, h, kPixelFormatGray, up);
  if (r == kRefocusOk) r = CreateImage(mm, w, h, kPixelFormatGray, band);
  if (r == kRefocusOk) r = CreateImage(mm, w, h, kPixelFormatGray, dst);
  if (r == kRefocusOk) r = CreateImage(mm, w >> shift, h >> shift, kPixelFormatGray, low);
  // Brings a mask of another size to exactly the half or quarter size that the fixed-factor
  // upscalers and MarkInterpolated rely on.
  if (r == kRefocusOk) r = ResizeImage(mm, pool, lowMask, low);
  if (r == kRefocusOk) r = quarter ? UpscaleImage4x(mm, pool, low, up) : UpscaleImage2x(mm, pool, low, up);
  if (r != kRefocusOk) return r;
  MarkInterpolated(*up, *low, shift, band);
  // Averaging the marks in place spreads them to nearby pixels; the row loop treats any non-zero
  // value as inside the band.
  r = BoxFilterImage(mm, pool, band, band, 3);
  const int32_t p = kJointBilateralBorder;
  if (r == kRefocusOk) r = PadImageWithBorder(mm, guide, paddedGuide, p, p, p, p, kPadBorderReflect101);
  if (r == kRefocusOk) r = PadImageWithBorder(mm, up, paddedMask, p, p, p, p, kPadBorderReflect101);
  if (r != kRefocusOk) return r;

  FillTables(tables, *paddedGuide, *paddedMask);
  const bool planar = guide->format == kPixelFormatI420;
  JointBilateralJob job{};
  job.border = p;
  job.guide = *paddedGuide;
  job.output = dst;
  job.mask = *paddedMask;
  job.band = band;
  job.width = w;
  job.lumaOffsets = tables->luma;
  job.chromaOffsets = tables->chroma;
  job.vOffsets = planar ? tables->v : nullptr;
  job.maskOffsets = tables->mask;
  // NV21 stores V before U in each pair, NV12 the other way round, so the two indices are always 0
  // and 1 in some order.
  job.uIndex = guide->format == kPixelFormatNv21 ? 1 : 0;
  job.vIndex = 1 - job.uIndex;
  job.spatialWeights = tables->spatial;
  job.rangeTable = tables->range;

  const int32_t n = StripeCount(w, h);
  if (n >= 2) {
    // The stripes point to the job on this stack frame, so the loop must be finished before this
    // function returns.
    JointBilateralStripes stripes{0, h, n, &job};
    static const qvx::ParallelBody kNvBody{JointBilateralStripeNv};
    static const qvx::ParallelBody kPlanarBody{JointBilateralStripePlanar};
    qvx::parallel_for_(0, n, planar ? &kPlanarBody : &kNvBody, &stripes);
  } else {
    const int32_t all[2] = {0, h};
    if (planar) {
      JointBilateralRowsPlanar(&job, all);
    } else {
      JointBilateralRowsNv(&job, all);
    }
  }
  return kRefocusOk;
}

}  // namespace

void JointBilateralRowsNv(const JointBilateralJob* job, const int32_t range[2]) {
  JointBilateralRows<false>(job, range);
}

void JointBilateralRowsPlanar(const JointBilateralJob* job, const int32_t range[2]) {
  JointBilateralRows<true>(job, range);
}

void JointBilateralStripeNv(int32_t stripe, void* context) { JointBilateralStripe<false>(stripe, context); }

void JointBilateralStripePlanar(int32_t stripe, void* context) { JointBilateralStripe<true>(stripe, context); }

int UpsampleMaskJointBilateral(MemMgr mm, TaskPool* pool, const ImageDescriptor* lowMask, const ImageDescriptor* guide,
                               int32_t /*reserved1*/, int32_t /*reserved2*/, ImageDescriptor* dst,
                               float /*reserved3*/) {
  if (!lowMask || !guide || !dst || lowMask->format != kPixelFormatGray) return kRefocusBadArgument;
  if (!IsGuideFormat(guide->format)) return kRefocusUnsupported;
  // Chroma is stored at half size and the coarse mask is at most half the guide, so both sides
  // must be even and not zero.
  if (guide->width < 2 || guide->height < 2 || guide->width % 2 != 0 || guide->height % 2 != 0) {
    return kRefocusBadArgument;
  }
  auto* tables = static_cast<JointBilateralTables*>(NuMemAlloc(nullptr, sizeof(JointBilateralTables)));
  if (!tables) return kRefocusNoMemory;
  NuMemSet(tables, 0, sizeof(JointBilateralTables));
  // The descriptors start zeroed because all five are released below, even when RunSteps stopped
  // before creating some of them.
  ImageDescriptor up{}, band{}, low{}, paddedGuide{}, paddedMask{};
  const int r = RunSteps(mm, pool, lowMask, guide, dst, tables, &up, &band, &low, &paddedGuide, &paddedMask);
  ReleaseImage(mm, &up);
  ReleaseImage(mm, &paddedGuide);
  ReleaseImage(mm, &paddedMask);
  ReleaseImage(mm, &band);
  ReleaseImage(mm, &low);
  NuMemFree(nullptr, tables);
  return r;
}
