// Adapters from the algorithm objects to the face modules and the style
// renderer. A face module gets a 20 MiB block of its own with a manager over
// it, so that it never allocates from the engine's block. Holders come from
// the general heap; each create function either leaves a whole holder in
// *slot or leaves *slot null with nothing allocated.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"

#include "face/face_rect.h"

struct FaceDetector;
struct FaceTracker;
struct StyleRenderHandle;

struct ModuleHolder {
  void* block;     // the face module's block; null for the style renderer
  MemMgr manager;  // over block; null for the style renderer
  union {
    FaceDetector* detector;
    FaceTracker* tracker;
    StyleRenderHandle* style;
  };
};

constexpr size_t kFaceModuleBlockBytes = 20 * 1024 * 1024;

// The faces a face module found in a frame: entry i of both arrays is face i.
// The arrays belong to the module and hold until its next call.
struct FoundFaces {
  int32_t count;
  const int32_t* orient;  // FaceOrient codes
  const FaceRect* rects;  // pixels of the frame
};

// The style renderer's settings as the still-image object keeps them: the
// seven StyleParam words, then the four adjustment values.
struct StyleSettings {
  int32_t param[7];
  int32_t adjust[4];
};

// 0; 2 for a null slot; 4 without memory; or the detector's code.
int32_t CreateDetectorHolder(ModuleHolder** slot);
// Releases what *slot holds and clears it; a null slot or holder does
// nothing. 0.
int32_t DestroyDetectorHolder(ModuleHolder** slot);
// The faces of `image`, searched in the orientations that the frame's
// orientation code suggests. 2 for a null holder, detector or image; else the
// detector's result.
int32_t DetectFaces(ModuleHolder* holder, const ImageDescriptor* image, int32_t frameOrientation, FoundFaces* faces);

// As the detector's (`image` is not read).
int32_t CreateTrackerHolder(ModuleHolder** slot, const ImageDescriptor* image);
int32_t DestroyTrackerHolder(ModuleHolder** slot);
// The tracker's faces of the next frame of its stream (`frameOrientation` is
// not read: the tracker finds the orientation itself).
int32_t TrackFaces(ModuleHolder* holder, const ImageDescriptor* image, int32_t frameOrientation, FoundFaces* faces);

// 0; 2 for a null slot; 4 without memory.
int32_t CreateStyleHolder(ModuleHolder** slot);
int32_t DestroyStyleHolder(ModuleHolder** slot);
// Renders the stylised blur of `src` with the background `mask` (gray, 255
// background) into `dst`: renderer mode paramType - 1 with the settings of
// the type. 2 for a null holder, settings, src or mask; else the first
// failing step's result or the render's.
int32_t RenderStyle(ModuleHolder* holder, const ImageDescriptor* src, const ImageDescriptor* aux,
                    const ImageDescriptor* mask, int32_t paramType, const StyleSettings* settings,
                    ImageDescriptor* dst);
