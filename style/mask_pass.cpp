#include "style/mask_pass.h"

#include <algorithm>
#include <cmath>

#include "platform/nu_mem.h"
#include "refocus/filter/box_filter.h"
#include "style/compose_rows.h"
#include "style/image_alloc.h"
#include "style/row_bands.h"
#include "style/style_renderer.h"
#include "style/style_result.h"

namespace {

constexpr int32_t kLevelCount = 10;
constexpr int32_t kDepthParts = 4;

bool Allocated(const ImageDescriptor* image) { return image && image->plane[0]; }

bool SameSize(const ImageDescriptor* a, const ImageDescriptor* b) {
  return a->width == b->width && a->height == b->height;
}

size_t PlaneBytes(const ImageDescriptor* image) { return LumaBytes(image); }

// The images must all be there at the source's size.
int32_t CheckImages(const PassImages& in) {
  if (!in.src || !in.dst || !in.src->plane[0] || !in.src->plane[1] || !in.dst->plane[0] || !in.dst->plane[1]) {
    return kStyleBadArgument;
  }
  // Work images have even sides, and the depth passes read the output planes
  // with the source's pitches.
  if (!SameSize(in.src, in.dst) || in.src->width % 2 != 0 || in.src->height % 2 != 0 ||
      in.src->pitch[0] != in.dst->pitch[0] || in.src->pitch[1] != in.dst->pitch[1]) {
    return kStyleBadArgument;
  }
  for (const ImageDescriptor* image : {in.highlight, in.levelMap}) {
    if (!Allocated(image) || !SameSize(image, in.src)) return kStyleBadArgument;
  }
  if (in.mask && (!in.mask->plane[0] || !SameSize(in.mask, in.src))) return kStyleBadArgument;
  if (in.src->format != kPixelFormatNv12 && in.src->format != kPixelFormatNv21) return kStyleUnsupported;
  return kStyleOk;
}

// Smooths dst's luma with a 3 x 3 mean and, with blendBack, puts the source
// back by the mask.
void FinishPass(StyleRenderer* r, const PassImages& in, const PassValues& v) {
  ImageDescriptor* copy = r->AcquireWorkImage(kWorkScratch, in.dst->width, in.dst->height, kPixelFormatGray);
  const ImageDescriptor luma{kPixelFormatGray,
                             in.dst->width,
                             in.dst->height,
                             {in.dst->plane[0], nullptr, nullptr, nullptr},
                             {in.dst->pitch[0], 0, 0, 0}};
  if (StyleRenderer::CopyWorkImage(copy, &luma) == kStyleOk) {
    BoxFilterByKind(nullptr, r->pool, copy->plane[0], copy->width, copy->height, copy->pitch[0], kBoxFilterMean,
                    in.dst->plane[0], in.dst->pitch[0], 1);
  }
  if (v.blendBack && in.mask) BlendByMaskRows(in.src, in.dst, in.mask, 0, in.dst->height);
}

}  // namespace

float RampSlope(float start, float end, int32_t width, int32_t height) {
  const float half = std::sqrt(static_cast<float>(width * width + height * height)) * 0.5f;
  return (end - start) / half;
}

DepthPart DepthPartOf(int32_t lo, int32_t hi, int32_t i) {
  const int32_t q = (hi - lo) / 4, o = (hi - lo) / 16;
  const int32_t start = lo + i * q;
  const int32_t end = i == kDepthParts - 1 ? hi : lo + (i + 1) * q;
  return DepthPart{std::max(lo, start - o), start, end, std::min(hi, end + o), o};
}

