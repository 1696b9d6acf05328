/*
 * Keeps one correlation filter for each followed face and steps them all once per frame, pairing
 * filters and faces by faceId. A step lists the active states, retrains those whose face was
 * detected, moves the rest by their filters and writes the new boxes into the caller's list. It
 * then frees ended states and starts filters for detected faces that had none. The set owns the
 * states through the pointers in its states list, while active, fresh, stateOfActive and seen are
 * refilled within a step.
 */
#include "face/tracker/cf_tracker_set.h"

#include <cstring>

#include "face/face_result.h"
#include "face/tracker/track_export.h"
#include "face/tracker/tracked_face.h"

namespace {

// The list holds pointers, so a state keeps its address when the list is cleared and refilled.
CfFaceState* StateAt(CandidateList* states, int32_t i) { return *CandidateListAt<CfFaceState*>(states, i); }

// The model must go first, since it is reached through the state.
void FreeState(MemMgr mgr, CfFaceState* state) {
  CfTrackerRelease(mgr, state);
  NuMemFree(mgr, state);
}

// Returns the first entry with the id, or null when there is none.
TrackedFace* FindFace(CandidateList* list, int32_t faceId) {
  for (int32_t i = 0; i < CandidateListCount(list); ++i) {
    TrackedFace* t = TrackedAt(list, i);
    if (t->faceId == faceId) return t;
  }
  return nullptr;
}

// Starts states for the fresh faces. 0, or the failing code.
int32_t StartStates(MemMgr mgr, CfTrackerSet* set, const ImageDescriptor* image) {
  // The test allows one state beyond maxFaces: with maxFaces 4, a fifth may start while four
  // exist, and then the loop stops. The arrays of CfTrackerSetInit have maxFaces + 1 entries to
  // match.
  for (int32_t i = 0; i < set->fresh->count && set->states->count <= set->maxFaces; ++i) {
    auto* state = static_cast<CfFaceState*>(NuMemAlloc(mgr, sizeof(CfFaceState)));
    if (state == nullptr) return kFaceNoMemory;
    const int32_t code = CfTrackerInit(mgr, state, image, TrackedAt(set->fresh, i));
    // Such a face is skipped without failing the step; it is tried again in a later step that
    // finds it detected.
    if (code == kCfNotTrackable) {
      NuMemFree(mgr, state);
      continue;
    }
    if (code != kFaceOk) {
      FreeState(mgr, state);
      return code;
    }
    // The list takes over the state once its pointer is appended; until then it must be freed
    // here. States started earlier in the loop stay in the set after a failure.
    if (CandidateListAppend(set->states, &state, mgr) == nullptr) {
      FreeState(mgr, state);
      return kFaceNoMemory;
    }
  }
  return kFaceOk;
}

}  // namespace

int32_t CfTrackerSetInit(MemMgr mgr, CfTrackerSet* set, int32_t maxFaces) {
  *set = CfTrackerSet{};
  set->maxFaces = maxFaces;
  // The upper limit keeps maxFaces + 1 within int32_t.
  if (maxFaces < 1 || maxFaces >= INT32_MAX) return kFaceNoMemory;
  set->pool = BlockPoolCreate(0, mgr);
  if (set->pool == nullptr) return kFaceNoMemory;
  set->active = TrackedListCreate(set->pool, mgr);
  set->fresh = TrackedListCreate(set->pool, mgr);
  set->states = CandidateListCreate(kCandidateListHeaderSize, sizeof(CfFaceState*), set->pool, mgr);
  if (set->active == nullptr || set->fresh == nullptr || set->states == nullptr) return kFaceNoMemory;
  const size_t most = static_cast<size_t>(maxFaces) + 1;
  if (most > SIZE_MAX / sizeof(CfFaceState*)) return kFaceNoMemory;
  set->stateOfActive = static_cast<CfFaceState**>(NuMemAlloc(mgr, most * sizeof(CfFaceState*)));
  set->seen = static_cast<uint8_t*>(NuMemAlloc(mgr, most));
  if (set->stateOfActive == nullptr || set->seen == nullptr) return kFaceNoMemory;
  return kFaceOk;
}

