// Re-detection of the tracked faces at the start of every tracker frame:
// the 12-net and the 24-net of the cascade look for each face in a small
// window around its last box (three window sizes, for a face that kept its
// size, grew or shrank), and the orientation network checks that its
// orientation still holds, changing it only after five frames of
// disagreement.
#pragma once

#include <cstdint>

#include "face/boxes/candidate_list.h"
#include "face/tracker/cascade_model.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"

// Face sides, in pixels of the 24 x 24 patch, of the three windows tried.
constexpr int32_t kRedetectWindowFaceSides[3] = {12, 9, 17};
// Frames of disagreement after which a face takes the orientation network's
// answer.
constexpr int32_t kOrientMismatchFrames = 5;

// Looks for every tracked face again; *redetected receives how many were
// found (their boxes, scores and history renewed and detected set).
void RedetectTrackedFaces(MemMgr mgr, CascadeModel* m, const ImageDescriptor* frame, CandidateList* tracked,
                          int32_t* redetected);

// Maps boxes found in a 24 x 24 patch around centre (cx, cy), f frame pixels
// per patch pixel, into the frame.
void PatchToFrame(CandidateList* boxes, int32_t cx, int32_t cy, float f);