int32_t RunMaskPass(StyleRenderer* r, const ClEnvironment* env, const PassKernel& k, const PassImages& in,
                    const PassValues& v) {
  int32_t err = CheckImages(in);
  if (err != kStyleOk) return err;
  const int32_t w = in.src->width, h = in.src->height;
  ImageDescriptor* colour = r->AcquireWorkImage(kWorkColourAccum, w, h, kStyleFormatInt32x3);
  ImageDescriptor* weight = r->AcquireWorkImage(kWorkWeightAccum, w, h, kStyleFormatInt32);
  if (!Allocated(colour) || !Allocated(weight) || !SameSize(colour, in.src)) return kStyleNoMemory;
  NuMemSet(colour->plane[0], 0, PlaneBytes(colour));
  NuMemSet(weight->plane[0], 0, PlaneBytes(weight));

  {
    PassBuffers b(env);
    cl_int cl = CL_SUCCESS;
    const int luma = b.Create(LumaBytes(in.src), &cl);
    const int chroma = luma < 0 ? -1 : b.Create(ChromaBytes(in.src), &cl);
    const int highlight = chroma < 0 ? -1 : b.Create(PlaneBytes(in.highlight), &cl);
    const int mask = highlight < 0 ? -1 : b.Create(in.mask ? PlaneBytes(in.mask) : 1, &cl);
    const int level = mask < 0 ? -1 : b.Create(PlaneBytes(in.levelMap), &cl);
    const int col = level < 0 ? -1 : b.Create(PlaneBytes(colour), &cl);
    const int wgt = col < 0 ? -1 : b.Create(PlaneBytes(weight), &cl);
    if (wgt < 0) return cl;
    cl = b.Write(luma, in.src->plane[0]);
    if (cl == CL_SUCCESS) cl = b.Write(chroma, in.src->plane[1]);
    if (cl == CL_SUCCESS) cl = b.Write(highlight, in.highlight->plane[0]);
    if (cl == CL_SUCCESS && in.mask) cl = b.Write(mask, in.mask->plane[0]);
    if (cl == CL_SUCCESS) cl = b.Write(level, in.levelMap->plane[0]);
    if (cl == CL_SUCCESS) cl = b.Write(col, colour->plane[0]);
    if (cl == CL_SUCCESS) cl = b.Write(wgt, weight->plane[0]);
    if (cl != CL_SUCCESS) return cl;
    cl = SetKernelArgs(k.kernel, 0,
                       {KernelArgBuffer(b[luma]),
                        KernelArgBuffer(b[chroma]),
                        KernelArgBuffer(b[highlight]),
                        KernelArgBuffer(b[mask]),
                        KernelArgBuffer(b[level]),
                        KernelArgBuffer(b[col]),
                        KernelArgBuffer(b[wgt]),
                        KernelArgInt(in.src->pitch[0]),
                        KernelArgInt(in.src->pitch[1]),
                        KernelArgInt(in.highlight->pitch[0]),
                        KernelArgInt(in.mask ? in.mask->pitch[0] : 1),
                        KernelArgInt(in.levelMap->pitch[0]),
                        KernelArgInt(colour->pitch[0]),
                        KernelArgInt(weight->pitch[0]),
                        KernelArgInt(w),
                        KernelArgInt(h),
                        KernelArgInt(v.posX),
                        KernelArgInt(v.posY),
                        KernelArgInt(v.unit),
                        KernelArgFloat(v.ratio),
                        KernelArgInt(v.radius),
                        KernelArgInt(kLevelCount),
                        KernelArgFloat(v.slope),
                        KernelArgFloat(v.rampStart),
                        KernelArgInt(in.mask ? 1 : 0)});
    cl |= SetKernelArgs(k.kernel, 25, k.extra, k.extraCount);
    if (cl != CL_SUCCESS) return cl;
    cl = LaunchAndFinish(env, k.kernel, PictureLaunch(env->vendorKind, w, h));
    if (cl == CL_SUCCESS) cl = b.Read(col, colour->plane[0]);
    if (cl == CL_SUCCESS) cl = b.Read(wgt, weight->plane[0]);
    if (cl != CL_SUCCESS) return cl;
  }

  RunFourBands(r->pool, h, [&](int32_t begin, int32_t end) {
    ComposeAccumulatedRows(in.src, colour, weight, in.levelMap, in.dst, begin, end);
  });
  FinishPass(r, in, v);
  return kStyleOk;
}

