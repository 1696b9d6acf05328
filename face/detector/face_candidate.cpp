/*
 * Binds the generic box-list templates to FaceCandidate records and turns their outcomes into the
 * detector's status codes. Sorting and suppression share one comparison type, so a change to it
 * alters both the order of a list and which boxes survive. Nothing is kept between calls.
 */
#include "face/detector/face_candidate.h"

#include "face/boxes/box_list_ops.h"
#include "face/face_result.h"

namespace {

// Strict descending order on the key chosen by mode. By area, a 4 x 5 box goes before a 3 x 6 one,
// 20 against 18, whatever their scores; equal keys compare false both ways.
struct CandidateOrder {
  int32_t mode;
  float Key(const FaceCandidate& c) const { return mode == kSortCandidatesByArea ? c.w * c.h : c.score; }
  bool operator()(const FaceCandidate& r, const FaceCandidate& pivot) const { return Key(r) > Key(pivot); }
};

}  // namespace

CandidateList* FaceCandidateListCreate(BlockPool* pool, MemMgr mgr) {
  return CandidateListCreate(kCandidateListHeaderSize, static_cast<int32_t>(sizeof(FaceCandidate)), pool, mgr);
}

int32_t CopyScaledCandidates(MemMgr mgr, const CandidateList* src, CandidateList* dst, int32_t width, int32_t height) {
  return box_list::CopyScaled<FaceCandidate>(mgr, src, dst, width, height) ? kFaceOk : kFaceNoMemory;
}

void OverlapRatios(const FaceCandidate* a, const FaceCandidate* b, float* iou, float* minRatio, int32_t mode) {
  box_list::Overlap(*a, *b, iou, minRatio, mode);
}

int32_t OverlapsKnownFace(const CandidateList* known, const FaceCandidate* c) {
  return box_list::OverlapsAny(known, *c);
}

void SortCandidates(FaceCandidate* records, int32_t lo, int32_t hi, int32_t mode) {
  box_list::Quicksort(records, lo, hi, CandidateOrder{mode});
}

int32_t SuppressOverlaps(MemMgr mgr, CandidateList* list, float threshold, int32_t overlapMode, int32_t sortMode,
                         int32_t maxKeep) {
  const box_list::SuppressResult result =
      box_list::Suppress<FaceCandidate>(mgr, list, threshold, overlapMode, maxKeep, CandidateOrder{sortMode});
  // Any outcome other than kDone is reported as lack of memory.
  return result == box_list::SuppressResult::kDone ? kFaceOk : kFaceNoMemory;
}

int32_t DropKnownFaces(MemMgr mgr, CandidateList* list, const CandidateList* known) {
  // No known face drops nothing: the list stays as it is without a copy.
  if (CandidateListCount(known) == 0) return kFaceOk;
  return box_list::DropOverlapping<FaceCandidate>(mgr, list, known) ? kFaceOk : kFaceNoMemory;
}
