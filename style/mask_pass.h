// The GPU passes of the style renderers at the working size, shared by the
// Kel and Vur renderers: which kernel runs and its arguments beyond the common
// ones are the renderer's; buffers, launches, read-back and the CPU steps
// after them are the same for both.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>

#include "platform/image_descriptor.h"
#include "style/cl_environment.h"
#include "style/gpu_pass.h"

class StyleRenderer;

// The images of a pass, all at the working size: the downscaled source, its
// mask (or null), highlight map and level map, and the result.
struct PassImages {
  const ImageDescriptor* src;
  const ImageDescriptor* mask;
  const ImageDescriptor* highlight;
  const ImageDescriptor* levelMap;
  ImageDescriptor* dst;
};

// The steering values: focus point, unit, blur radius in levels, level ratio,
// whether the source goes back in by the mask, and the first ramp.
struct PassValues {
  int32_t posX, posY, unit, radius;
  float ratio;
  int32_t blendBack;
  float slope, rampStart;
};

// The kernel of a pass and its arguments after the common ones.
struct PassKernel {
  cl_kernel kernel;
  const KernelArg* extra;
  size_t extraCount;
};

// Ramp slope from `start` at the focus point to `end` at half the diagonal
// of a width x height picture.
float RampSlope(float start, float end, int32_t width, int32_t height);

// Mask mode: the kernel fills the colour and weight accumulators (work images
// 9 and 10), which are composed into dst on the renderer's pool; dst's luma is
// smoothed (3 x 3) and, with blendBack, the source put back by the mask.
// kStyleOk; kStyleBadArgument for a missing or mis-sized image;
// kStyleUnsupported for a source other than NV12 and NV21; kStyleNoMemory; the
// driver's error (dst untouched then).
int32_t RunMaskPass(StyleRenderer* renderer, const ClEnvironment* env, const PassKernel& kernel,
                    const PassImages& images, const PassValues& values);

// Depth mode: four overlapping parts of the renderer's depth band, each
// gathered by `kernel` (with the part's bounds appended to its arguments) and
// integrated and blended into the output by `rowKernel`; `zeroAccumulators`
// clears them before each part (for kernels that add into them). Results as
// RunMaskPass.
int32_t RunDepthPasses(StyleRenderer* renderer, const ClEnvironment* env, const PassKernel& kernel, cl_kernel rowKernel,
                       bool zeroAccumulators, const PassImages& images, const PassValues& values);

// The parts of the value band [lo, hi]: part i gathers [from, to) and owns
// [start, end), the overlap o on either side.
struct DepthPart {
  int32_t from, start, end, to, overlap;
};
DepthPart DepthPartOf(int32_t lo, int32_t hi, int32_t i);
