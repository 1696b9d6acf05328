// The video tracker's box record, from a scan rectangle to a followed face,
// and its operations on lists of such records: overlap, the test against
// known faces, the scaled copy, the sort and the suppression of duplicates.
#pragma once

#include <cstdint>

#include "face/boxes/block_pool.h"
#include "face/boxes/box_overlap.h"
#include "face/boxes/candidate_list.h"
#include "platform/nu_mem.h"

// Boxes are frame pixels in the face lists and fractions of the frame's
// width (x, w) and height (y, h) in the lists that are sampled.
struct TrackedFace {
  int32_t orient;  // FaceOrient code of the face or of the orientation searched; -1: any
  float x, y;      // left and top edge
  float w, h;
  float score;       // face probability of the network that last found the face
  int32_t detected;  // 1 when a network found the face in the current frame
  float x1, x2;      // left edge one and two frames ago
  float y1, y2;
  float w1, w2;
  float h1, h2;
  float rx, ry, rw, rh;    // the box last reported for the face
  int32_t faceId;          // 0 to 65535
  int32_t cfTracked;       // 1 when the correlation filter followed the face this frame
  int32_t orientMismatch;  // consecutive re-detections whose orientation check disagreed
};

// Sort orders of SortTrackedFaces and SuppressTrackedFaces.
constexpr int32_t kSortByScore = 0;   // decreasing score, equal scores before the pivot
constexpr int32_t kSortByFaceId = 2;  // increasing identity

// A list of TrackedFace records on `pool`.
CandidateList* TrackedListCreate(BlockPool* pool, MemMgr mgr);

inline TrackedFace* TrackedAt(CandidateList* list, int32_t i) { return CandidateListAt<TrackedFace>(list, i); }
inline const TrackedFace* TrackedAt(const CandidateList* list, int32_t i) {
  return CandidateListAt<TrackedFace>(list, i);
}

// Overlap of the boxes (x, y, w, h) of a and b, as BoxOverlapRatios.
void TrackedOverlap(const TrackedFace* a, const TrackedFace* b, float* iou, float* minRatio, int32_t mode);

// 1 as soon as a box of `known` covers c by an intersection over union or
// over the smaller area of at least 0.5, else 0.
int32_t OverlapsAnyTracked(const CandidateList* known, const TrackedFace* c);

// Keeps, in order, the boxes that overlap no box of `known`. An empty list is
// left alone, and so is the list when its copy cannot be had.
void DropOverlappingCandidates(MemMgr mgr, CandidateList* boxes, const CandidateList* known);

// Appends a copy of every record of src (null: none) to dst with x and w
// divided by sx and y and h by sy.
void CopyScaledTracked(MemMgr mgr, const CandidateList* src, CandidateList* dst, int32_t sx, int32_t sy);

// Quicksort of records[lo..hi] by sortMode; the order of equal keys follows
// from the partition (the pivot is the last record).
void SortTrackedFaces(TrackedFace* records, int32_t lo, int32_t hi, int32_t sortMode);

// Sorts the list and drops every record whose larger overlap ratio with an
// earlier kept record is at least threshold; with maxKeep 1 or more at most
// maxKeep records stay. 0, or 4 when the scratch copy cannot be had (the list
// is then unchanged).
int32_t SuppressTrackedFaces(MemMgr mgr, CandidateList* list, float threshold, int32_t overlapMode, int32_t sortMode,
                             int32_t maxKeep);
