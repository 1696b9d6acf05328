/*
 * Blurs BGR and YUV images by a weighted mean whose cost does not grow with the kernel area.
 * RenderLensBlur checks the images and picks a path; the YUV path first makes a half-size weight
 * plane when options are given, and the BGR path blurs into a temporary image and converts it.
 * Each plane path builds its kernel, pads source and map by the kernel radius, multiplies source
 * by weight, sums both into integral images and then averages. The kernel stride, the padding and
 * the pad handed to the last pass must agree, since the corner offsets are applied without bounds
 * tests.
 */
#include "refine/lensblur/lens_blur.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <vector>

#include "qvx/border.h"
#include "qvx/types.h"
#include "refine/lensblur/kernel_spans.h"
#include "refine/lensblur/lens_blur_passes.h"
#include "refine/lensblur/lens_kernel.h"
#include "refocus/colour/colour_convert.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "refocus/resample/image_resize.h"

using qvx::Mat;

namespace {

// Bands asked of each row pass when there is a pool; the integral pass instead runs one task per
// image.
constexpr int32_t kBands = 4;
// The largest weight one pixel can have: its map value alone, or that value times a weight plane
// byte (65025). BuildKernel derives the largest span area from it.
constexpr int32_t kPlainWeight = 255;
constexpr int32_t kWideWeight = 255 * 255;

// The const is cast away to fit the Mat constructor; the planes wrapped here are only read through
// the result.
Mat Wrap(const uint8_t* plane, int32_t pitch, int32_t rows, int32_t cols, int32_t type) {
  return Mat(rows, cols, type, const_cast<uint8_t*>(plane), pitch);
}

// Source pixel (y, x) lands at (y + r, x + r), so a kernel of radius r centred on an edge pixel
// still finds all its cells. BlurRows adds the same shift when it looks up the integrals.
Mat Padded(const Mat& m, int32_t r) {
  Mat out;
  qvx::addBorder(m, out, r, r, r, r, qvx::BORDER_REFLECT_101, nullptr);
  return out;
}

// The aperture image as the kernel builder reads it, or an empty Mat.
Mat WrapShape(const ImageDescriptor* shape) {
  // An empty Mat is the answer for a null image, a null plane 0 and a format not listed below. The
  // two NV formats offer just their plane 0, read as one 8-bit channel.
  if (!shape || !shape->plane[0]) return Mat();
  int32_t type;
  switch (shape->format) {
    case kPixelFormatBgr:
      type = QVX_8UC3;
      break;
    case 0x302:
      type = QVX_8UC4;
      break;
    case 0x604:
    case kPixelFormatGray:
    case kPixelFormatNv12:
    case kPixelFormatNv21:
      type = QVX_8UC1;
      break;
    case kPixelFormatGray16:
      type = QVX_16UC1;
      break;
    default:
      return Mat();
  }
  return Mat(shape->height, shape->width, type, shape->plane[0], shape->pitch[0]);
}

// Span sums of the weight integral are exact while they stay below 2^31:
// spans that could reach it are cut into shorter ones of the same pixels.
void BoundSpanAreas(BlurKernel* kernel, int32_t stride, int64_t maxArea) {
  // A reference into the kernel, so the new spans must be complete before ResetKernel clears the
  // list it refers to.
  const KernelList& b = kernel->bounds;
  bool fits = true;
  for (size_t i = 0; i + 3 < b.size(); i += 4)
    fits = fits && static_cast<int64_t>(b[i + 1] - b[i]) * (b[i + 3] - b[i + 2]) <= maxArea;
  if (fits) return;
  const int32_t r = kernel->radius;
  SpanList spans;
  for (size_t i = 0; i + 3 < b.size(); i += 4) {
    const int32_t w = b[i + 3] - b[i + 2];
    // At least one row, so that the loop below advances however wide the span is. With maxArea
    // 33025, a span of 301 by 301 gets 109 rows per piece and becomes pieces of 109, 109 and 83
    // rows.
    const int32_t rowsPerSpan = static_cast<int32_t>(std::max<int64_t>(1, maxArea / w));
    // The bounds are relative to the centre; adding the radius brings them back to the mask
    // coordinates that AppendSpanOffsets expects.
    for (int32_t top = b[i]; top < b[i + 1]; top += rowsPerSpan)
      spans.push_back(KernelSpan{b[i + 2] + r, top + r, w, std::min(rowsPerSpan, b[i + 1] - top)});
  }
  // ResetKernel zeroes the area, but cutting spans leaves the covered pixels the same, so the old
  // area is put back.
  const int32_t area = kernel->area;
  ResetKernel(kernel, kernel->channels, r);
  kernel->area = area;
  AppendSpanOffsets(kernel, spans, stride);
}

// stride is the length of an integral image row in values, channels included: channels * (padded
// width + 1). False means the kernel could not be built and must not be used.
bool BuildKernel(BlurKernel* kernel, int32_t stride, int32_t channels, int32_t radius, const LensBlurOptions* opt) {
  const Mat shape = WrapShape(opt ? opt->shape : nullptr);
  if (!BuildBlurKernel(kernel, stride, channels, radius, &shape, opt ? opt->shapeThreshold : 0)) return false;
  // The area limit is 8421504 pixels per span for plain 8-bit weights and 33025 for the products
  // with a weight plane.
  BoundSpanAreas(kernel, stride, INT32_MAX / (opt ? kWideWeight : kPlainWeight));
  return true;
}

// The weights of a padded plane: its padded blur map, times the padded weight
// plane when one is given (16-bit products).
Mat Weights(const Mat& paddedMap, const uint8_t* weightPlane, int32_t weightPitch, int32_t rows, int32_t cols,
            int32_t r) {
  // The result is 8-bit here and 16-bit below. The callers derive their wide flag from the same
  // options, so the passes read the type that was made.
  if (!weightPlane) return paddedMap;
  const Mat paddedWeight = Padded(Wrap(weightPlane, weightPitch, rows, cols, QVX_8UC1), r);
  Mat products(paddedMap.rows, paddedMap.cols, QVX_16UC1);
  for (int32_t y = 0; y < products.rows; ++y) {
    const uint8_t* m = paddedMap.ptr(y);
    const uint8_t* w = paddedWeight.ptr(y);
    uint16_t* p = products.ptr<uint16_t>(y);
    // The largest product, 255 * 255 = 65025, fits 16 bits. A zero in either plane removes the
    // pixel from the means of its neighbours.
    for (int32_t x = 0; x < products.cols; ++x) p[x] = static_cast<uint16_t>(m[x] * w[x]);
  }
  return products;
}

// Multiplies each padded sample by its pixel's weight. Narrow products reach 65025 and fit 16
// bits; wide ones reach 255 * 65025 = 16581375 and need 32. Source and weights must be padded
// alike, because the pass covers the source's rows and columns in both.
int Values(TaskPool* pool, const Mat& paddedSource, const Mat& weights, int32_t channels, int32_t wide, Mat* values) {
  values->create(paddedSource.rows, paddedSource.cols, QVX_MAKETYPE(wide ? QVX_32S : QVX_16U, channels));
  return PremultiplyWeightsPass(pool, kBands, paddedSource.data, paddedSource.step, weights.data, weights.step,
                                paddedSource.cols, paddedSource.rows, channels, wide, values->data, values->step);
}

// src and map are the unpadded planes, while the integrals cover the padded ones. pad is twice the
// padding radius, or one more, as LensBlurPass halves it; passing the radius itself would shift
// every lookup.
int BlurPlane(TaskPool* pool, const BlurKernel& kernel, const uint8_t* src, int32_t srcPitch, const uint8_t* map,
              int32_t mapPitch, int32_t width, int32_t height, const Mat& valueIntegral, const Mat& weightIntegral,
              int32_t pad, uint8_t* dst, int32_t dstPitch) {
  return LensBlurPass(pool, kBands, &kernel, src, srcPitch, map, mapPitch, width, height,
                      valueIntegral.ptr<uint64_t>(0), valueIntegral.step, weightIntegral.ptr<uint32_t>(0),
                      weightIntegral.step, pad, dst, dstPitch);
}

// A luma plane and two chroma planes of half its size, blurred with one
// kernel each: the common part of the NV and I420 paths. The chroma planes
// are packed one-channel Mats; the results go to dstY and into chromaOut.
struct YuvPlanes {
  const uint8_t* y;
  int32_t yPitch;
  // Left empty when a halved dimension is 0; BlurYuv then works on luma alone.
  Mat chroma[2];
  const uint8_t* map;
  int32_t mapPitch;
  const uint8_t* map2;
  int32_t map2Pitch;
  int32_t width;
  int32_t height;
};

// Computes the sums of all planes first and writes output afterwards, so a destination plane may
// be the source plane. A failing step ends the work with its result; luma may already be written
// if a chroma blur fails.
int BlurYuv(TaskPool* pool, const YuvPlanes& in, int32_t size, const LensBlurOptions* opt, uint8_t* dstY,
            int32_t dstYPitch, uint8_t* chromaOut[2], const int32_t chromaPitch[2]) {
  // RenderYuv sets the half-size plane; a direct caller of the plane functions has to supply it.
  if (opt && (!opt->weightPlane || !opt->halfWeightPlane)) return kRefocusBadArgument;
  // Chroma has half the resolution and so half the radius. The last pass gets size >> 1 as chroma
  // pad and halves it to this same q: size 21 gives s = 10 and q = 5.
  const int32_t s = size >> 1, q = size >> 2;
  const int32_t w = in.width, h = in.height, wc = w >> 1, hc = h >> 1;
  const bool chroma = wc >= 1 && hc >= 1;
  BlurKernel lumaKernel, chromaKernel;
  // The integral of a padded plane has one column more than the plane, hence the + 1: width 640
  // with s = 10 gives a stride of 661.
  if (!BuildKernel(&lumaKernel, w + 2 * s + 1, 1, s, opt) || !BuildKernel(&chromaKernel, wc + 2 * q + 1, 1, q, opt)) {
    return kRefocusBadArgument;
  }
  const int32_t wide = opt ? 1 : 0;
  const Mat paddedY = Padded(Wrap(in.y, in.yPitch, h, w, QVX_8UC1), s);
  const Mat paddedMap = Padded(Wrap(in.map, in.mapPitch, h, w, QVX_8UC1), s);
  const Mat fullWeights = Weights(paddedMap, opt ? opt->weightPlane : nullptr, opt ? opt->weightPitch : 0, h, w, s);
  // Weight planes must come first in the list, because IntegralImagesPass tells weights from
  // values by position. With chroma the order is full weights, half weights, luma, first chroma,
  // second chroma; without it, full weights and luma.
  std::vector<Mat> sources{fullWeights};
  std::vector<int32_t> channels{1};
  Mat paddedChroma[2], halfWeights;
  if (chroma) {
    const Mat paddedMap2 = Padded(Wrap(in.map2, in.map2Pitch, hc, wc, QVX_8UC1), q);
    // One half-size weight plane serves both chroma planes, so its integral is needed once.
    halfWeights = Weights(paddedMap2, opt ? opt->halfWeightPlane : nullptr, opt ? opt->halfWeightPitch : 0, hc, wc, q);
    for (int32_t k = 0; k < 2; ++k) paddedChroma[k] = Padded(in.chroma[k], q);
    sources.push_back(halfWeights);
    channels.push_back(1);
  }
  Mat values[3];
  int r = Values(pool, paddedY, fullWeights, 1, wide, &values[0]);
  for (int32_t k = 0; chroma && k < 2 && r == kRefocusOk; ++k)
    r = Values(pool, paddedChroma[k], halfWeights, 1, wide, &values[1 + k]);
  if (r != kRefocusOk) return r;
  const int32_t planes = chroma ? 3 : 1;
  for (int32_t k = 0; k < planes; ++k) {
    sources.push_back(values[k]);
    channels.push_back(1);
  }
  std::vector<Mat> integrals;
  // Also the index of the luma value integral, since the weights fill the places before it: 2 with
  // chroma, 1 without.
  const int32_t weightCount = chroma ? 2 : 1;
  if ((r = IntegralImagesPass(pool, &sources, weightCount, &channels, wide, &integrals)) != kRefocusOk) return r;
  r = BlurPlane(pool, lumaKernel, in.y, in.yPitch, in.map, in.mapPitch, w, h, integrals[weightCount], integrals[0],
                size, dstY, dstYPitch);
  for (int32_t k = 0; chroma && k < 2 && r == kRefocusOk; ++k) {
    // The chroma value integrals follow luma at indices 3 and 4, and both planes divide by the
    // half-size weight integral at index 1.
    r = BlurPlane(pool, chromaKernel, in.chroma[k].data, in.chroma[k].step, in.map2, in.map2Pitch, wc, hc,
                  integrals[static_cast<size_t>(weightCount + 1 + k)], integrals[1], size >> 1, chromaOut[k],
                  chromaPitch[k]);
  }
  return r;
}

bool IsYuv(uint32_t format) {
  return format == kPixelFormatNv12 || format == kPixelFormatNv21 || format == kPixelFormatI420;
}

// A map may be larger than needed; the passes read its top-left width by height part.
bool Covers(const ImageDescriptor* image, int32_t width, int32_t height) {
  return image && image->plane[0] && image->width >= width && image->height >= height;
}

bool HasPlanes(const ImageDescriptor* image) {
  // The caller has already limited the format to BGR, I420 and the two NV formats, so the last
  // case, two planes, means NV.
  const int32_t n = image->format == kPixelFormatI420 ? 3 : image->format == kPixelFormatBgr ? 1 : 2;
  for (int32_t p = 0; p < n; ++p)
    if (!image->plane[p]) return false;
  return true;
}

// An image of one call, released on every way out (the image library throws
// its allocation failures through the passes).
class CallImage {
 public:
  explicit CallImage(MemMgr mm) : mm_(mm) {}
  ~CallImage() { ReleaseImage(mm_, &image_); }
  // A copy would release the same image a second time.
  CallImage(const CallImage&) = delete;
  CallImage& operator=(const CallImage&) = delete;
  ImageDescriptor* get() { return &image_; }

