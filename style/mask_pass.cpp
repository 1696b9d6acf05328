/*
 * Runs the blur on the GPU and finishes the picture on the CPU. Both passes check the images,
 * upload them, set the gather kernel's arguments and launch it, and both end in FinishPass.
 * RunMaskPass gathers once, reads the colour and weight sums back and composes the output rows in
 * bands on the CPU. RunDepthPasses splits the renderer's value band into four overlapping parts
 * and, for each, runs the gather kernel and then a row kernel that works on the device's output
 * planes, which are read back once at the end.
 */
#include "style/mask_pass.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "platform/nu_mem.h"
#include "refocus/filter/box_filter.h"
#include "style/compose_rows.h"
#include "style/image_alloc.h"
#include "style/image_views.h"
#include "style/row_bands.h"
#include "style/style_renderer.h"
#include "style/style_result.h"

namespace {

constexpr int32_t kLevelCount = 10;
constexpr int32_t kDepthParts = 4;

size_t PlaneBytes(const ImageDescriptor* image) { return LumaBytes(image); }

// The images must all be there at the source's size.
int32_t CheckImages(const PassImages& in) {
  if (!in.src || !in.dst || !in.src->plane[0] || !in.src->plane[1] || !in.dst->plane[0] || !in.dst->plane[1]) {
    return kStyleBadArgument;
  }
  // Work images have even sides, and the depth passes read the output planes
  // with the source's pitches.
  if (!SameImageSize(in.src, in.dst) || in.src->width % 2 != 0 || in.src->height % 2 != 0 ||
      in.src->pitch[0] != in.dst->pitch[0] || in.src->pitch[1] != in.dst->pitch[1]) {
    return kStyleBadArgument;
  }
  for (const ImageDescriptor* image : {in.highlight, in.levelMap}) {
    if (!ImageAllocated(image) || !SameImageSize(image, in.src)) return kStyleBadArgument;
  }
  // The mask is the one optional image, but if given it must match the source's size like the
  // others.
  if (in.mask && (!in.mask->plane[0] || !SameImageSize(in.mask, in.src))) return kStyleBadArgument;
  if (in.src->format != kPixelFormatNv12 && in.src->format != kPixelFormatNv21) return kStyleUnsupported;
  return kStyleOk;
}

// The pass's device buffers that a gather kernel reads and fills, by their
// index in its PassBuffers; the mask-mode kernels take no level table.
constexpr int kNoTable = -1;
struct GatherBuffers {
  int luma, chroma, highlight, mask, level, table, colour, weight;
};

// Creates the pass's buffers in order: CL_SUCCESS or the first failure.
cl_int CreateBuffers(PassBuffers* b, std::initializer_list<size_t> sizes) {
  cl_int cl = CL_SUCCESS;
  // Buffers are known only by index, so the order of the sizes must be that of the enum in the
  // calling pass; swapping two entries would bind the wrong memory to an argument.
  for (size_t size : sizes) {
    if (b->Create(size, &cl) < 0) return cl;
  }
  return CL_SUCCESS;
}

// Uploads the picture, its highlight map, its mask (when there is one) and
// its level map.
cl_int WriteGatherInputs(const PassBuffers& b, const GatherBuffers& g, const PassImages& in) {
  cl_int cl = b.Write(g.luma, in.src->plane[0]);
  if (cl == CL_SUCCESS) cl = b.Write(g.chroma, in.src->plane[1]);
  if (cl == CL_SUCCESS) cl = b.Write(g.highlight, in.highlight->plane[0]);
  // Without a mask its one-byte buffer stays unwritten, and the last common argument tells the
  // kernel so with a 0.
  if (cl == CL_SUCCESS && in.mask) cl = b.Write(g.mask, in.mask->plane[0]);
  if (cl == CL_SUCCESS) cl = b.Write(g.level, in.levelMap->plane[0]);
  return cl;
}

// Sets the arguments of a gather kernel in its order: the buffers, their
// pitches, the working size and the steering values, then the kernel's own;
// *next is the index after them.
cl_int SetGatherArgs(const PassKernel& k, const PassBuffers& b, const GatherBuffers& g, const PassImages& in,
                     const ImageDescriptor* colour, const ImageDescriptor* weight, const PassValues& v, cl_uint* next) {
  // Arguments are positional: 25 common ones, or 26 with a level table, then the kernel's extras.
  // With a table and two extras *next is 28, so the depth passes put the part's bounds at 28 and
  // 29.
  std::vector<KernelArg> args = {KernelArgBuffer(b[g.luma]), KernelArgBuffer(b[g.chroma]),
                                 KernelArgBuffer(b[g.highlight]), KernelArgBuffer(b[g.mask]),
                                 KernelArgBuffer(b[g.level])};
  if (g.table != kNoTable) args.push_back(KernelArgBuffer(b[g.table]));
  args.insert(args.end(), {KernelArgBuffer(b[g.colour]),
                           KernelArgBuffer(b[g.weight]),
                           KernelArgInt(in.src->pitch[0]),
                           KernelArgInt(in.src->pitch[1]),
                           KernelArgInt(in.highlight->pitch[0]),
                           KernelArgInt(in.mask ? in.mask->pitch[0] : 1),
                           KernelArgInt(in.levelMap->pitch[0]),
                           KernelArgInt(colour->pitch[0]),
                           KernelArgInt(weight->pitch[0]),
                           KernelArgInt(in.src->width),
                           KernelArgInt(in.src->height),
                           KernelArgInt(v.posX),
                           KernelArgInt(v.posY),
                           KernelArgInt(v.unit),
                           KernelArgFloat(v.ratio),
                           KernelArgInt(v.radius),
                           KernelArgInt(kLevelCount),
                           KernelArgFloat(v.slope),
                           KernelArgFloat(v.rampStart),
                           KernelArgInt(in.mask ? 1 : 0)});
  args.insert(args.end(), k.extra, k.extra + k.extraCount);
  *next = static_cast<cl_uint>(args.size());
  return SetKernelArgs(k.kernel, 0, args.data(), args.size());
}

// Smooths dst's luma with a 3 x 3 mean and, with blendBack, puts the source
// back by the mask.
void FinishPass(StyleRenderer* r, const PassImages& in, const PassValues& v) {
  // The filter reads this copy while it writes to the output; working in place would average
  // pixels that were already smoothed. If the copy fails the smoothing is left out and the pass
  // still succeeds.
  ImageDescriptor* copy = r->AcquireWorkImage(kWorkScratch, in.dst->width, in.dst->height, kPixelFormatGray);
  const ImageDescriptor luma = LumaView(in.dst);
  if (StyleRenderer::CopyWorkImage(copy, &luma) == kStyleOk) {
    BoxFilterByKind(nullptr, r->pool, copy->plane[0], copy->width, copy->height, copy->pitch[0], kBoxFilterMean,
                    in.dst->plane[0], in.dst->pitch[0], 1);
  }
  // Comes after the smoothing so that source pixels put back by the mask are not averaged. The
  // chroma is not smoothed at all.
  if (v.blendBack && in.mask) BlendByMaskRows(in.src, in.dst, in.mask, 0, in.dst->height);
}

}  // namespace

