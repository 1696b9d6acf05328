/*
 * Picks the kernel and its extra arguments for a blur pass, then hands the work to the shared mask
 * pass or depth passes. The setters only store limited values and ramp ends, which RunKelPass
 * reads when it runs, so a change takes effect with the next pass. RunPass forwards to RunKelPass
 * unchanged, and FinalAdjust applies the stored adjustments to a finished picture.
 */
#include "style/kel_renderer.h"

#include <algorithm>
#include <iterator>

#include "style/mask_pass.h"
#include "style/program_texts.h"
#include "style/style_result.h"

namespace {

// KernelIndex picks kernels by their position in this list, so both must keep the same order:
// kDoKel2 is 2 and means "DoKel2".
const char* const kKelKernelNames[] = {"DoKel", "DoKel_Cor", "DoKel2", "DoKel_Cor2", "mcIntegAndBldKnl"};
const int32_t kKelDefaults[] = {0, 0, 70, 30, 1};

}  // namespace

KelRenderer::KelRenderer()
    : GpuRenderer(kKelProgramText, kKelKernelNames, static_cast<int32_t>(std::size(kKelKernelNames)), kKelDefaults,
                  static_cast<int32_t>(std::size(kKelDefaults))) {}

int32_t KelRenderer::SetParams(const int32_t* values) { return StoreParams(values); }

int32_t KelRenderer::SetCorrection(int32_t value) {
  correction = std::clamp(value, -100, 100);
  return kStyleOk;
}

int32_t KelRenderer::SetPercent(int32_t value) {
  percent = std::clamp(value, 0, 100);
  return kStyleOk;
}

int32_t KelRenderer::ApplyMode3(int32_t flag) {
  // A non-zero flag also makes RunKelPass ignore the correction; the stored correction is kept and
  // counts again once the flag is 0.
  mode3Flag = flag;
  rampStart = flag ? 0.9f : 0.95f;
  rampEnd = flag ? 0.4f : 0.5f;
  return kStyleOk;
}

int32_t KelRenderer::RunKelPass(const ImageDescriptor* src, const ImageDescriptor* mask,
                                const ImageDescriptor* highlight, const ImageDescriptor* levelMap, int32_t posX,
                                int32_t posY, int32_t unit, int32_t radius, float ratio, int32_t blendBack,
                                ImageDescriptor* dst) {
  const int32_t err = PassPreconditions(src, dst);
  if (err != kStyleOk) return err;
  const float slope1 = RampSlope(rampStart, rampEnd, src->width, src->height);
  // At 640 x 480 half the diagonal is 400 pixels, so the rise from 0.3 to 1.0 gives 0.7 / 400 =
  // 0.00175 per pixel.
  const float slope2 = RampSlope(rampStart2, 1.0f, src->width, src->height);
  const bool corrected = mode3Flag == 0 && correction != 0;
  // SetGatherArgs appends these by position after the common arguments, so their order must be the
  // kernel's own. A correction of 50 is passed as 0.5.
  const KernelArg plain[] = {KernelArgInt(mode3Flag), KernelArgInt(percent)};
  const KernelArg withCorrection[] = {KernelArgFloat(static_cast<float>(correction) * 0.01f), KernelArgInt(percent),
                                      KernelArgFloat(slope2), KernelArgFloat(rampStart2)};
  const KernelArg* extra = corrected ? withCorrection : plain;
  const size_t extraCount = corrected ? std::size(withCorrection) : std::size(plain);
  const PassImages images{src, mask, highlight, levelMap, dst};
  const PassValues values{posX, posY, unit, radius, ratio, blendBack, slope1, rampStart};
  if (!depthMode) {
    return RunMaskPass(this, env, PassKernel{kernels[corrected ? kDoKelCor : kDoKel], extra, extraCount}, images,
                       values);
  }
  // The false tells RunDepthPasses not to fill the accumulator buffers before each part.
  return RunDepthPasses(this, env, PassKernel{kernels[corrected ? kDoKelCor2 : kDoKel2], extra, extraCount},
                        kernels[kIntegrate], false, images, values);
}

int32_t KelRenderer::RunPass(const ImageDescriptor* src, const ImageDescriptor* mask, const ImageDescriptor* highlight,
                             const ImageDescriptor* levelMap, int32_t posX, int32_t posY, int32_t unit, int32_t radius,
                             float ratio, int32_t blendBack, ImageDescriptor* dst) {
  return RunKelPass(src, mask, highlight, levelMap, posX, posY, unit, radius, ratio, blendBack, dst);
}

void KelRenderer::FinalAdjust(ImageDescriptor* dst) {
  if (std::any_of(adjust, adjust + 4, [](int32_t v) { return v != 0; })) {
    ApplyAdjustments(dst, &work[depthMode ? kWorkSoftMask : kWorkSourceMask]);
  }
}

int32_t BuildKelProgram(KelRenderer* renderer, ClEnvironment* env) { return renderer->BuildProgram(env); }