 private:
  MemMgr mm_;
  // Zeroed, because the destructor also runs when no image was created, as in RenderYuv without
  // options.
  ImageDescriptor image_{};
};

// The options' half weight plane: set for the call, null again after it.
class HalfWeightPlane {
 public:
  // Null options are accepted and leave the destructor with nothing to do.
  explicit HalfWeightPlane(LensBlurOptions* opt) : opt_(opt) {}
  ~HalfWeightPlane() {
    if (!opt_) return;
    opt_->halfWeightPlane = nullptr;
    opt_->halfWeightPitch = 0;
  }
  HalfWeightPlane(const HalfWeightPlane&) = delete;
  HalfWeightPlane& operator=(const HalfWeightPlane&) = delete;
  // Needs non-null options, which RenderYuv tests first. The plane is borrowed, so the image must
  // outlive this object's hold on it.
  void Set(const ImageDescriptor& image) {
    opt_->halfWeightPlane = image.plane[0];
    opt_->halfWeightPitch = image.pitch[0];
  }

 private:
  LensBlurOptions* opt_;
};

// Scales the weight plane to the chroma size. Halves round down, as in BlurYuv: width 5 gives 2.
// half belongs to the caller, also when the resize fails.
int HalfWeights(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, const LensBlurOptions& opt,
                ImageDescriptor* half) {
  const int r = CreateImage(mm, src->width / 2, src->height / 2, kPixelFormatGray, half);
  if (r != kRefocusOk) return r;
  // Only describes the caller's weight plane as an image for ResizeImage; it owns nothing and is
  // not released.
  ImageDescriptor full{};
  full.format = kPixelFormatGray;
  full.width = src->width;
  full.height = src->height;
  full.plane[0] = opt.weightPlane;
  full.pitch[0] = opt.weightPitch;
  return ResizeImage(mm, pool, &full, half);
}

int RenderYuv(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, const ImageDescriptor* blurMap,
              const ImageDescriptor* blurMap2, int32_t size, LensBlurOptions* opt, ImageDescriptor* dst) {
  CallImage halfWeight(mm);
  // Declared after the image, so that the plane is forgotten before it goes.
  HalfWeightPlane plane(opt);
  if (opt) {
    const int r = HalfWeights(mm, pool, src, *opt, halfWeight.get());
    if (r != kRefocusOk) return r;
    plane.Set(*halfWeight.get());
  }
  if (src->format == kPixelFormatI420) {
    return RenderLensBlurI420(pool, src->plane[0], src->pitch[0], src->plane[1], src->pitch[1], src->plane[2],
                              src->pitch[2], blurMap->plane[0], blurMap->pitch[0], blurMap2->plane[0],
                              blurMap2->pitch[0], src->width, src->height, size, opt, dst->plane[0], dst->pitch[0],
                              dst->plane[1], dst->pitch[1], dst->plane[2], dst->pitch[2]);
  }
  // NV12 and NV21 share this path: both chroma channels are blurred alike and go back to the
  // places they came from, so their order does not matter.
  return RenderLensBlurNv(pool, src->plane[0], src->pitch[0], src->plane[1], src->pitch[1], blurMap->plane[0],
                          blurMap->pitch[0], blurMap2->plane[0], blurMap2->pitch[0], src->width, src->height, size, opt,
                          dst->plane[0], dst->pitch[0], dst->plane[1], dst->pitch[1]);
}

// The blur yields BGR while dst is YUV, so it goes through a temporary image. dst is first touched
// by the conversion, which runs only after a successful blur.
int RenderBgr(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, const ImageDescriptor* blurMap, int32_t size,
              const LensBlurOptions* opt, ImageDescriptor* dst) {
  CallImage temporary(mm);
  int r = CreateImage(mm, src->width, src->height, kPixelFormatBgr, temporary.get());
  if (r == kRefocusOk) {
    r = RenderLensBlurBgr(pool, src->plane[0], src->pitch[0], blurMap->plane[0], blurMap->pitch[0], src->width,
                          src->height, size, opt, temporary.get()->plane[0], temporary.get()->pitch[0]);
  }
  return r == kRefocusOk ? ConvertBgrToYuv(temporary.get(), dst) : r;
}

}  // namespace

