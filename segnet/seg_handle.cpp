/*
 * Builds, feeds and destroys segmentation handles. Creation zeroes the record, lets the setup fill
 * in the model, then allocates three gray planes of the catalogue size; a failure on the way goes
 * through the ordinary destroy function. Between runs the setters replace the state held in the
 * handle: the face rectangles with their drawn plane, and the prior mask, whose plane is
 * reallocated only when its row length changes.
 */
#include "segnet/seg_handle.h"

#include "segnet/gpu_net.h"
#include "segnet/seg_catalogue.h"
#include "segnet/seg_images.h"

namespace {

size_t PlaneBytes(int32_t rowBytes, int32_t height) {
  return static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
}

uint8_t* ZeroedPlane(MemMgr mgr, size_t bytes) {
  auto* plane = static_cast<uint8_t*>(NuMemAlloc(mgr, bytes));
  if (plane != nullptr) NuMemSet(plane, 0, bytes);
  return plane;
}

void FreePlane(MemMgr mgr, uint8_t** plane) {
  NuMemFree(mgr, *plane);
  *plane = nullptr;
}

void SetGrayImage(ImageDescriptor* image, uint8_t* plane, int32_t width, int32_t height, int32_t pitch) {
  *image = ImageDescriptor{};
  image->format = kPixelFormatGray;
  image->width = width;
  image->height = height;
  image->plane[0] = plane;
  image->pitch[0] = pitch;
}

}  // namespace

int32_t SegHandleCreate(MemMgr mgr, int32_t modelId, SegSetupFn setup, SegHandle** out) {
  if (out == nullptr || *out != nullptr || setup == nullptr || modelId < kSegFirstModelId ||
      modelId > kSegLastModelId) {
    return kSegBadArgument;
  }
  auto* h = static_cast<SegHandle*>(NuMemAlloc(mgr, sizeof(SegHandle)));
  if (h == nullptr) return kSegNoMemory;
  // Zeroing comes before anything can fail, so that destroying a half-built handle finds null
  // pointers, not garbage, in the fields not yet filled.
  NuMemSet(h, 0, sizeof(SegHandle));
  h->mgr = mgr;
  h->runParam = 1;
  h->modelId = modelId;

  int32_t err = setup(h);
  // The size comes from the id passed in, even when the setup has stored another one in the
  // handle.
  if (err == kSegOk) err = SegGetModelInputSize(modelId, &h->width, &h->height);
  if (err == kSegOk) {
    const size_t bytes = PlaneBytes(h->width, h->height);
    h->feedbackPlane = ZeroedPlane(mgr, bytes);
    h->rectPlane = ZeroedPlane(mgr, bytes);
    uint8_t* prior = ZeroedPlane(mgr, bytes);
    SetGrayImage(&h->priorImage, prior, h->width, h->height, h->width);
    if (h->feedbackPlane == nullptr || h->rectPlane == nullptr || prior == nullptr) err = kSegNoMemory;
  }
  if (err != kSegOk) {
    // This clears only the local pointer; *out is assigned on success alone, so the caller still
    // sees null.
    SegHandleDestroy(&h);
    return err;
  }
  *out = h;
  return kSegOk;
}

void SegHandleDestroy(SegHandle** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  SegHandle* h = *handle;
  FreePlane(h->mgr, &h->priorImage.plane[0]);
  FreePlane(h->mgr, &h->feedbackPlane);
  FreePlane(h->mgr, &h->rectPlane);
  GpuNetSetDestroy(1, h->netSet);
  // The run kind follows the handle's stored id, which the setup may have changed, so a setup that
  // makes a second network set must leave a two-stage id there.
  if (SegRunKindOfModel(h->modelId) == kSegRunTwoStage) GpuNetSetDestroy(1, h->netSet2);
  NuMemFree(h->mgr, h);
  *handle = nullptr;
}

int32_t SegHandleSetParam(SegHandle* handle, int32_t value) {
  if (handle == nullptr || value < 1) return kSegBadArgument;
  handle->runParam = value;
  return kSegOk;
}

int32_t SegHandleSetFaceRects(SegHandle* handle, const SegRectList* list) {
  if (handle == nullptr || list == nullptr || list->count > kSegMaxFaceRects ||
      (list->count > 0 && list->rects == nullptr)) {
    return kSegBadArgument;
  }
  handle->rectCount = list->count;
  for (int32_t i = 0; i < list->count; ++i) handle->rects[i] = list->rects[i];
  // The plane is drawn at its own size: a setup's model may have another
  // catalogue side than the id the handle was created with.
  return FillRectMask(list->rects, handle->width, handle->height, list->count, handle->rectPlane);
}

int32_t SegHandleSetPriorMask(SegHandle* handle, const uint8_t* mask, int32_t rowBytes) {
  if (handle == nullptr || mask == nullptr || rowBytes < handle->width) return kSegBadArgument;
  ImageDescriptor& prior = handle->priorImage;
  // The first call after creation with rowBytes equal to the width reuses the plane made there.
  // With a width of 256, a call with 320 frees it and allocates 320 x height bytes.
  if (prior.plane[0] != nullptr && prior.pitch[0] != rowBytes) {
    FreePlane(handle->mgr, &prior.plane[0]);
    // Resetting the whole descriptor leaves a consistent empty image if the allocation below
    // fails, and the next call then allocates afresh.
    prior = ImageDescriptor{};
  }
  const size_t bytes = PlaneBytes(rowBytes, handle->height);
  if (prior.plane[0] == nullptr) {
    auto* plane = static_cast<uint8_t*>(NuMemAlloc(handle->mgr, bytes));
    if (plane == nullptr) return kSegNoMemory;
    SetGrayImage(&prior, plane, handle->width, handle->height, rowBytes);
  }
  // Whole rows are copied, padding included, so the caller's mask must hold rowBytes bytes for the
  // last row too.
  NuMemCpy(prior.plane[0], mask, bytes);
  return kSegOk;
}
