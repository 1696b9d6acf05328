/*
 * Turns a scan phase into a rectangle of the frame and steps the phase through its cycle; neither
 * function keeps state, so the caller holds the current phase.
 */
#include "face/tracker/scan_schedule.h"

TrackedFace ScanRegionOfPhase(int32_t phase, int32_t W, int32_t H) {
  const float w = static_cast<float>(W);
  const float h = static_cast<float>(H);
  TrackedFace r{};
  r.orient = -1;
  r.detected = 1;
  float x = 0.0f, y = 0.0f, rw = w, rh = h;
  switch (phase) {
    case 1:  // centre, three quarters of each side
      x = w / 8.0f;
      y = h / 8.0f;
      rw = 3.0f * w / 4.0f;
      rh = 3.0f * h / 4.0f;
      break;
    case 2:  // centre, half of each side
      x = w / 4.0f;
      y = h / 4.0f;
      rw = w / 2.0f;
      rh = h / 2.0f;
      break;
    case 3:
    case 4:
    case 5:
    case 6:  // the four quarters
      // Phases 4 and 6 take the right half, 5 and 6 the lower one: in a 640 x 480 frame phase 6
      // starts at (320, 240).
      x = (phase == 4 || phase == 6) ? w / 2.0f : 0.0f;
      y = phase >= 5 ? h / 2.0f : 0.0f;
      rw = w / 2.0f;
      rh = h / 2.0f;
      break;
    default:  // 7, 8: the whole frame
      break;
  }
  r.x = x;
  r.y = y;
  r.w = rw;
  r.h = rh;
  return r;
}

// A phase outside 1 to 8 restarts the cycle at 1, just as 8 does.
int32_t NextScanPhase(int32_t phase) { return phase >= 1 && phase < kScanPhaseCount ? phase + 1 : 1; }
