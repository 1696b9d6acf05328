/*
 * Keeps a sliding window of the latest values, scaled when several faces are given and limited to
 * 0..0.5, and returns the window's mean times `level`, truncated.
 */
#include <algorithm>

#include "refocus/render_core.h"

namespace {

constexpr float kMaxHistoryValue = 0.5f;

}  // namespace

int32_t FaceSizeHistory(float history[kFaceSizeHistoryLength], int32_t* count, float value, int32_t level,
                        int32_t faceCount, const FaceRect* faces) {
  const int32_t n = faces ? std::clamp(faceCount, 0, kRefocusMaxFaces) : 0;
  if (n >= 2) {
    // The largest face's share of all face heights; faces without height
    // leave the value as it is.
    int64_t largest = 0, sum = 0;
    for (int32_t i = 0; i < n; ++i) {
      const int64_t h = std::max<int64_t>(0, static_cast<int64_t>(faces[i].bottom) - faces[i].top);
      largest = std::max(largest, h);
      sum += h;
    }
    // With heights 300 and 100, a value of 0.4 becomes 0.4 * 300 / 400 = 0.3.
    if (sum > 0) value = value * static_cast<float>(largest) / static_cast<float>(sum);
  }
  value = value >= 0.0f ? std::min(value, kMaxHistoryValue) : 0.0f;  // NaN too
  int32_t& c = *count;
  c = std::clamp(c, 0, kFaceSizeHistoryLength);
  if (c < kFaceSizeHistoryLength) {
    history[c++] = value;
  } else {
    // Full: the oldest value drops out at the front.
    std::copy(history + 1, history + kFaceSizeHistoryLength, history);
    history[kFaceSizeHistoryLength - 1] = value;
  }
  double sum = 0.0;
  for (int32_t i = 0; i < c; ++i) sum += history[i];
  // `c` is at least 1 here because a value was just stored.
  return static_cast<int32_t>(sum / c * level);
}
