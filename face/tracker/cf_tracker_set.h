// The correlation-filter states of the faces the tracker follows: one per
// face, created when a face is first confirmed, re-centred whenever a network
// finds the face again and stepped in the frames in which none does.
#pragma once

#include <cstdint>

#include "face/boxes/block_pool.h"
#include "face/boxes/candidate_list.h"
#include "face/tracker/cf_tracker.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"

struct CfTrackerSet {
  int32_t maxFaces;
  CandidateList* states;  // CfFaceState* records, each state on the memory manager
  CandidateList* active;  // per step: copies of the active states' faces
  CandidateList* fresh;   // per step: detected faces without a state yet
  BlockPool* pool;        // pages of the three lists
  // Work tables of a step, sized for the most states there can be
  // (maxFaces + 1), so that a step needs no memory of its own but the new
  // states.
  CfFaceState** stateOfActive;  // the state of each record of `active`
  uint8_t* seen;                // per active record: a detection re-centred it
};

// 0, or 4 when the pool, a list or a work table cannot be had.
int32_t CfTrackerSetInit(MemMgr mgr, CfTrackerSet* set, int32_t maxFaces);

// One step over the tracked faces: re-centres the states of the faces a
// network found this frame, steps the others (a followed face gets the new box
// and cfTracked 1), ends the states that lost their face, and starts states
// for newly detected faces while there are at most maxFaces. 0, or the code of
// a failed start (4 when memory runs out); the states stay consistent either
// way.
int32_t CfTrackerStep(MemMgr mgr, CfTrackerSet* set, const ImageDescriptor* image, CandidateList* tracked);

// Releases every state and the lists; null is ignored.
void CfTrackerSetRelease(MemMgr mgr, CfTrackerSet* set);
