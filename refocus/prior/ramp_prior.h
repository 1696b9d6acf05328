// The face ramp prior keeps the body below a face sharp: a person in front of
// the camera continues past the frame edge under the face, where segmentation
// masks tend to fade. From the largest face's orientation, the subject
// rectangle and the face sizes it builds one protection value per line along
// the up-down axis (0 none, 255 full), and later caps a background-weight
// mask (255 background) line by line with it.
//
// A prior is used by one engine call at a time; everything runs on the
// calling thread except the resize, which may use the prior's pool.
#pragma once

#include <cstdint>

#include "face/face_rect.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "taskpool/task_pool.h"

struct RampPrior {
  MemMgr memMgr;          // the record and its profile come from here
  TaskPool* pool;         // for the resize in RampPriorApply; null: serial
  uint8_t* profile;       // one byte per line along the axis
  int32_t profileLength;  // mask height for orientations 0, 1, 4; its width otherwise
  int32_t orientation;    // folded code 0..4 of the last computation (or of creation)
  int32_t level;          // 1 to 3: the tone curve of the last computation
};

// What the prior reads of the frame's face list: up to ten faces, each with
// an orientation code and a rectangle in frame pixels (right and bottom
// exclusive). With no face the orientation of entry 0 still counts; the
// engine writes the frame orientation there.
struct RampPriorFaces {
  int32_t count;          // 0 to 10; larger counts are taken as 10
  const int32_t* orient;  // ten orientation codes
  const FaceRect* rects;  // ten rectangles
};

// Creates a prior whose profile (zeroed) fits `mask` for the orientation
// code `orientCode`. kRefocusBadArgument when `out` or `mask` is null or
// `*out` already holds a prior; kRefocusNoMemory when the record or the
// profile cannot be had from `mm`. `reserved` is not read.
int RampPriorCreate(MemMgr mm, TaskPool* pool, RampPrior** out, const ImageDescriptor* mask, int32_t orientCode,
                    int32_t reserved);

// Frees the profile and the record and nulls `*handle`; null is ignored.
void RampPriorDestroy(RampPrior** handle);

// Rebuilds the profile from the subject mask `mask` (subject 255) at the
// fitted size, the subject rectangle in its coordinates (left, top, right,
// bottom; right and bottom exclusive; clipped to the mask) and the faces in
// frame coordinates, `scale` taking frame to mask coordinates. Lines outside
// the rectangle on the side away from the body keep their values.
// kRefocusBadArgument for a null pointer or a mask of negative size;
// kRefocusNoMemory when the profile
// must grow and cannot, which leaves the prior without a profile (length 0)
// until a later computation succeeds.
int RampPriorCompute(RampPrior** handle, const ImageDescriptor* mask, const int32_t subjectRect[4],
                     const RampPriorFaces* faces, float scale);

// Resizes `src` into `dst` (unless they are the same record) and caps every
// line of plane 0 of `dst` by the profile stretched over its lines through
// MaskConcaveLut. `*minOut`, when given, is lowered to the smallest cap used.
// A prior without a profile leaves the resized mask as it is.
// kRefocusBadArgument for a null pointer or formats that differ;
// kRefocusNoMemory when the line table cannot be had; a resize failure is
// returned and nothing is capped. `reserved` is not read.
int RampPriorApply(RampPrior** handle, const ImageDescriptor* src, ImageDescriptor* dst, int32_t reserved,
                   int32_t* minOut);