float RampSlope(float start, float end, int32_t width, int32_t height) {
  // Half the diagonal is the distance from the centre to a corner. At 640 x 480 it is 400, so a
  // ramp from 0.95 to 0.5 changes by -0.45 / 400 = -0.001125 per pixel.
  const float half = std::sqrt(static_cast<float>(width * width + height * height)) * 0.5f;
  return (end - start) / half;
}

DepthPart DepthPartOf(int32_t lo, int32_t hi, int32_t i) {
  // For the band 0 to 255, q is 63 and o is 15. Part 1 then covers 63 to 126 and is widened to 48
  // and 141, so neighbouring parts overlap.
  const int32_t q = (hi - lo) / 4, o = (hi - lo) / 16;
  const int32_t start = lo + i * q;
  // The last part ends at hi itself, since four quarters can fall short: 4 * 63 is 252, not 255.
  // In a band narrower than 4, q is 0 and the last part covers the whole of it.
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
  if (!ImageAllocated(colour) || !ImageAllocated(weight) || !SameImageSize(colour, in.src)) return kStyleNoMemory;
  // ImageAlloc does not clear its blocks, and both planes are uploaded below as the starting sums,
  // so old contents would end up in the result.
  NuMemSet(colour->plane[0], 0, PlaneBytes(colour));
  NuMemSet(weight->plane[0], 0, PlaneBytes(weight));

  {
    // The inner scope ends the life of the device buffers before the CPU composes; by then the
    // sums are back in colour and weight.
    PassBuffers b(env);
    enum { kLuma, kChroma, kHighlight, kMask, kLevel, kColour, kWeight };
    // A missing mask still gets one byte, because OpenCL refuses a buffer of size zero and the
    // kernel's argument must be set.
    cl_int cl = CreateBuffers(
        &b, {LumaBytes(in.src), ChromaBytes(in.src), PlaneBytes(in.highlight), in.mask ? PlaneBytes(in.mask) : 1,
             PlaneBytes(in.levelMap), PlaneBytes(colour), PlaneBytes(weight)});
    const GatherBuffers g{kLuma, kChroma, kHighlight, kMask, kLevel, kNoTable, kColour, kWeight};
    if (cl == CL_SUCCESS) cl = WriteGatherInputs(b, g, in);
    if (cl == CL_SUCCESS) cl = b.Write(kColour, colour->plane[0]);
    if (cl == CL_SUCCESS) cl = b.Write(kWeight, weight->plane[0]);
    cl_uint next = 0;
    if (cl == CL_SUCCESS) cl = SetGatherArgs(k, b, g, in, colour, weight, v, &next);
    if (cl == CL_SUCCESS) cl = LaunchAndFinish(env, k.kernel, PictureLaunch(env->vendorKind, w, h));
    if (cl == CL_SUCCESS) cl = b.Read(kColour, colour->plane[0]);
    if (cl == CL_SUCCESS) cl = b.Read(kWeight, weight->plane[0]);
    // Each step runs only if the one before succeeded, so this is the first failure. It is the raw
    // OpenCL code, not one of the kStyle results.
    if (cl != CL_SUCCESS) return cl;
  }

  // Each band composes its own range of rows. FinishPass smooths across rows, so it has to wait
  // until the bands are done.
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
  // In this pass the three work images only lend their sizes and pitches to the device buffers;
  // their host memory is neither uploaded nor read back.
  ImageDescriptor* work = r->AcquireWorkImage(kWorkDepthPlane, w, h, kPixelFormatGray);
  if (!ImageAllocated(colour) || !ImageAllocated(weight) || !ImageAllocated(work) || !SameImageSize(colour, in.src)) {
    return kStyleNoMemory;
  }

  {
    PassBuffers b(env);
    enum { kLuma, kChroma, kHighlight, kMask, kLevel, kTable, kColour, kWeight, kWork, kLumaOut, kChromaOut };
    cl_int cl = CreateBuffers(&b, {LumaBytes(in.src), ChromaBytes(in.src), PlaneBytes(in.highlight),
                                   in.mask ? PlaneBytes(in.mask) : 1, PlaneBytes(in.levelMap), 256, PlaneBytes(colour),
                                   PlaneBytes(weight), PlaneBytes(work), LumaBytes(in.dst), ChromaBytes(in.dst)});
    const GatherBuffers g{kLuma, kChroma, kHighlight, kMask, kLevel, kTable, kColour, kWeight};
    if (cl == CL_SUCCESS) cl = WriteGatherInputs(b, g, in);
    // The table comes from BuildLevelMap, as do bandLo and bandHi below, so the three must belong
    // to the same level map.
    if (cl == CL_SUCCESS) cl = b.Write(kTable, r->levelTable);
    // The output buffers start as the source picture, so a pixel that no part writes comes back
    // unchanged. This relies on CheckImages having found equal pitches.
    if (cl == CL_SUCCESS) cl = b.Write(kLumaOut, in.src->plane[0]);
    if (cl == CL_SUCCESS) cl = b.Write(kChromaOut, in.src->plane[1]);
    // Only the part's bounds, after the common arguments, change from part to part.
    cl_uint bounds = 0;
    // Set once for the four parts, as an OpenCL kernel keeps its arguments between launches;
    // bounds is the index at which the loop sets the two that vary.
    if (cl == CL_SUCCESS) cl = SetGatherArgs(k, b, g, in, colour, weight, v, &bounds);
    for (int32_t i = 0; i < kDepthParts && cl == CL_SUCCESS; ++i) {
      const DepthPart part = DepthPartOf(r->bandLo, r->bandHi, i);
      // With the flag set each part starts from freshly filled sums; otherwise the buffers pass
      // from one part to the next untouched.
      if (zeroAccumulators) {
        cl = b.Fill(kColour);
        if (cl == CL_SUCCESS) cl = b.Fill(kWeight);
        if (cl != CL_SUCCESS) break;
      }
      cl = SetKernelArgs(k.kernel, bounds, {KernelArgInt(part.from), KernelArgInt(part.to)});
      if (cl == CL_SUCCESS) cl = LaunchAndFinish(env, k.kernel, PictureLaunch(env->vendorKind, w, h));
      if (cl != CL_SUCCESS) break;
      // The row kernel takes the sums the gather kernel has just produced, so it must run second.
      // It gets the source planes and the output planes as separate buffers, which lets the next
      // part gather from the original picture again.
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
    // The output is read only after the last part, so a failure inside the loop leaves the
    // caller's planes as they were.
    if (cl == CL_SUCCESS) cl = b.Read(kLumaOut, in.dst->plane[0]);
    if (cl == CL_SUCCESS) cl = b.Read(kChromaOut, in.dst->plane[1]);
    if (cl != CL_SUCCESS) return cl;
  }
  FinishPass(r, in, v);
  return kStyleOk;
}
