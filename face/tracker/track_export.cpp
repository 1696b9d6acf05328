/*
 * Keeps three frames of box history per face and turns it into a steady reported rectangle.
 * PushTrackHistory shifts the older boxes down and stores the new one; TrackFaceExport averages
 * the three and compares the mean with the box last reported in rx, ry, rw and rh. That reported
 * box lives in the record, so each export depends on the one before.
 */
#include "face/tracker/track_export.h"

#include <algorithm>
#include <cmath>

#include "face/boxes/float_conversion.h"

void PushTrackHistory(const TrackedFace* src, TrackedFace* dst) {
  // The older slot is filled first; the other order would copy the newest value into both.
  dst->x2 = dst->x1;
  dst->x1 = dst->x;
  dst->y2 = dst->y1;
  dst->y1 = dst->y;
  dst->w2 = dst->w1;
  dst->w1 = dst->w;
  dst->h2 = dst->h1;
  dst->h1 = dst->h;
  dst->orient = src->orient;
  dst->x = src->x;
  dst->y = src->y;
  dst->w = src->w;
  dst->h = src->h;
  dst->score = src->score;
  dst->faceId = src->faceId;
}

void TrackFaceExport(CandidateList* tracked, int32_t maxFaces, FaceTrackResult* result, int32_t W, int32_t H) {
  const int32_t count = std::max(0, std::min(CandidateListCount(tracked), maxFaces));
  result->count = count;
  const float frameSide = static_cast<float>(std::max(W, H));
  for (int32_t i = 0; i < count; ++i) {
    TrackedFace* t = TrackedAt(tracked, i);
    const float mx = ((t->x + t->x1) + t->x2) / 3.0f;
    const float my = ((t->y + t->y1) + t->y2) / 3.0f;
    const float mw = ((t->w + t->w1) + t->w2) / 3.0f;
    const float mh = ((t->h + t->h1) + t->h2) / 3.0f;
    const float cx = mx + mw / 2.0f;
    const float cy = my + mh / 2.0f;
    const float rcx = t->rx + t->rw / 2.0f;
    const float rcy = t->ry + t->rh / 2.0f;
    // With a frame side of 640, a face 100 wide moves after a drift of more than 5 pixels, one 200
    // wide after more than 20.
    const float f = 5.0f * mw <= frameSide ? 20.0f : 10.0f;
    float ncx = rcx;
    float ncy = rcy;
    // Drift on one axis is enough to renew both centre coordinates.
    if (std::fabs(cx - rcx) * f > mw || std::fabs(cy - rcy) * f > mh) {
      ncx = cx;
      ncy = cy;
    }
    float nw = t->rw;
    float nh = t->rh;
    // Size is judged apart from position, so a face can be resized around its old reported centre,
    // or moved at its old size.
    if (std::fabs(mw - t->rw) * 5.0f > mw || std::fabs(mh - t->rh) * 5.0f > mh) {
      nw = mw;
      nh = mh;
    }
    t->rx = ncx - nw / 2.0f;
    t->ry = ncy - nh / 2.0f;
    t->rw = nw;
    t->rh = nh;
    // The result holds right and bottom edges, not width and height, each truncated after the sum.
    result->rects[i] = {TruncateToInt32(t->rx), TruncateToInt32(t->ry), TruncateToInt32(t->rx + t->rw),
                        TruncateToInt32(t->ry + t->rh)};
    result->orient[i] = t->orient;
    result->faceId[i] = t->faceId;
    result->confidence[i] = t->score;
  }
}
