/*
 * Turns two percentage words into ramp factors and hands them, with a slope derived from the
 * source size, to the GPU pass. SetParams leaves the factors in rampStart and rampEnd, and each
 * later RunVurPass reads them there, so new words affect only the passes after them. The depthMode
 * flag chooses between one mask pass and the depth passes.
 */
#include "style/vur_renderer.h"

#include <algorithm>
#include <iterator>

#include "style/mask_pass.h"
#include "style/program_texts.h"
#include "style/style_result.h"

namespace {

// Same order as KernelIndex, whose values index kernels.
const char* const kVurKernelNames[] = {"DoVur", "DoVur2", "mcIntegAndBldKnl"};
// The last two words, 20, give RampFactor 0.5 + 80 * 0.005 = 0.9, the value rampStart and rampEnd
// hold before any SetParams.
const int32_t kVurDefaults[] = {0, 0, 100, 30, 10, 20, 20};

// Falls as p grows: 0 gives 1.0 and 100 gives 0.5.
float RampFactor(int32_t p) { return 0.5f + static_cast<float>(100 - p) * 0.005f; }

}  // namespace

VurRenderer::VurRenderer()
    : GpuRenderer(kVurProgramText, kVurKernelNames, static_cast<int32_t>(std::size(kVurKernelNames)), kVurDefaults,
                  static_cast<int32_t>(std::size(kVurDefaults))) {}

int32_t VurRenderer::SetParams(const int32_t* values) {
  const int32_t err = StoreParams(values);
  // On failure both ramp factors keep their previous values.
  if (err != kStyleOk) return err;
  // Limited in params itself, so the stored word and its factor agree: 130 becomes 100, factor
  // 0.5.
  params[kRampStartWord] = std::clamp(params[kRampStartWord], 0, 100);
  params[kRampEndWord] = std::clamp(params[kRampEndWord], 0, 100);
  rampStart = RampFactor(params[kRampStartWord]);
  rampEnd = RampFactor(params[kRampEndWord]);
  return kStyleOk;
}

int32_t VurRenderer::RunVurPass(const ImageDescriptor* src, const ImageDescriptor* mask,
                                const ImageDescriptor* highlight, const ImageDescriptor* levelMap, int32_t posX,
                                int32_t posY, int32_t unit, int32_t radius, float ratio, int32_t blendBack,
                                ImageDescriptor* dst) {
  const int32_t err = PassPreconditions(src, dst);
  if (err != kStyleOk) return err;
  // Reads src, so it must follow the precondition check.
  const float slope1 = RampSlope(rampStart, rampEnd, src->width, src->height);
  const PassImages images{src, mask, highlight, levelMap, dst};
  const PassValues values{posX, posY, unit, radius, ratio, blendBack, slope1, rampStart};
  if (!depthMode) return RunMaskPass(this, env, PassKernel{kernels[kDoVur], nullptr, 0}, images, values);
  return RunDepthPasses(this, env, PassKernel{kernels[kDoVur2], nullptr, 0}, kernels[kIntegrate], true, images, values);
}

int32_t VurRenderer::RunPass(const ImageDescriptor* src, const ImageDescriptor* mask, const ImageDescriptor* highlight,
                             const ImageDescriptor* levelMap, int32_t posX, int32_t posY, int32_t unit, int32_t radius,
                             float ratio, int32_t blendBack, ImageDescriptor* dst) {
  return RunVurPass(src, mask, highlight, levelMap, posX, posY, unit, radius, ratio, blendBack, dst);
}

// The mask comes from the renderer's own work images, which must be filled before this call.
void VurRenderer::FinalAdjust(ImageDescriptor* dst) { ApplyAdjustments(dst, &work[kWorkSourceMask]); }

int32_t BuildVurProgram(VurRenderer* renderer, ClEnvironment* env) { return renderer->BuildProgram(env); }
