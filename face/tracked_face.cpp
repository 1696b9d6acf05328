/*
 * Filters and rescales lists of tracked faces: boxes that overlap known faces are dropped, and of
 * boxes that overlap each other the one sorted first is kept. The filtering functions copy the
 * records to a scratch block, empty the caller's list and append the survivors to it in order. If
 * the scratch block cannot be had, the list keeps its records.
 */
#include "face/tracked_face.h"

#include <cstring>
#include <utility>

#include "face/box_overlap.h"
#include "face/face_result.h"

namespace {

// By score, a record that ties with the pivot answers true and lands left of it; by id the
// comparison is strict, lowest id first.
bool GoesBefore(const TrackedFace& r, const TrackedFace& pivot, int32_t sortMode) {
  if (sortMode == kSortByFaceId) return r.faceId < pivot.faceId;
  return !(r.score < pivot.score);
}

// Copies the list's records into one block of `count` records followed by
// `extraBytes` bytes; null when it cannot be had.
TrackedFace* CopyRecords(MemMgr mgr, const CandidateList* list, size_t extraBytes) {
  const size_t count = static_cast<size_t>(list->count);
  // Dividing the limit instead of multiplying the count keeps the check itself from overflowing.
  if (count > (SIZE_MAX - extraBytes) / sizeof(TrackedFace)) return nullptr;
  auto* copy = static_cast<TrackedFace*>(NuMemAlloc(mgr, count * sizeof(TrackedFace) + extraBytes));
  if (copy == nullptr) return nullptr;
  for (int32_t i = 0; i < list->count; ++i) copy[i] = *TrackedAt(list, i);
  return copy;
}

}  // namespace

CandidateList* TrackedListCreate(BlockPool* pool, MemMgr mgr) {
  return CandidateListCreate(kCandidateListHeaderSize, static_cast<int32_t>(sizeof(TrackedFace)), pool, mgr);
}

void TrackedOverlap(const TrackedFace* a, const TrackedFace* b, float* iou, float* minRatio, int32_t mode) {
  BoxOverlapRatios(a->x, a->y, a->w, a->h, b->x, b->y, b->w, b->h, iou, minRatio, mode);
}

int32_t OverlapsAnyTracked(const CandidateList* known, const TrackedFace* c) {
  for (int32_t k = 0; k < CandidateListCount(known); ++k) {
    float iou = 0.0f;
    float minRatio = 0.0f;
    TrackedOverlap(TrackedAt(known, k), c, &iou, &minRatio, kOverlapBoth);
    // Either measure reaching 0.5 is enough, and the first such face ends the search.
    if (minRatio >= 0.5f || iou >= 0.5f) return 1;
  }
  return 0;
}

void DropOverlappingCandidates(MemMgr mgr, CandidateList* boxes, const CandidateList* known) {
  if (CandidateListCount(boxes) == 0) return;
  const int32_t count = boxes->count;
  TrackedFace* copy = CopyRecords(mgr, boxes, 0);
  if (copy == nullptr) return;
  CandidateListClear(boxes);
  for (int32_t i = 0; i < count; ++i) {
    if (OverlapsAnyTracked(known, &copy[i]) == 0) CandidateListAppend(boxes, &copy[i], mgr);
  }
  NuMemFree(mgr, copy);
}

// Appends to dst without clearing it. With a frame's width and height as sx and sy, pixels become
// fractions of the frame; with 1 and 1 the boxes are copied unchanged. Neither divisor may be 0.
void CopyScaledTracked(MemMgr mgr, const CandidateList* src, CandidateList* dst, int32_t sx, int32_t sy) {
  const float fx = static_cast<float>(sx);
  const float fy = static_cast<float>(sy);
  for (int32_t i = 0; i < CandidateListCount(src); ++i) {
    TrackedFace r = *TrackedAt(src, i);
    r.x = r.x / fx;
    r.w = r.w / fx;
    r.y = r.y / fy;
    r.h = r.h / fy;
    CandidateListAppend(dst, &r, mgr);
  }
}

void SortTrackedFaces(TrackedFace* records, int32_t lo, int32_t hi, int32_t sortMode) {
  // The two ranges a partition leaves are independent, so sorting the smaller
  // one first by recursion and the larger one in this loop gives the same
  // order as sorting them left to right, with a stack depth of log n.
  while (lo < hi) {
    const TrackedFace pivot = records[hi];
    // b is the last index of the records found to go before the pivot; the pivot itself is swapped
    // to b + 1 at the end, which is its final place.
    int32_t b = lo - 1;
    for (int32_t r = lo; r < hi; ++r) {
      if (GoesBefore(records[r], pivot, sortMode)) {
        if (b + 1 != r) std::swap(records[b + 1], records[r]);
        ++b;
      }
    }
    if (b + 1 != hi) std::swap(records[b + 1], records[hi]);
    // With lo 0, hi 9 and b 2 the left range has 3 records and the right one 6; 2 < 5 holds, so
    // the left is sorted by recursion and the loop goes on from 4.
    if (b - lo < hi - (b + 2)) {
      SortTrackedFaces(records, lo, b, sortMode);
      lo = b + 2;
    } else {
      SortTrackedFaces(records, b + 2, hi, sortMode);
      hi = b;
    }
  }
}

int32_t SuppressTrackedFaces(MemMgr mgr, CandidateList* list, float threshold, int32_t overlapMode, int32_t sortMode,
                             int32_t maxKeep) {
  const int32_t n = CandidateListCount(list);
  if (n == 0) return kFaceOk;
  TrackedFace* copy = CopyRecords(mgr, list, static_cast<size_t>(n));
  if (copy == nullptr) return kFaceNoMemory;
  auto* flags = reinterpret_cast<uint8_t*>(copy + n);
  std::memset(flags, 0, static_cast<size_t>(n));
  SortTrackedFaces(copy, 0, n - 1, sortMode);
  for (int32_t i = 0; i + 1 < n; ++i) {
    // A record that was dropped does not drop others, so only kept records suppress the ones
    // sorted after them.
    if (flags[i] != 0) continue;
    for (int32_t j = i + 1; j < n; ++j) {
      if (flags[j] != 0) continue;
      float iou = 0.0f;
      float minRatio = 0.0f;
      TrackedOverlap(&copy[i], &copy[j], &iou, &minRatio, overlapMode);
      const float larger = iou > minRatio ? iou : minRatio;
      if (larger >= threshold) flags[j] = 1;
    }
  }
  CandidateListClear(list);
  for (int32_t i = 0; i < n; ++i) {
    // A maxKeep below 1 means no limit; otherwise the first maxKeep survivors in sort order stay.
    if (maxKeep >= 1 && list->count >= maxKeep) break;
    if (flags[i] == 0) CandidateListAppend(list, &copy[i], mgr);
  }
  NuMemFree(mgr, copy);
  return kFaceOk;
}
