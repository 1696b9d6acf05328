// The video face tracker: finds and follows faces across the frames of a
// camera preview, each face with an identity that stays the same from frame
// to frame. A handle lives on its caller's memory manager and serves one
// thread at a time; every frame's result is a record owned by the handle,
// valid until the next frame or the handle's end.
#pragma once

#include <cstdint>

#include "face/boxes/block_pool.h"
#include "face/boxes/candidate_list.h"
#include "face/tracker/cascade_model.h"
#include "face/tracker/cf_tracker_set.h"
#include "face/tracker/face_track_result.h"
#include "platform/image_descriptor.h"
#include "platform/module_version.h"
#include "platform/nu_mem.h"

struct FaceTracker {
  int32_t maxFaces;           // capacity of the result, at least 1
  int32_t scanPhase;          // scan rectangle of the next full detection, 1 to 8
  int32_t frameCounter;       // 0, 1 or 2; a full detection runs at 0
  int32_t nextFaceId;         // identity of the next new face, 0 to 65535
  BlockPool* pool;            // pages of the four lists
  CandidateList* tracked;     // the faces being followed, frame pixels
  CandidateList* newFaces;    // faces found by this frame's full detection
  CandidateList* scanRegion;  // this frame's scan rectangle
  CandidateList* scratch;     // copy used while filtering the tracked list
  FaceTrackResult* result;
  CascadeModel* model;
  CfTrackerSet* cf;
};

// A tracker for faces of at least about 12 * (sizeParam + 1) / 2 pixels on
// the smallest pyramid level, reporting up to maxFaces faces. 0 with *out
// set; 2 for sizeParam outside 1 to 50, maxFaces below 1 or a null out
// (nothing allocated, *out not written); 4 when memory runs out or a
// built-in network lacks an output (nothing kept, *out not written).
int32_t FaceTrackerCreate(MemMgr mgr, FaceTracker** out, int32_t sizeParam, int32_t maxFaces);

// Runs one frame. detectOrient 0 to 3 looks only for faces of FaceOrient
// code detectOrient + 1; 4 tries the codes 3, 1, 4, 2 and 5 the codes 1 to 4
// in turn and then keeps to the first code that yields a face; 6 tries all
// four on every search. 0 with *out set to the handle's result; 2 (nothing
// changed) for a null argument, a format the face modules do not read, a
// missing plane, a side below 48, an odd side of a format with subsampled
// chroma, or detectOrient above 6; 4 when a new face's correlation filter
// could not be started (*out not written, the result keeps the previous
// frame).
int32_t FaceTrackerProcess(MemMgr mgr, FaceTracker* h, uint32_t detectOrient, const ImageDescriptor* image,
                           FaceTrackResult** out);

// Releases everything of the handle on mgr (the manager it was created on)
// and the handle itself; null is ignored.
void FaceTrackerDestroy(MemMgr mgr, FaceTracker* h);

// The module's static version record; never null.
const ModuleVersion* FaceTrackerGetVersion();

// The parts of creation and destruction, for the frame loop's tests.
int32_t FaceTrackerInit(MemMgr mgr, FaceTracker* h, int32_t sizeParam, int32_t maxFaces);
void FaceTrackerRelease(MemMgr mgr, FaceTracker* h);

// One tracker frame on a checked frame: re-detection, the full detection
// when it is due, identities for new faces, the correlation-filter step,
// suppression by identity, the orientation filter and the smoothed export.
// 0, or the code of a failed correlation-filter start.
int32_t FaceTrackFrame(MemMgr mgr, FaceTracker* h, uint32_t detectOrient, const ImageDescriptor* image);
