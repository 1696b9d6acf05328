// What the two GPU renderers share: their OpenCL program and kernels, the
// StyleParam words both read (focus point, strength, highlight peak and
// width), the scale factor, and the flow of SetMask, SetDepth and Process
// around each renderer's own GPU pass.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "style/cl_environment.h"
#include "style/style_renderer.h"

class GpuRenderer : public StyleRenderer {
 public:
  static constexpr int32_t kMaxKernels = 5;
  static constexpr int32_t kMaxParams = 7;
  enum Param : int32_t { kFocusX = 0, kFocusY = 1, kStrength = 2, kHighlightPeak = 3, kHighlightWidth = 4 };

  ~GpuRenderer() override;

  // The working-size images of a picture and its person mask (255 blurred
  // background, any size of the picture's aspect ratio; aux, when given, a
  // gray value image). kStyleBadArgument for a missing image or plane, or a
  // mask that cannot be brought to the picture; kStyleNoMemory.
  int32_t SetMask(const ImageDescriptor* image, const ImageDescriptor* aux, const ImageDescriptor* mask) override;
  // The same from an 8-bit depth map (larger values farther) and the depth
  // from which on the picture is blurred.
  int32_t SetDepth(const ImageDescriptor* image, const ImageDescriptor* depth, int32_t value) override;
  int32_t SetStrength(int32_t strength) override;
  // Renders the last SetMask's (or SetDepth's) picture `src` into dst, of the
  // same size. kStyleBadArgument for missing images, different sizes, or a
  // picture other than the prepared one; kStyleUnsupported for a format other
  // than NV12 and NV21; kStyleNoProgram, the build status, kStyleNoMemory or
  // an OpenCL error (dst is then left as it was).
  int32_t Process(const ImageDescriptor* src, ImageDescriptor* dst) override;

  // Work image 0 at this size.
  virtual ImageDescriptor* GetWorkImage(int32_t width, int32_t height);

  // Decodes the renderer's stored program, builds it in `environment` and
  // creates its kernels in order, stopping at the first failure. The result
  // becomes the build status: 0; kStyleBadProgramText; an OpenCL error.
  // kStyleBadArgument for a null environment (the status stays).
  int32_t BuildProgram(ClEnvironment* environment);

  ClEnvironment* env = nullptr;  // not owned
  cl_program program = nullptr;
  cl_kernel kernels[kMaxKernels] = {};
  int32_t buildStatus;
  int32_t params[kMaxParams];
  int32_t scaleFactor = 2;

 protected:
  GpuRenderer(const char* programText, const char* const* kernelNames, int32_t kernelCount, const int32_t* defaults,
              int32_t paramCount);

  // Copies the renderer's StyleParam words and limits strength and the
  // highlight peak to [0, 100] and the highlight width to [0, 50].
  int32_t StoreParams(const int32_t* values);

  // The renderer's GPU pass at the working size, in mask or depth mode.
  virtual int32_t RunPass(const ImageDescriptor* src, const ImageDescriptor* mask, const ImageDescriptor* highlight,
                          const ImageDescriptor* levelMap, int32_t posX, int32_t posY, int32_t unit, int32_t radius,
                          float ratio, int32_t blendBack, ImageDescriptor* dst) = 0;
  // The adjustment that ends Process.
  virtual void FinalAdjust(ImageDescriptor* dst) = 0;

  // The checks every pass begins with: kStyleOk, or what to return.
  int32_t PassPreconditions(const ImageDescriptor* src, const ImageDescriptor* dst) const;

 private:
  // Blends dst's luma towards its 7 x 7 mean by the depth mode's weights.
  void DepthLumaBlend(ImageDescriptor* dst);

  const char* programText_;
  const char* const* kernelNames_;
  int32_t kernelCount_;
  int32_t paramCount_;
  int32_t preparedWidth_ = 0, preparedHeight_ = 0;
};
