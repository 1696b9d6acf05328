/*
 * Runs one image through the handle's network and turns the result into a byte mask. SegHandleRun
 * takes a float block for two output planes from the handle's manager, RunKind picks the runner
 * from the model id, and SegMaskFromOutput converts the planes only when the runner succeeded. The
 * block is released on success and failure alike, and the mask stays untouched after an error.
 */
#include "segnet/seg_catalogue.h"
#include "segnet/seg_handle.h"
#include "segnet/seg_mask.h"
#include "segnet/seg_runners.h"

namespace {

bool HasPrior(const SegHandle* h) { return h->priorImage.plane[0] != nullptr; }
bool HasRects(const SegHandle* h) { return h->rectCount >= 1; }

// The runner of the handle's run kind; kSegBadArgument when the kind has no
// runner or the handle lacks what it needs.
int32_t RunKind(SegHandle* h, const uint8_t* image, float* out) {
  switch (SegRunKindOfModel(h->modelId)) {
    case kSegRunTwoStage:
      return SegRunTwoStage(h, image, out);
    case kSegRunPriorImageAndRects:
      if (!HasPrior(h) || !HasRects(h)) return kSegBadArgument;
      return SegRunWithPriorImageAndRects(h, image, h->rectPlane, h->priorImage.plane[0], out);
    case kSegRunRectsFeedback:
      if (!HasRects(h)) return kSegBadArgument;
      // The feedback plane is this frame's input and also the plane the runner rewrites after
      // success, so it must hold width x height bytes before a feedback kind runs.
      return SegRunWithRectsFeedback(h, image, h->feedbackPlane, h->rectPlane, out);
    case kSegRunPriorImageFeedback:
      if (!HasPrior(h)) return kSegBadArgument;
      return SegRunWithPriorImageFeedback(h, image, h->feedbackPlane, h->priorImage.plane[0], out);
    case kSegRunImageAndRects:
      if (!HasRects(h)) return kSegBadArgument;
      return SegRunImageAndRects(h, image, h->rectPlane, out);
    case kSegRunFeedbackMask:
      return SegRunWithFeedbackMask(h, image, h->feedbackPlane, out);
    case kSegRunImage:
      return SegRunImage(h, image, out);
    case kSegRunFloatImage:
      return SegRunFloatImage(h, image, out);
    case kSegRunFloatWithPrior:
      return SegRunFloatWithPrior(h, image, h->feedbackPlane, out);
    case kSegRunFloatWithPriorAndRects:
      if (!HasRects(h)) return kSegBadArgument;
      return SegRunFloatWithPriorAndRects(h, image, h->feedbackPlane, h->rectPlane, out);
    default:
      return kSegBadArgument;
  }
}

}  // namespace

int32_t SegHandleRun(SegHandle* handle, const uint8_t* image, int32_t /*reserved*/, uint8_t* mask) {
  if (handle == nullptr || image == nullptr || mask == nullptr) return kSegBadArgument;
  const size_t n = static_cast<size_t>(handle->width) * static_cast<size_t>(handle->height);
  // Two planes of n floats: a 192 x 192 model has n = 36864 and takes 294912 bytes. Plane 1 starts
  // at out + n.
  auto* out = static_cast<float*>(NuMemAlloc(handle->mgr, 2 * n * sizeof(float)));
  if (out == nullptr) return kSegNoMemory;
  const int32_t err = RunKind(handle, image, out);
  if (err == kSegOk) SegMaskFromOutput(handle->modelId, out, out + n, static_cast<int32_t>(n), mask);
  NuMemFree(handle->mgr, out);
  return err;
}
