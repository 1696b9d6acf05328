// One frame through the segmentation network: still frames on the caller's
// thread with network B, preview frames through the worker with network A.
// Leaves netMask, fitMask, subjectRect (at the fitted size) and
// subjectFraction in the context, with the fitted frame, the network input
// and the pyramid.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "refocus/refocus_context.h"
#include "refocus/refocus_records.h"
#include "taskpool/task_pool.h"

// A subject this small a share of the network image gives no usable mask.
constexpr float kMinSubjectFraction = 0.01f;

// 0 with a usable mask, kRefocusNoMask (no new worker result and a stored
// fraction below the limit, or a subject below kMinSubjectFraction),
// kRefocusSubjectOutside or a step's code. `prior` (or null) is gray or
// 16-bit gray of any size; `forceRun` asks for a fresh preview segmentation;
// `rawMaskOut` (or null) receives the network mask at its own size.
int SegmentationStage(MemMgr mm, TaskPool* pool, const ImageDescriptor* frame, const ImageDescriptor* prior,
                      const RefocusFaceInfo* faceInfo, RefocusContext* ctx, uint32_t forceRun,
                      ImageDescriptor* rawMaskOut);

// Share of `mask` pixels at or above 128 inside `rect` (clipped by the
// caller), over the whole mask; 0 for an empty rectangle.
float SubjectFraction(const ImageDescriptor& mask, const int32_t rect[4]);

// The face count of a face record, limited to 0 .. 10 (0 without a list).
int32_t FaceCountOf(const RefocusFaceInfo* faceInfo);

// Orientation of face 0, or the frame's when the list has no orientations.
int32_t FrameOrientationOf(const RefocusFaceInfo* faceInfo);
