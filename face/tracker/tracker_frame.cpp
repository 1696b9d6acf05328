// One tracker frame (the body of FaceTrackerProcess).
#include "face/face_result.h"
#include "face/tracker/face_tracker.h"
#include "face/tracker/redetect.h"
#include "face/tracker/scan_schedule.h"
#include "face/tracker/track_export.h"

namespace {

// Identities run from 0 to 65535 and then start at 0 again.
constexpr int32_t kFaceIdCount = 65536;
constexpr float kSameFaceOverlap = 0.7f;

// Keeps, in order, the records `keep` accepts; the scratch list holds the
// copy.
template <typename Keep>
void FilterTracked(MemMgr mgr, FaceTracker* h, Keep keep) {
  // The copy is needed because tracked is emptied before the accepted records are appended to it
  // again. The index handed to keep is the position before filtering.
  CandidateListClear(h->scratch);
  for (int32_t i = 0; i < h->tracked->count; ++i) CandidateListAppend(h->scratch, TrackedAt(h->tracked, i), mgr);
  CandidateListClear(h->tracked);
  for (int32_t i = 0; i < h->scratch->count; ++i) {
    const TrackedFace* t = TrackedAt(h->scratch, i);
    if (keep(*t, i)) CandidateListAppend(h->tracked, t, mgr);
  }
}

}  // namespace

int32_t FaceTrackFrame(MemMgr mgr, FaceTracker* h, uint32_t detectOrient, const ImageDescriptor* image) {
  CascadeModel* m = h->model;
  const TrackedFace region = ScanRegionOfPhase(h->scanPhase, image->width, image->height);

  int32_t redetected = 0;
  RedetectTrackedFaces(mgr, m, image, h->tracked, &redetected);
  // Faces found again use up part of maxFaces; the cascade may add only the rest.
  m->maxNewFaces = h->maxFaces - redetected;

  CandidateListClear(h->newFaces);
  // The counter runs 0, 1, 2, 0, so while faces are tracked the full detection runs on every third
  // frame; with none tracked it runs on each.
  if (h->tracked->count == 0 || h->frameCounter == 0) {
    CandidateListClear(h->scanRegion);
    CandidateListAppend(h->scanRegion, &region, mgr);
    CascadeDetect(mgr, m, detectOrient, image, h->newFaces, h->scanRegion, h->tracked->count > 0 ? h->tracked : nullptr,
                  h->scanPhase);
    // Restarts the interval after a find on an off-beat frame: at counter 2 the next frame would
    // otherwise detect again, whereas now two frames pass first.
    if (h->newFaces->count > 0 && h->frameCounter != 0) h->frameCounter = 0;
    // Advances only when a detection ran, so no part of the cycle is skipped.
    h->scanPhase = NextScanPhase(h->scanPhase);
  }
  h->frameCounter = h->frameCounter > 1 ? 0 : h->frameCounter + 1;

  // New faces get their identity and join the list before the filter step, which therefore handles
  // them in the same frame.
  for (int32_t i = 0; i < h->newFaces->count; ++i) {
    TrackedFace* f = TrackedAt(h->newFaces, i);
    f->faceId = h->nextFaceId;
    h->nextFaceId = (h->nextFaceId + 1) % kFaceIdCount;
    CandidateListAppend(h->tracked, f, mgr);
  }

  const int32_t code = CfTrackerStep(mgr, h->cf, image, h->tracked);
  // Returning here leaves the result as the previous frame wrote it.
  if (code != kFaceOk) return code;

  // Faces confirmed by a network this frame or followed by their filter stay.
  FilterTracked(mgr, h, [](const TrackedFace& t, int32_t) { return t.detected == 1 || t.cfTracked == 1; });
  // Sorting by identity lets the lower number survive among duplicates, so a followed face keeps
  // its identity when the detector finds it again, except across the wrap to 0. A maxKeep of 0
  // sets no limit.
  SuppressTrackedFaces(mgr, h->tracked, kSameFaceOverlap, kOverlapBoth, kSortByFaceId, 0);
  const int32_t lock = m->orientLock;
  const int32_t most = h->maxFaces;
  // The list is in identity order by now, so the limit favours the lower identities. A lock of -1
  // accepts any orientation.
  FilterTracked(mgr, h,
                [lock, most](const TrackedFace& t, int32_t i) { return i < most && (lock == -1 || t.orient == lock); });

  TrackFaceExport(h->tracked, h->maxFaces, h->result, image->width, image->height);
  // With no face left to report, the lock is released so that the next search is not tied to the
  // old orientation.
  if (h->result->count == 0) m->orientLock = -1;
  return kFaceOk;
}
