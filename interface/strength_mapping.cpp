/*
 * Applies the still-image or the video rule to one frame and writes the result into the engine's
 * parameter record. Both entry points send preview frames through one helper, the only code here
 * that uses sizeFactor; gain counts only for the video rule's other frames. The bokeh record is
 * optional: when its pointer is null, only fStrength is set.
 */
#include "interface/strength_mapping.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kPreviewFlag = 1;
constexpr int32_t kSmallFrameSide = 480;
constexpr float kSmallFrameFactor = 0.8f;

// The video rule's exponents by the shorter side: these stored doubles, not
// 2.5, 2/3 and 10/17.
constexpr double kExponentSmall = 2.4999999627470975;   // up to 480
constexpr double kExponentMedium = 0.6666666666666666;  // up to 720
constexpr double kExponentLarge = 0.5882352776180919;

void MapPreview(int32_t width, int32_t height, StrengthState* state, RefocusParam* param) {
  if (std::min(width, height) <= kSmallFrameSide) state->sizeFactor = kSmallFrameFactor;
  param->blurParam.fStrength = state->strength * state->sizeFactor;
}

// The line through 24 at 0.35 and 40 at 0.5, cut to a whole number: 0.4 gives 42.67 - 13.33 =
// 29.33, so 29. NaN fails both comparisons and would reach the integer cast, so the caller must
// keep it out.
int32_t VideoBokehLevel(float fStrength) {
  if (fStrength <= 0.35f) return 24;
  if (fStrength >= 0.5f) return 40;
  // Only finite values between the two limits get here.
  return static_cast<int32_t>(static_cast<double>(fStrength * 106.666664f) + -13.333333333333334);
}

}  // namespace

void MapBlurStrengthImage(int32_t width, int32_t height, uint32_t flag, StrengthState* state, RefocusParam* param) {
  if (flag == kPreviewFlag) {
    MapPreview(width, height, state, param);
    return;
  }
  param->blurParam.fStrength = state->strength;
  // At 2.0 or below, bokehLevel keeps the value it came with.
  if (state->strength > 2.0f && param->blurParam.pBokehParam) param->blurParam.pBokehParam->bokehLevel = 12;
}

void MapBlurStrengthVideo(int32_t width, int32_t height, uint32_t flag, StrengthState* state, RefocusParam* param) {
  if (flag == kPreviewFlag) {
    MapPreview(width, height, state, param);
    return;
  }
  const int32_t side = std::min(width, height);
  // A strength of 0.5 becomes about 0.18 at side 480, 0.63 at 720 and 0.67 above.
  const double exponent = side <= kSmallFrameSide ? kExponentSmall : side <= 720 ? kExponentMedium : kExponentLarge;
  float p = static_cast<float>(std::pow(static_cast<double>(state->strength), exponent));
  // Limited before the gain is applied, so a gain above 1 can still lift fStrength over 1.
  if (p > 1.0f) p = 1.0f;
  if (p < 0.0f) p = 0.0f;
  const float fStrength = p * state->gain;
  param->blurParam.fStrength = fStrength;
  if (param->blurParam.pBokehParam && !std::isnan(fStrength)) {
    param->blurParam.pBokehParam->bokehLevel = VideoBokehLevel(fStrength);
  }
}