int RenderLensBlurBgr(TaskPool* pool, const uint8_t* src, int32_t srcPitch, const uint8_t* map, int32_t mapPitch,
                      int32_t width, int32_t height, int32_t size, const LensBlurOptions* opt, uint8_t* dst,
                      int32_t dstPitch) {
  if (opt && !opt->weightPlane) return kRefocusBadArgument;
  const int32_t s = size >> 1;
  BlurKernel kernel;
  // The stride counts values, three to a pixel: width 100 and size 8 give 3 * (100 + 8 + 1) = 327.
  // The kernel divides by the channel count again for its weight offsets.
  if (!BuildKernel(&kernel, 3 * (width + 2 * s + 1), 3, s, opt)) return kRefocusBadArgument;
  const int32_t wide = opt ? 1 : 0;
  const Mat paddedSource = Padded(Wrap(src, srcPitch, height, width, QVX_8UC3), s);
  const Mat paddedMap = Padded(Wrap(map, mapPitch, height, width, QVX_8UC1), s);
  const Mat weights =
      Weights(paddedMap, opt ? opt->weightPlane : nullptr, opt ? opt->weightPitch : 0, height, width, s);
  Mat values;
  int r = Values(pool, paddedSource, weights, 3, wide, &values);
  if (r != kRefocusOk) return r;
  // One weight plane serves all three colours, so there is a single weight integral at index 0 and
  // a three-channel value integral at index 1.
  const std::vector<Mat> sources{weights, values};
  const std::vector<int32_t> channels{1, 3};
  std::vector<Mat> integrals;
  if ((r = IntegralImagesPass(pool, &sources, 1, &channels, wide, &integrals)) != kRefocusOk) return r;
  return BlurPlane(pool, kernel, src, srcPitch, map, mapPitch, width, height, integrals[1], integrals[0], size, dst,
                   dstPitch);
}

