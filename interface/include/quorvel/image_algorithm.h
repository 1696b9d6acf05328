// The still-image algorithm object: a camera host's still captures (and,
// with flag kFrameFlagPreview, preview frames) get a synthetic shallow depth
// of field. Made by Create_Quorvel_Image_Algorithm (quorvel/quorvel.h).
#ifndef QUORVEL_IMAGE_ALGORITHM_H
#define QUORVEL_IMAGE_ALGORITHM_H

#include <cstdint>

#include "quorvel/records.h"

namespace quorvel {

// The `flag` of Process: how the frame came.
enum FrameFlag : uint32_t {
  kFrameFlagPreview = 1,  // a preview frame: strength scaled down on small frames
  kFrameFlagStill = 2,    // a still capture: the lens blur with bokeh highlights
};

// Quality levels of Init: the person-segmentation network and the mask
// refinement. Other values count as kQualityBalanced.
enum Quality : int32_t {
  kQualityFast = 1,      // 112 x 112 network
  kQualityBalanced = 2,  // 192 x 192 network
  kQualityBest = 3,      // 288 x 288 network
  kQualityFinest = 4,    // 288 x 288 network, the finest refinement
};

// A custom bokeh shape: a 142 x 142 gray picture (rows of 142 bytes; pixels
// of 60 and above belong to the shape), scrambled with the key this library
// was built with. The tool quorvel-shape makes one from a PNG picture.
constexpr uint32_t kShapeResourceSize = 142 * 142;

// The object's operations. Calls on one object are not made concurrently
// (AddRef and Release excepted: they may come from any thread); separate
// objects are independent.
class ImageAlgorithm {
 protected:
  // Objects end through Release only.
  virtual ~ImageAlgorithm() {}

 public:
  // The new reference count.
  virtual int32_t AddRef() = 0;
  // The new reference count; the object is gone at 0 (uninitialised first
  // when it still was).
  virtual int32_t Release() = 0;

  // Takes the object's memory (100 MiB) and starts the engine with the
  // network of `quality`. A null `option` turns on the face-guided mask prior;
  // any other pointer turns it off (what it points to is not read), and the
  // prior, once on, stays on for the object's life. Init on an initialised
  // object starts it again. 0; kResultNoMemory; or the engine's code, with
  // the object as before Init.
  virtual int32_t Init(void* option, int32_t quality) = 0;
  // Releases everything Init and the frames took; Init may follow. Always 0.
  virtual int32_t Uninit() = 0;
  // The library's version record; valid while the object lives.
  virtual const ModuleVersion* GetVersion() = 0;
  // Copies what the record's type uses (see AlgorithmParam), in effect from
  // the next Process; the rest keeps its earlier values. 0, or
  // kResultBadArgument for a null record.
  virtual int32_t SetParam(const AlgorithmParam* param) = 0;
  // Takes a custom bokeh shape (kShapeResourceSize bytes or fewer; a shorter
  // resource fills the start of the shape) after Init. It is turned to the
  // orientation of the next refocus frame, once, and replaces the round
  // bokeh until Uninit. 0, or kResultResourceRefused for null or empty data,
  // more than kShapeResourceSize bytes, or no memory.
  virtual int32_t LoadResource(const uint8_t* data, uint32_t size) = 0;
  // Processes one frame of `src` (YUYV, I420, YV12, NV12 or NV21) into
  // `dst` (the same format and size; it may be `src`, processed in place).
  // Without frame->faces the object's own face detector finds the faces; a
  // frame without a face is copied unchanged. 0; kResultBadArgument for a
  // missing record or image, a call before Init, or a `dst` that does not
  // fit; kResultUnsupported for another format; kResultNoMemory; or the code
  // of the module that failed.
  virtual int32_t Process(const ImageDescriptor* src, uint32_t flag, FrameInput* frame, ImageDescriptor* dst) = 0;
};

}  // namespace quorvel

#endif  // QUORVEL_IMAGE_ALGORITHM_H
