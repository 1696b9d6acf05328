/*
 * Looks for each tracked face again near its last position, using the 12-net and then the 24-net
 * on small windows around it. The first window that yields a box ends the search, and the box
 * nearest to the old centre goes into the face's history under the old identity. The orientation
 * is then checked again. The frame, the orientation code and the candidate lists live in the
 * shared model and are overwritten from face to face, so faces must be handled one after another.
 */
#include "face/tracker/redetect.h"

#include <algorithm>

#include "face/boxes/float_conversion.h"
#include "face/face_result.h"
#include "face/tracker/patch_sampling.h"
#include "face/tracker/track_export.h"

namespace {

constexpr int32_t kPatchSide = 24;
// A face its correlation filter followed is searched with a looser overlap
// between the 12-net's boxes.
constexpr float kFollowedFaceNms = 0.8f;

// The 12-net and the 24-net on the window (normalised): true when the 24-net
// kept a box.
bool SearchWindow(MemMgr mgr, CascadeModel* m, const TrackedFace& window, const TrackedFace& face, float f) {
  CascadeStage* s12 = m->stage12;
  // The window becomes the only record of the list, and the range 0 to 1 tells SamplePatches to
  // read just that one.
  CandidateListClear(m->current);
  CandidateListAppend(m->current, &window, mgr);
  m->current->first = 0;
  m->current->end = 1;
  SamplePatches(m->frame, s12->inputA, kPatchSide, kPatchSide, m->current, m->orientCode);
  if (CascadeStageForward(mgr, s12, s12->inputA, 3, kPatchSide, kPatchSide, 1) != kFaceOk) return false;
  // The threshold belongs to the shared stage, so it is saved here and put back right after use.
  // Otherwise the looser value would carry over to later faces.
  const float nms = s12->nmsThreshold;
  if (face.cfTracked == 1) s12->nmsThreshold = kFollowedFaceNms;
  // Scale 1 and offsets 0 leave the boxes in patch pixels; PatchToFrame has to move them before
  // they are refined and compared with the face.
  PnetCandidates(mgr, m, s12, kPatchSide, kPatchSide, m->orientCode, 0, 1.0f, 0.0f, 0.0f, kPatchSide, kPatchSide);
  s12->nmsThreshold = nms;
  if (s12->candidates->count == 0) return false;
  PatchToFrame(s12->candidates, TruncateToInt32(face.x + face.w / 2.0f), TruncateToInt32(face.y + face.h / 2.0f), f);
  RefineStage(mgr, m, 1);
  return m->stage24->candidates->count > 0;
}

// The 24-net box nearest to the face's (truncated) centre; the first of
// equally near boxes.
const TrackedFace* NearestBox(const CandidateList* boxes, const TrackedFace& face) {
  // Truncated just as the centre given to PatchToFrame, so distances are measured from the point
  // the boxes were placed around.
  const float cx = static_cast<float>(TruncateToInt32(face.x + face.w / 2.0f));
  const float cy = static_cast<float>(TruncateToInt32(face.y + face.h / 2.0f));
  const TrackedFace* best = nullptr;
  float bestDistance = 0.0f;
  for (int32_t i = 0; i < boxes->count; ++i) {
    const TrackedFace* b = TrackedAt(boxes, i);
    const float dx = b->x + b->w / 2.0f - cx;
    const float dy = b->y + b->h / 2.0f - cy;
    // The squared distance orders the boxes the same way and needs no root.
    const float d = dx * dx + dy * dy;
    if (best == nullptr || d < bestDistance) {
      best = b;
      bestDistance = d;
    }
  }
  return best;
}

// Asks for a second, narrow verdict only when the first disagrees with the face. A failed
// classification changes nothing. The count grows only when both verdicts disagree, and the
// orientation changes only once the count reaches kOrientMismatchFrames, so a single odd frame
// does not turn the face.
void CheckOrientation(MemMgr mgr, CascadeModel* m, TrackedFace* face) {
  int32_t whole = -1;
  if (ClassifyOrientation(mgr, m->orientNet, m->frame, face, false, &whole) != kFaceOk) return;
  if (whole == face->orient) {
    face->orientMismatch = 0;
    return;
  }
  int32_t narrow = -1;
  if (ClassifyOrientation(mgr, m->orientNet, m->frame, face, true, &narrow) != kFaceOk) return;
  // A narrow verdict that agrees leaves the count as it was; only an agreeing first verdict resets
  // it.
  if (narrow != face->orient) face->orientMismatch += 1;
  // A verdict without any positive score names no orientation.
  if (face->orientMismatch >= kOrientMismatchFrames && narrow >= 1) face->orient = narrow;
}

}  // namespace