// Separates the interleaved chroma into two planes for BlurYuv and weaves the blurred planes
// together again. Luma is blurred straight into dstY.
int RenderLensBlurNv(TaskPool* pool, const uint8_t* y, int32_t yPitch, const uint8_t* uv, int32_t uvPitch,
                     const uint8_t* map, int32_t mapPitch, const uint8_t* map2, int32_t map2Pitch, int32_t width,
                     int32_t height, int32_t size, const LensBlurOptions* opt, uint8_t* dstY, int32_t dstYPitch,
                     uint8_t* dstUv, int32_t dstUvPitch) {
  if (opt && !opt->weightPlane) return kRefocusBadArgument;
  const int32_t wc = width >> 1, hc = height >> 1;
  YuvPlanes in{y, yPitch, {}, map, mapPitch, map2, map2Pitch, width, height};
  Mat blurred[2];
  if (wc >= 1 && hc >= 1) {
    // Split before anything is written: dst may be the source.
    for (int32_t k = 0; k < 2; ++k) {
      in.chroma[k].create(hc, wc, QVX_8UC1);
      blurred[k].create(hc, wc, QVX_8UC1);
    }
    for (int32_t r = 0; r < hc; ++r) {
      const uint8_t* s = uv + static_cast<ptrdiff_t>(r) * uvPitch;
      uint8_t* a = in.chroma[0].ptr(r);
      uint8_t* b = in.chroma[1].ptr(r);
      for (int32_t x = 0; x < wc; ++x) {
        a[x] = s[2 * x];
        b[x] = s[2 * x + 1];
      }
    }
  }
  // Taken after the planes are created. Without chroma the Mats are empty and BlurYuv does not use
  // these entries.
  uint8_t* out[2] = {blurred[0].data, blurred[1].data};
  const int32_t outPitch[2] = {blurred[0].step, blurred[1].step};
  const int r = BlurYuv(pool, in, size, opt, dstY, dstYPitch, out, outPitch);
  // dstUv is written only once everything has succeeded, whereas dstY may already hold new rows
  // after a failure.
  if (r != kRefocusOk || wc < 1 || hc < 1) return r;
  for (int32_t row = 0; row < hc; ++row) {
    const uint8_t* a = blurred[0].ptr(row);
    const uint8_t* b = blurred[1].ptr(row);
    uint8_t* d = dstUv + static_cast<ptrdiff_t>(row) * dstUvPitch;
    for (int32_t x = 0; x < wc; ++x) {
      d[2 * x] = a[x];
      d[2 * x + 1] = b[x];
    }
  }
  return kRefocusOk;
}

