#include "face/tracker/face_tracker.h"
#include "interface/face_module_block.h"
#include "interface/module_holder.h"

namespace {

// The tracker's size parameter and most faces, as the algorithm objects use it.
constexpr int32_t kTrackerSizeParam = 16;
constexpr int32_t kTrackerMaxFaces = 10;
// Try every orientation until a face is found, then keep to it.
constexpr uint32_t kTrackerOrientSearch = 4;

}  // namespace

int32_t CreateTrackerHolder(ModuleHolder** slot, const ImageDescriptor*) {
  int32_t r = CreateFaceModuleHolder(slot);
  if (r != 0) return r;
  r = FaceTrackerCreate((*slot)->manager, &(*slot)->tracker, kTrackerSizeParam, kTrackerMaxFaces);
  if (r != 0) {
    (*slot)->tracker = nullptr;
    DestroyTrackerHolder(slot);
    return r;
  }
  return 0;
}

int32_t DestroyTrackerHolder(ModuleHolder** slot) {
  if (!slot || !*slot) return 0;
  ModuleHolder* holder = *slot;
  if (holder->tracker) {
    FaceTrackerDestroy(holder->manager, holder->tracker);
    holder->tracker = nullptr;
  }
  FreeFaceModuleHolder(slot);
  return 0;
}

int32_t TrackFaces(ModuleHolder* holder, const ImageDescriptor* image, int32_t, FoundFaces* faces) {
  if (!holder || !holder->tracker || !image || !faces) return 2;
  FaceTrackResult* result = nullptr;
  const int32_t r = FaceTrackerProcess(holder->manager, holder->tracker, kTrackerOrientSearch, image, &result);
  if (r != 0) return r;
  *faces = FoundFaces{result->count, result->orient, result->rects};
  return 0;
}
