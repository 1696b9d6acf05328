// The segmentation front end: a handle holds one instance of one person
// segmentation model (its network set on the GPU, blob names and the 8-bit
// planes of its input size that carry state from frame to frame). The engine
// creates handles, feeds each frame's face rectangles and prior mask, runs
// them and destroys them; one thread uses a handle at a time.
#pragma once

#include <cstdint>

#include "face/face_rect.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "segnet/gpu_records.h"

// Results of the front end; network runs add the runtime's codes.
constexpr int32_t kSegOk = 0;
constexpr int32_t kSegBadArgument = 2;
constexpr int32_t kSegNoMemory = 4;

constexpr int32_t kSegMaxFaceRects = 10;
constexpr int32_t kSegNameLength = 20;  // blob names: at most 19 characters and a NUL

struct SegHandle {
  MemMgr mgr;
  int32_t modelId;   // the setup's model; it selects the run kind and the post-processing
  int32_t runParam;  // 1 at creation; kept for the engine, read by nothing here
  int32_t width;     // model input size in pixels
  int32_t height;
  ImageDescriptor priorImage;  // gray, width x height, pitch = the row bytes last given
  int32_t rectCount;
  FaceRect rects[kSegMaxFaceRects];
  uint8_t* feedbackPlane;  // the previous run's mask for the runners that feed it back
  uint8_t* rectPlane;      // the face rectangles drawn as 255 on 0
  float inMean;            // the float runners' (x - inMean) / inStd; set by the setups that need it
  float inStd;
  GpuNet** netSet;
  char inName0[kSegNameLength];
  char inName1[kSegNameLength];
  char inName2[kSegNameLength];
  char outName[kSegNameLength];
  char outName2[kSegNameLength];  // second-stage output (two-stage models)
  int32_t stage1Width;            // first-stage input size (two-stage models)
  int32_t stage1Height;
  GpuNet** netSet2;  // second-stage network set (two-stage models)
};

// Fills a model into a handle: model id, blob names and the network set.
// 0, 2 for a null handle, or the failure of making the network set.
using SegSetupFn = int32_t (*)(SegHandle* handle);

// Face rectangles in model-input pixels, left, top, right and bottom inclusive.
struct SegRectList {
  int32_t count;
  const FaceRect* rects;
};

// 0 with the handle at *out; 2 for a null out or setup, a handle already at
// *out or a model id outside 1..1014; 4 without memory; otherwise the setup's
// result. On failure nothing is left behind and *out stays null.
int32_t SegHandleCreate(MemMgr mgr, int32_t modelId, SegSetupFn setup, SegHandle** out);
// Releases the planes, the network sets and the handle, and clears *handle;
// null (or a null handle) does nothing.
void SegHandleDestroy(SegHandle** handle);

// 2 for a null handle or a value below 1; else stores the run parameter.
int32_t SegHandleSetParam(SegHandle* handle, int32_t value);
// 2 for a null pointer, more than 10 rectangles or rectangles missing; else
// keeps them and redraws the rectangle plane (a count below 1 clears it).
int32_t SegHandleSetFaceRects(SegHandle* handle, const SegRectList* list);
// Copies rowBytes x height bytes into the prior image, replacing its plane
// when rowBytes changes. 2 for a null handle or mask, or rows shorter than the
// model width; 4 (prior image left empty) when the plane cannot be had.
int32_t SegHandleSetPriorMask(SegHandle* handle, const uint8_t* mask, int32_t rowBytes);

// Runs the model on a B, G, R image of the input size (rows packed) and
// writes the person mask (0..255, rows packed). 0; 2 for a null argument, a
// model without a runner, or face rectangles or a prior mask the run needs
// and the handle lacks; 4 without memory; otherwise the network's code (-1
// for a handle without a network) with the mask left as it was.
int32_t SegHandleRun(SegHandle* handle, const uint8_t* image, int32_t reserved, uint8_t* mask);