// The chroma planes are separate already, so they are read and written in place with no
// intermediate copies of the result.
int RenderLensBlurI420(TaskPool* pool, const uint8_t* y, int32_t yPitch, const uint8_t* u, int32_t uPitch,
                       const uint8_t* v, int32_t vPitch, const uint8_t* map, int32_t mapPitch, const uint8_t* map2,
                       int32_t map2Pitch, int32_t width, int32_t height, int32_t size, const LensBlurOptions* opt,
                       uint8_t* dstY, int32_t dstYPitch, uint8_t* dstU, int32_t dstUPitch, uint8_t* dstV,
                       int32_t dstVPitch) {
  if (opt && !opt->weightPlane) return kRefocusBadArgument;
  const int32_t wc = width >> 1, hc = height >> 1;
  YuvPlanes in{y, yPitch, {}, map, mapPitch, map2, map2Pitch, width, height};
  if (wc >= 1 && hc >= 1) {
    in.chroma[0] = Wrap(u, uPitch, hc, wc, QVX_8UC1);
    in.chroma[1] = Wrap(v, vPitch, hc, wc, QVX_8UC1);
  }
  uint8_t* out[2] = {dstU, dstV};
  const int32_t outPitch[2] = {dstUPitch, dstVPitch};
  return BlurYuv(pool, in, size, opt, dstY, dstYPitch, out, outPitch);
}

