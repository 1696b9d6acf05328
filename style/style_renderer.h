// The base of the two GPU renderers: a task pool of four threads for banded
// work, fourteen cached work images, the level table and value band of the
// depth mode, and the four adjustment values; default bodies of the virtual
// operations that the style renderer handle calls through.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "taskpool/task_pool.h"

// The work images and what the renderers keep in them. "Working size" is the
// source size divided by the renderer's scale factor.
enum WorkImageIndex : int32_t {
  kWorkMask = 0,          // gray, working size: the mask
  kWorkSourceMask = 1,    // gray, source size: the mask, or the dilated hard mask of the depth mode
  kWorkSoftMask = 2,      // gray, source size: the soft mask of the depth mode
  kWorkLumaWeights = 3,   // gray, source size: the luma blend weights of the depth mode
  kWorkScratch = 4,       // any format and size: scratch
  kWorkThreshold = 5,     // gray, any size: thresholding scratch, or the luma guide at scale factor 4
  kWorkDepth = 6,         // gray, depth map size: the dilated, then the eroded depth map
  kWorkLevelMap = 7,      // gray, working size: the level map
  kWorkHighlight = 8,     // gray, working size: the highlight weight map
  kWorkColourAccum = 9,   // three i32 per pixel, working size: the GPU colour accumulator
  kWorkWeightAccum = 10,  // one i32 per pixel, working size: the GPU weight accumulator
  kWorkDownscaled = 11,   // the source format, working size: the downscaled source
  kWorkResult = 12,       // NV21, working size: the GPU result before upscaling
  kWorkDepthPlane = 13,   // gray, working size: work plane of the depth passes
  kWorkImageCount = 14,
};

class StyleRenderer {
 public:
  StyleRenderer();
  virtual ~StyleRenderer();
  StyleRenderer(const StyleRenderer&) = delete;
  StyleRenderer& operator=(const StyleRenderer&) = delete;

  // The base bodies: kStyleUnsupported, except SetAdjust (stores the four
  // values, each limited to [-100, 100]; kStyleBadArgument for null) and
  // SetDepth (kStyleBadArgument for a null image or depth map, else kStyleOk).
  virtual int32_t SetParams(const int32_t* params);
  virtual int32_t SetAdjust(const int32_t* values);
  virtual int32_t SetDepth(const ImageDescriptor* image, const ImageDescriptor* depth, int32_t value);
  virtual int32_t SetMask(const ImageDescriptor* image, const ImageDescriptor* aux, const ImageDescriptor* mask);
  virtual int32_t SetStrength(int32_t strength);
  virtual int32_t SetCorrection(int32_t correction);
  virtual int32_t SetPercent(int32_t percent);
  virtual int32_t Process(const ImageDescriptor* src, ImageDescriptor* dst);

  // Work image `index` at this size (and format, for the indices that take
  // one; the others are always gray): the held image when it has them, its
  // contents included; otherwise the held block is freed and a new one
  // allocated (sides rounded down to even). A failed allocation shows as a null
  // plane 0. Null for an index outside the table.
  ImageDescriptor* AcquireWorkImage(int32_t index, int32_t width, int32_t height, uint32_t format = kPixelFormatGray);

  // Plane by plane copy of images of one format and size: gray and the 3-byte
  // formats (plane 0), NV12 and NV21 (plane 0, then height / 2 chroma rows).
  // Rows of different pitches are copied pitch by pitch with the smaller one.
  // kStyleBadArgument for a null image or plane 0 (or chroma plane), or another
  // format or size; kStyleUnsupported for other formats.
  static int32_t CopyWorkImage(ImageDescriptor* dst, const ImageDescriptor* src);

  // The image adjustment with this renderer's pool and adjustment values.
  int32_t ApplyAdjustments(ImageDescriptor* image, const ImageDescriptor* mask);

  TaskPool* pool;  // null when it could not be made: bands then run on the calling thread
  ImageDescriptor work[kWorkImageCount];
  uint8_t levelTable[256];  // level of each 8-bit map value
  int32_t bandLo, bandHi;   // value band of the depth map
  int32_t depthMode;
  int32_t adjust[4];  // contrast, saturation, sharpening, and a fourth value
};
