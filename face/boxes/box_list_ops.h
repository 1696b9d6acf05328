// The operations that both face modules run on their lists of boxes: the
// overlap of two records, the test against known boxes, the scaled copy, the
// quicksort whose order of equal keys follows from its partition, and the
// greedy suppression of overlapping boxes. Each module has its own record
// type; every record starts with the fields orient, x, y, w, h and score, and
// each module brings its own sort order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "face/boxes/box_overlap.h"
#include "face/boxes/candidate_list.h"
#include "platform/nu_mem.h"

namespace box_list {

template <typename Record>
void Overlap(const Record& a, const Record& b, float* iou, float* minRatio, int32_t mode) {
  BoxOverlapRatios(a.x, a.y, a.w, a.h, b.x, b.y, b.w, b.h, iou, minRatio, mode);
}

// 1 as soon as a box of `known` covers c by an intersection over union or
// over the smaller area of at least 0.5 (a ratio that is not a number never
// does), else 0.
template <typename Record>
int32_t OverlapsAny(const CandidateList* known, const Record& c) {
  for (int32_t k = 0; k < CandidateListCount(known); ++k) {
    float iou = 0.0f;
    float minRatio = 0.0f;
    Overlap(*CandidateListAt<Record>(known, k), c, &iou, &minRatio, kOverlapBoth);
    if (minRatio >= 0.5f || iou >= 0.5f) return 1;
  }
  return 0;
}

// The list's records copied into one block of `count` records followed by
// `extraBytes` bytes; null when it cannot be had.
template <typename Record>
Record* CopyRecords(MemMgr mgr, const CandidateList* list, size_t extraBytes) {
  const size_t count = static_cast<size_t>(list->count);
  if (count > (SIZE_MAX - extraBytes) / sizeof(Record)) return nullptr;
  auto* copy = static_cast<Record*>(NuMemAlloc(mgr, count * sizeof(Record) + extraBytes));
  if (copy == nullptr) return nullptr;
  for (int32_t i = 0; i < list->count; ++i) copy[i] = *CandidateListAt<Record>(list, i);
  return copy;
}

// Keeps, in order, the boxes that overlap no box of `known`. False when the
// copy of a non-empty list cannot be had (the list is then unchanged) or a
// box could not be stored again.
template <typename Record>
bool DropOverlapping(MemMgr mgr, CandidateList* boxes, const CandidateList* known) {
  if (CandidateListCount(boxes) == 0) return true;
  const int32_t count = boxes->count;
  Record* copy = CopyRecords<Record>(mgr, boxes, 0);
  if (copy == nullptr) return false;
  CandidateListClear(boxes);
  bool stored = true;
  for (int32_t i = 0; i < count; ++i) {
    if (OverlapsAny(known, copy[i]) == 0) stored = CandidateListAppend(boxes, &copy[i], mgr) != nullptr && stored;
  }
  NuMemFree(mgr, copy);
  return stored;
}

// Appends every record of src (null: none) to dst with x and w divided by sx
// and y and h by sy; false when a record could not be stored.
template <typename Record>
bool CopyScaled(MemMgr mgr, const CandidateList* src, CandidateList* dst, int32_t sx, int32_t sy) {
  const float fx = static_cast<float>(sx);
  const float fy = static_cast<float>(sy);
  bool stored = true;
  for (int32_t i = 0; i < CandidateListCount(src); ++i) {
    Record r = *CandidateListAt<Record>(src, i);
    r.x = r.x / fx;
    r.w = r.w / fx;
    r.y = r.y / fy;
    r.h = r.h / fy;
    stored = CandidateListAppend(dst, &r, mgr) != nullptr && stored;
  }
  return stored;
}

// Quicksort of records[lo..hi]: the pivot is the last record of a range, the
// records for which goesBefore(record, pivot) holds move in front of it in
// their order, then the range before the pivot is sorted and after it the
// range behind. The order of equal keys follows from these steps.
template <typename Record, typename GoesBefore>
void Quicksort(Record* records, int32_t lo, int32_t hi, const GoesBefore& goesBefore) {
  // The two ranges a partition leaves are independent, so sorting the smaller
  // one first by recursion and the larger one in this loop gives the same
  // order as sorting them left to right, with a stack depth of log n.
  while (lo < hi) {
    const Record pivot = records[hi];
    int32_t b = lo - 1;
    for (int32_t r = lo; r < hi; ++r) {
      if (goesBefore(records[r], pivot)) {
        if (b + 1 != r) std::swap(records[b + 1], records[r]);
        ++b;
      }
    }
    if (b + 1 != hi) std::swap(records[b + 1], records[hi]);
    if (b - lo < hi - (b + 2)) {
      Quicksort(records, lo, b, goesBefore);
      lo = b + 2;
    } else {
      Quicksort(records, b + 2, hi, goesBefore);
      hi = b;
    }
  }
}

// How a suppression ended.
enum class SuppressResult {
  kDone,
  kNoScratch,    // the scratch copy could not be had: the list is unchanged
  kLostRecords,  // a kept record could not be stored again
};

// Sorts the list and drops every record whose larger overlap ratio (in
// overlapMode) with an earlier kept record is at least threshold; a ratio
// that is not a number drops nothing. With maxKeep 1 or more at most maxKeep
// records stay.
template <typename Record, typename GoesBefore>
SuppressResult Suppress(MemMgr mgr, CandidateList* list, float threshold, int32_t overlapMode, int32_t maxKeep,
                        const GoesBefore& goesBefore) {
  const int32_t n = CandidateListCount(list);
  if (n == 0) return SuppressResult::kDone;
  Record* copy = CopyRecords<Record>(mgr, list, static_cast<size_t>(n));
  if (copy == nullptr) return SuppressResult::kNoScratch;
  auto* flags = reinterpret_cast<uint8_t*>(copy + n);
  std::memset(flags, 0, static_cast<size_t>(n));
  Quicksort(copy, 0, n - 1, goesBefore);
  for (int32_t i = 0; i + 1 < n; ++i) {
    if (flags[i] != 0) continue;
    for (int32_t j = i + 1; j < n; ++j) {
      if (flags[j] != 0) continue;
      float iou = 0.0f;
      float minRatio = 0.0f;
      Overlap(copy[i], copy[j], &iou, &minRatio, overlapMode);
      const float larger = iou > minRatio ? iou : minRatio;
      if (larger >= threshold) flags[j] = 1;
    }
  }
  CandidateListClear(list);
  SuppressResult result = SuppressResult::kDone;
  for (int32_t i = 0; i < n; ++i) {
    if (maxKeep >= 1 && list->count >= maxKeep) break;
    if (flags[i] == 0 && CandidateListAppend(list, &copy[i], mgr) == nullptr) result = SuppressResult::kLostRecords;
  }
  NuMemFree(mgr, copy);
  return result;
}

}  // namespace box_list
