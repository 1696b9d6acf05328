// The Kel renderer (modes 1 and 3 of the style renderer handle): a soft lens
// blur on the GPU at half the source size, bright background details opening
// into discs (hexagons in mode 3), the blur radius falling off from the focus
// point outwards; with a correction, the bokeh dims or brightens away from
// the focus point.
#pragma once

#include <cstdint>

#include "style/cl_environment.h"
#include "style/gpu_renderer.h"

class KelRenderer : public GpuRenderer {
 public:
  enum KernelIndex : int32_t { kDoKel, kDoKelCor, kDoKel2, kDoKelCor2, kIntegrate };

  KelRenderer();

  // Five StyleParam words: focusX, focusY, strength, p3, p4.
  int32_t SetParams(const int32_t* values) override;
  int32_t SetCorrection(int32_t value) override;  // limited to [-100, 100]
  int32_t SetPercent(int32_t value) override;     // limited to [0, 100]

  // Mode 3 factors: ramp 0.9 to 0.4 and hexagonal apertures; without them the
  // ramp is 0.95 to 0.5. Always kStyleOk.
  int32_t ApplyMode3(int32_t flag);

  // The GPU pass at the working size: "DoKel_Cor" when a correction is set
  // outside mode 3, else "DoKel"; in depth mode the depth passes.
  int32_t RunKelPass(const ImageDescriptor* src, const ImageDescriptor* mask, const ImageDescriptor* highlight,
                     const ImageDescriptor* levelMap, int32_t posX, int32_t posY, int32_t unit, int32_t radius,
                     float ratio, int32_t blendBack, ImageDescriptor* dst);

  float rampStart = 0.95f;
  float rampEnd = 0.5f;
  float rampStart2 = 0.3f;
  int32_t mode3Flag = 0;
  int32_t correction = 0;
  int32_t percent = 0;

 protected:
  int32_t RunPass(const ImageDescriptor* src, const ImageDescriptor* mask, const ImageDescriptor* highlight,
                  const ImageDescriptor* levelMap, int32_t posX, int32_t posY, int32_t unit, int32_t radius,
                  float ratio, int32_t blendBack, ImageDescriptor* dst) override;
  // Only when an adjustment value is set; by the soft mask in depth mode.
  void FinalAdjust(ImageDescriptor* dst) override;
};

// KelRenderer's program and kernels in `env` (GpuRenderer::BuildProgram).
int32_t BuildKelProgram(KelRenderer* renderer, ClEnvironment* env);