int32_t RunDepthPasses(StyleRenderer* r, const ClEnvironment* env, const PassKernel& k, cl_kernel rowKernel,
                       bool zeroAccumulators, const PassImages& in, const PassValues& v) {
  int32_t err = CheckImages(in);
  if (err != kStyleOk) return err;
  const int32_t w = in.src->width, h = in.src->height;
  ImageDescriptor* colour = r->AcquireWorkImage(kWorkColourAccum, w, h, kStyleFormatInt32x3);
  ImageDescriptor* weight = r->AcquireWorkImage(kWorkWeightAccum, w, h, kStyleFormatInt32);
  ImageDescriptor* work = r->AcquireWorkImage(kWorkDepthPlane, w, h, kPixelFormatGray);
  if (!Allocated(colour) || !Allocated(weight) || !Allocated(work) || !SameSize(colour, in.src)) {
    return kStyleNoMemory;
  }

  {
    PassBuffers b(env);
    cl_int cl = CL_SUCCESS;
    const size_t sizes[11] = {LumaBytes(in.src),        ChromaBytes(in.src),
                              PlaneBytes(in.highlight), in.mask ? PlaneBytes(in.mask) : 1,
                              PlaneBytes(in.levelMap),  256,
                              PlaneBytes(colour),       PlaneBytes(weight),
                              PlaneBytes(work),         LumaBytes(in.dst),
                              ChromaBytes(in.dst)};
    for (size_t size : sizes) {
      if (b.Create(size, &cl) < 0) return cl;
    }
    enum { kLuma, kChroma, kHighlight, kMask, kLevel, kTable, kColour, kWeight, kWork, kLumaOut, kChromaOut };
    cl = b.Write(kLuma, in.src->plane[0]);
    if (cl == CL_SUCCESS) cl = b.Write(kChroma, in.src->plane[1]);
    if (cl == CL_SUCCESS) cl = b.Write(kHighlight, in.highlight->plane[0]);
    if (cl == CL_SUCCESS && in.mask) cl = b.Write(kMask, in.mask->plane[0]);
    if (cl == CL_SUCCESS) cl = b.Write(kLevel, in.levelMap->plane[0]);
    if (cl == CL_SUCCESS) cl = b.Write(kTable, r->levelTable);
    if (cl == CL_SUCCESS) cl = b.Write(kLumaOut, in.src->plane[0]);
    if (cl == CL_SUCCESS) cl = b.Write(kChromaOut, in.src->plane[1]);
    if (cl != CL_SUCCESS) return cl;

    const cl_uint tail = static_cast<cl_uint>(26 + k.extraCount);
    for (int32_t i = 0; i < kDepthParts && cl == CL_SUCCESS; ++i) {
      const DepthPart part = DepthPartOf(r->bandLo, r->bandHi, i);
      if (zeroAccumulators) {
        cl = b.Fill(kColour);
        if (cl == CL_SUCCESS) cl = b.Fill(kWeight);
        if (cl != CL_SUCCESS) break;
      }
      cl = SetKernelArgs(k.kernel, 0,
                         {KernelArgBuffer(b[kLuma]),
                          KernelArgBuffer(b[kChroma]),
                          KernelArgBuffer(b[kHighlight]),
                          KernelArgBuffer(b[kMask]),
                          KernelArgBuffer(b[kLevel]),
                          KernelArgBuffer(b[kTable]),
                          KernelArgBuffer(b[kColour]),
                          KernelArgBuffer(b[kWeight]),
                          KernelArgInt(in.src->pitch[0]),
                          KernelArgInt(in.src->pitch[1]),
                          KernelArgInt(in.highlight->pitch[0]),
                          KernelArgInt(in.mask ? in.mask->pitch[0] : 1),
                          KernelArgInt(in.levelMap->pitch[0]),
                          KernelArgInt(colour->pitch[0]),
                          KernelArgInt(weight->pitch[0]),
                          KernelArgInt(w),
                          KernelArgInt(h),
                          KernelArgInt(v.posX),
                          KernelArgInt(v.posY),
                          KernelArgInt(v.unit),
                          KernelArgFloat(v.ratio),
                          KernelArgInt(v.radius),
                          KernelArgInt(kLevelCount),
                          KernelArgFloat(v.slope),
                          KernelArgFloat(v.rampStart),
                          KernelArgInt(in.mask ? 1 : 0)});
      cl |= SetKernelArgs(k.kernel, 26, k.extra, k.extraCount);
      cl |= SetKernelArgs(k.kernel, tail, {KernelArgInt(part.from), KernelArgInt(part.to)});
      if (cl == CL_SUCCESS) cl = LaunchAndFinish(env, k.kernel, PictureLaunch(env->vendorKind, w, h));
      if (cl != CL_SUCCESS) break;
      cl = SetKernelArgs(
          rowKernel, 0,
          {KernelArgBuffer(b[kLuma]),      KernelArgBuffer(b[kChroma]),    KernelArgBuffer(b[kColour]),
           KernelArgBuffer(b[kWeight]),    KernelArgBuffer(b[kLevel]),     KernelArgBuffer(b[kLumaOut]),
           KernelArgBuffer(b[kChromaOut]), KernelArgBuffer(b[kWork]),      KernelArgInt(w),
           KernelArgInt(colour->pitch[0]), KernelArgInt(weight->pitch[0]), KernelArgInt(in.levelMap->pitch[0]),
           KernelArgInt(in.dst->pitch[0]), KernelArgInt(in.dst->pitch[1]), KernelArgInt(work->pitch[0]),
           KernelArgInt(part.from),        KernelArgInt(part.start),       KernelArgInt(part.end),
           KernelArgInt(part.to),          KernelArgInt(part.overlap)});
      if (cl == CL_SUCCESS) cl = LaunchAndFinish(env, rowKernel, RowLaunch(env->vendorKind, h));
    }
    if (cl == CL_SUCCESS) cl = b.Read(kLumaOut, in.dst->plane[0]);
    if (cl == CL_SUCCESS) cl = b.Read(kChromaOut, in.dst->plane[1]);
    if (cl != CL_SUCCESS) return cl;
  }
  FinishPass(r, in, v);
  return kStyleOk;
}
