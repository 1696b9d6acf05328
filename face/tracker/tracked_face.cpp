/*
 * Binds the shared box list templates to the TrackedFace record, so that other code calls plain
 * functions. The sort and the suppression both take their order from TrackedOrder, which makes the
 * sort mode decide which of two overlapping faces is met first and kept.
 */
#include "face/tracker/tracked_face.h"

#include "face/boxes/box_list_ops.h"
#include "face/face_result.h"

namespace {

struct TrackedOrder {
  int32_t sortMode;
  bool operator()(const TrackedFace& r, const TrackedFace& pivot) const {
    if (sortMode == kSortByFaceId) return r.faceId < pivot.faceId;
    // Any mode but kSortByFaceId lands here. For equal scores this is true both ways round, so it
    // is no strict weak ordering and does not fit std::sort.
    return !(r.score < pivot.score);
  }
};

}  // namespace

CandidateList* TrackedListCreate(BlockPool* pool, MemMgr mgr) {
  // The record size given here is the list's element stride, so it has to match the type that
  // TrackedAt reads.
  return CandidateListCreate(kCandidateListHeaderSize, static_cast<int32_t>(sizeof(TrackedFace)), pool, mgr);
}

void TrackedOverlap(const TrackedFace* a, const TrackedFace* b, float* iou, float* minRatio, int32_t mode) {
  box_list::Overlap(*a, *b, iou, minRatio, mode);
}

int32_t OverlapsAnyTracked(const CandidateList* known, const TrackedFace* c) {
  return box_list::OverlapsAny(known, *c);
}

void DropOverlappingCandidates(MemMgr mgr, CandidateList* boxes, const CandidateList* known) {
  box_list::DropOverlapping<TrackedFace>(mgr, boxes, known);
}

void CopyScaledTracked(MemMgr mgr, const CandidateList* src, CandidateList* dst, int32_t sx, int32_t sy) {
  box_list::CopyScaled<TrackedFace>(mgr, src, dst, sx, sy);
}

void SortTrackedFaces(TrackedFace* records, int32_t lo, int32_t hi, int32_t sortMode) {
  box_list::Quicksort(records, lo, hi, TrackedOrder{sortMode});
}

int32_t SuppressTrackedFaces(MemMgr mgr, CandidateList* list, float threshold, int32_t overlapMode, int32_t sortMode,
                             int32_t maxKeep) {
  const box_list::SuppressResult result =
      box_list::Suppress<TrackedFace>(mgr, list, threshold, overlapMode, maxKeep, TrackedOrder{sortMode});
  // Only the missing scratch copy counts as an error; other outcomes of the suppression return
  // kFaceOk.
  return result == box_list::SuppressResult::kNoScratch ? kFaceNoMemory : kFaceOk;
}
