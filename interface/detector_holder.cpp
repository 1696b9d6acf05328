/*
 * Keeps a face detector in a module holder with its own memory block and uses it to find faces in
 * single images. CreateDetectorHolder has to succeed before DetectFaces; DestroyDetectorHolder
 * ends the holder and does nothing for an empty slot.
 */
#include "face/detector/face_detector.h"
#include "interface/face_module_block.h"
#include "interface/module_holder.h"

namespace {

// The detector's size parameter and most faces, as the algorithm objects use it.
constexpr int32_t kDetectorSizeParam = 16;
constexpr int32_t kDetectorMaxFaces = 10;

// The detector's orientation code for a frame's orientation: the frame's own
// orientation is tried first.
uint32_t DetectorCode(int32_t frameOrientation) {
  // An orientation outside 1 to 4 gets code 4, the same as orientation 3.
  switch (frameOrientation) {
    case 1:
      return 5;
    case 2:
      return 7;
    case 3:
      return 4;
    case 4:
      return 6;
    default:
      return 4;
  }
}

}  // namespace

int32_t CreateDetectorHolder(ModuleHolder** slot) {
  int32_t r = CreateFaceModuleHolder(slot);
  if (r != 0) return r;
  r = FaceDetectorCreate((*slot)->manager, &(*slot)->detector, 0, kDetectorSizeParam, kDetectorMaxFaces);
  if (r != 0) {
    (*slot)->detector = nullptr;
    // With detector null this frees only the holder and its memory, and *slot is null again for
    // the caller.
    DestroyDetectorHolder(slot);
    return r;
  }
  return 0;
}

int32_t DestroyDetectorHolder(ModuleHolder** slot) {
  if (!slot || !*slot) return 0;
  ModuleHolder* holder = *slot;
  if (holder->detector) {
    FaceDetectorDestroy(holder->manager, holder->detector);
    holder->detector = nullptr;
  }
  FreeFaceModuleHolder(slot);
  return 0;
}

int32_t DetectFaces(ModuleHolder* holder, const ImageDescriptor* image, int32_t frameOrientation, FoundFaces* faces) {
  if (!holder || !holder->detector || !image || !faces) return 2;
  FaceDetectResult* result = nullptr;
  const int32_t r = FaceDetectorDetect(holder->manager, holder->detector, DetectorCode(frameOrientation), image,
                                       &result, nullptr, nullptr);
  // The arrays handed out in *faces are the detector's own, not copies; TakeFoundFaces copies them
  // into a list.
  if (r != 0) return r;
  *faces = FoundFaces{result->count, result->orient, result->rects};
  return 0;
}
