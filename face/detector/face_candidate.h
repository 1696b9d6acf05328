// The still-image detector's box record and its list operations: every set
// of boxes of a detection (the caller's hints, the search regions, the window,
// a window's decoded boxes, the faces found) is a CandidateList of
// FaceCandidate records, in picture pixels or normalised as each list says.
#pragma once

#include <cstdint>

#include "face/boxes/block_pool.h"
#include "face/boxes/box_overlap.h"
#include "face/boxes/candidate_list.h"
#include "platform/nu_mem.h"

struct FaceCandidate {
  int32_t orient;  // FaceOrient code, or -1 for none (windows and search regions)
  float x, y;      // left and top edge
  float w, h;
  float score;  // class confidence; 0 for windows and regions
};
static_assert(sizeof(FaceCandidate) == 24, "a candidate record is six 32-bit words");

// Sort keys of SortCandidates and SuppressOverlaps: decreasing area w * h for
// kSortByArea, decreasing score for any other mode.
constexpr int32_t kSortCandidatesByScore = 0;
constexpr int32_t kSortCandidatesByArea = 1;

// A list of FaceCandidate records with a 64-byte header on `pool`.
CandidateList* FaceCandidateListCreate(BlockPool* pool, MemMgr mgr);

inline FaceCandidate* CandidateAt(CandidateList* list, int32_t i) { return CandidateListAt<FaceCandidate>(list, i); }
inline const FaceCandidate* CandidateAt(const CandidateList* list, int32_t i) {
  return CandidateListAt<FaceCandidate>(list, i);
}

// Appends every record of src (null: none) to dst, which is not cleared,
// with x and w divided by width and y and h by height; 1 and 1 make a plain
// copy. 0, or 4 when a record could not be stored (it is left out).
int32_t CopyScaledCandidates(MemMgr mgr, const CandidateList* src, CandidateList* dst, int32_t width, int32_t height);

// iou = I / (Aa + Ab - I) and minRatio = I / min(Aa, Ab); mode 0 (kOverlapUnion)
// sets minRatio to 0, mode 1 (kOverlapSmaller) iou to 0, any other mode keeps
// both. Boxes of zero area give ratios that are not numbers.
void OverlapRatios(const FaceCandidate* a, const FaceCandidate* b, float* iou, float* minRatio, int32_t mode);

// 1 as soon as a known face has an intersection over union or over the
// smaller area of at least 0.5 with c, else 0 (also for an empty list).
int32_t OverlapsKnownFace(const CandidateList* known, const FaceCandidate* c);

// Quicksort of records[lo..hi] into decreasing order of the mode's key; a
// record goes before the pivot (the range's last record) only when its key
// is strictly greater, so two records of equal key come out as B, A.
void SortCandidates(FaceCandidate* records, int32_t lo, int32_t hi, int32_t mode);

// Sorts the list by sortMode and drops every record whose larger overlap
// ratio in overlapMode with an earlier kept record is at least threshold;
// with maxKeep 1 or more at most maxKeep records stay. 0, or 4 when the
// scratch block cannot be had (the list is then unchanged) or a kept record
// could not be stored again (it is left out).
int32_t SuppressOverlaps(MemMgr mgr, CandidateList* list, float threshold, int32_t overlapMode, int32_t sortMode,
                         int32_t maxKeep);

// Keeps, in order, the records of `list` that overlap no known face. 0, or 4
// when the list's copy cannot be had (the list is then unchanged) or a record
// could not be stored again.
int32_t DropKnownFaces(MemMgr mgr, CandidateList* list, const CandidateList* known);