// The constant 12 is the centre of the 24-sample patch, which lands on (cx, cy). With cx 100 and f
// 2, a box at x 6 of width 12 becomes x 88 and width 24, again centred on 100.
void PatchToFrame(CandidateList* boxes, int32_t cx, int32_t cy, float f) {
  for (int32_t i = 0; i < CandidateListCount(boxes); ++i) {
    TrackedFace* b = TrackedAt(boxes, i);
    b->x = static_cast<float>(cx) + (b->x - 12.0f) * f;
    b->y = static_cast<float>(cy) + (b->y - 12.0f) * f;
    b->w = b->w * f;
    b->h = b->h * f;
  }
}

void RedetectTrackedFaces(MemMgr mgr, CascadeModel* m, const ImageDescriptor* frame, CandidateList* tracked,
                          int32_t* redetected) {
  m->frame = frame;
  *redetected = 0;
  const double W = frame->width;
  const double H = frame->height;
  for (int32_t t = 0; t < CandidateListCount(tracked); ++t) {
    TrackedFace* face = TrackedAt(tracked, t);
    m->orientCode = face->orient;
    // Cleared for each face so that no box of the face before can be taken for this one.
    CandidateListClear(m->stage12->candidates);
    CandidateListClear(m->stage24->candidates);
    CandidateListClear(m->stage48->candidates);
    bool found = false;
    for (const int32_t side : kRedetectWindowFaceSides) {
      // The window is k times the face, and never smaller than it. A side of 12 gives k = 2, so a
      // face 60 pixels wide is searched in 120 pixels and f is 5 frame pixels per patch sample.
      const float k = std::max(24.0f / static_cast<float>(side), 1.0f);
      const float f = k * face->w / 24.0f;
      TrackedFace window{};
      // Keeps the window centred on the face and expresses it in fractions of the frame, the form
      // SamplePatches expects.
      window.x = (face->x + face->w / 2.0f - k * face->w / 2.0f) / static_cast<float>(W);
      window.y = (face->y + face->h / 2.0f - k * face->h / 2.0f) / static_cast<float>(H);
      window.w = k * face->w / static_cast<float>(W);
      window.h = k * face->h / static_cast<float>(H);
      found = SearchWindow(mgr, m, window, *face, f);
      if (found) break;
      // Once more a hundredth of the frame further right and down.
      window.x = static_cast<float>(static_cast<double>(window.x) + 0.01);
      window.y = static_cast<float>(static_cast<double>(window.y) + 0.01);
      found = SearchWindow(mgr, m, window, *face, f);
      if (found) break;
    }
    // Reset only after the search, because SearchWindow reads cfTracked to choose its overlap
    // threshold. A face that was not found leaves with both flags 0.
    face->cfTracked = 0;
    face->detected = 0;
    if (!found) continue;
    // A copy, so that setting the identity does not alter the record in the candidate list.
    TrackedFace best = *NearestBox(m->stage24->candidates, *face);
    best.faceId = face->faceId;
    PushTrackHistory(&best, face);
    CheckOrientation(mgr, m, face);
    face->detected = 1;
    *redetected += 1;
  }
}