int32_t CfTrackerStep(MemMgr mgr, CfTrackerSet* set, const ImageDescriptor* image, CandidateList* tracked) {
  // The states as they stand: copies of the active ones' faces, each with
  // its state.
  CandidateListClear(set->active);
  int32_t activeCount = 0;
  for (int32_t i = 0; i < set->states->count; ++i) {
    CfFaceState* state = StateAt(set->states, i);
    if (state->active == 0) continue;
    if (CandidateListAppend(set->active, &state->face, mgr) == nullptr) continue;
    // Filled just after a successful append, so index j means the same face in active,
    // stateOfActive and seen.
    set->stateOfActive[activeCount] = state;
    set->seen[activeCount] = 0;
    ++activeCount;
  }

  // Detected faces re-centre their states; those without one wait for a new
  // state.
  CandidateListClear(set->fresh);
  for (int32_t i = 0; i < CandidateListCount(tracked); ++i) {
    const TrackedFace* t = TrackedAt(tracked, i);
    if (t->detected == 0) continue;
    int32_t j = 0;
    while (j < activeCount && TrackedAt(set->active, j)->faceId != t->faceId) ++j;
    if (j < activeCount) {
      // Marked even if the update ends the state, so a detected face is not also moved by its
      // filter in this step.
      set->seen[j] = 1;
      CfTrackerUpdate(mgr, set->stateOfActive[j], image, t);
    } else {
      CandidateListAppend(set->fresh, t, mgr);
    }
  }

  // The others follow their faces with the filter.
  for (int32_t j = 0; j < activeCount; ++j) {
    CfFaceState* state = set->stateOfActive[j];
    if (state->active == 0 || set->seen[j] != 0) continue;
    TrackedFace o;
    CfTrackerTrack(&o, mgr, state, image);
    if (o.cfTracked != 1) {
      state->active = 0;
      continue;
    }
    // A face that has left the caller's list has no record to receive the box, so its filter ends
    // too.
    TrackedFace* face = FindFace(tracked, o.faceId);
    if (face == nullptr) {
      state->active = 0;
      continue;
    }
    PushTrackHistory(&o, face);
    face->cfTracked = 1;
  }

  // Keep the active states, in order; end the others. A cleared list reuses
  // its pages, so appending back no more records than it held cannot fail.
  const int32_t stateCount = set->states->count;
  // The pointers are saved before the list is cleared, as they would otherwise be lost.
  // stateOfActive can serve as the copy because the matching above is finished.
  for (int32_t i = 0; i < stateCount; ++i) set->stateOfActive[i] = StateAt(set->states, i);
  CandidateListClear(set->states);
  for (int32_t i = 0; i < stateCount; ++i) {
    CfFaceState* state = set->stateOfActive[i];
    // Each state is either put back or freed, so none is leaked or left in the list after release.
    if (state->active == 0 || CandidateListAppend(set->states, &state, mgr) == nullptr) FreeState(mgr, state);
  }

  // Starting new states after the ended ones are removed lets a fresh face take a place freed in
  // the same step.
  if (set->fresh->count > 0 && set->states->count <= set->maxFaces) return StartStates(mgr, set, image);
  return kFaceOk;
}

void CfTrackerSetRelease(MemMgr mgr, CfTrackerSet* set) {
  if (set == nullptr) return;
  // The states must be freed before the pool is released, because the list holding their pointers
  // was created from that pool.
  for (int32_t i = 0; i < CandidateListCount(set->states); ++i) FreeState(mgr, StateAt(set->states, i));
  CandidateListClear(set->states);
  NuMemFree(mgr, set->stateOfActive);
  NuMemFree(mgr, set->seen);
  set->stateOfActive = nullptr;
  set->seen = nullptr;
  BlockPoolRelease(&set->pool, mgr);
  set->states = set->active = set->fresh = nullptr;
}