int RenderLensBlur(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, const ImageDescriptor* blurMap,
                   const ImageDescriptor* blurMap2, int32_t size, LensBlurOptions* opt, ImageDescriptor* dst) {
  if (!src || !dst || size < 0) return kRefocusBadArgument;
  const bool yuv = IsYuv(src->format);
  if (!yuv && src->format != kPixelFormatBgr) return kRefocusBadArgument;
  // The plane paths test this too, but the YUV route resizes the weight plane before it reaches
  // them.
  if (opt && !opt->weightPlane) return kRefocusBadArgument;
  if (src->width < 1 || src->height < 1 || !HasPlanes(src) || !Covers(blurMap, src->width, src->height)) {
    return kRefocusBadArgument;
  }
  if (dst->width != src->width || dst->height != src->height) return kRefocusBadArgument;
  // BGR leaves here, so the second map and the format and planes of dst are not examined for it in
  // this function.
  if (!yuv) return RenderBgr(mm, pool, src, blurMap, size, opt, dst);
  // Half sizes round down, so a 5 by 5 source needs a second map of at least 2 by 2.
  if (dst->format != src->format || !HasPlanes(dst) || !Covers(blurMap2, src->width / 2, src->height / 2)) {
    return kRefocusBadArgument;
  }
  return RenderYuv(mm, pool, src, blurMap, blurMap2, size, opt, dst);
}
