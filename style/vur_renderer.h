// The Vur renderer (mode 2 of the style renderer handle): a zoom burst on the
// GPU at half the source size, the background streaked along the lines
// through the focus point, the streaks' length scaled from rampStart at the
// focus point to rampEnd at half the diagonal.
#pragma once

#include <cstdint>

#include "style/cl_environment.h"
#include "style/gpu_renderer.h"

class VurRenderer : public GpuRenderer {
 public:
  enum KernelIndex : int32_t { kDoVur, kDoVur2, kIntegrate };
  enum Param : int32_t { kRampStartWord = 5, kRampEndWord = 6 };

  VurRenderer();

  // Seven StyleParam words: focusX, focusY, strength, p3, p4, p5, p6; p5 and p6
  // limited to [0, 100] set the ramp factors 0.5 + (100 - p) * 0.005.
  int32_t SetParams(const int32_t* values) override;

  // The GPU pass at the working size ("DoVur"; in depth mode the depth passes).
  int32_t RunVurPass(const ImageDescriptor* src, const ImageDescriptor* mask, const ImageDescriptor* highlight,
                     const ImageDescriptor* levelMap, int32_t posX, int32_t posY, int32_t unit, int32_t radius,
                     float ratio, int32_t blendBack, ImageDescriptor* dst);

  float rampStart = 0.9f;
  float rampEnd = 0.9f;

 protected:
  int32_t RunPass(const ImageDescriptor* src, const ImageDescriptor* mask, const ImageDescriptor* highlight,
                  const ImageDescriptor* levelMap, int32_t posX, int32_t posY, int32_t unit, int32_t radius,
                  float ratio, int32_t blendBack, ImageDescriptor* dst) override;
  // Always, by the mask at the source size.
  void FinalAdjust(ImageDescriptor* dst) override;
};

// VurRenderer's program and kernels in `env` (GpuRenderer::BuildProgram).
int32_t BuildVurProgram(VurRenderer* renderer, ClEnvironment* env);
