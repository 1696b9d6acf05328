#include "refocus/filter/gaussian_taps.h"

#include <algorithm>
#include <cmath>

namespace {

// floor(0.5 + v) as a byte; the taps of any level lie well inside [0, 255].
uint8_t RoundTap(float v) { return static_cast<uint8_t>(std::min(std::max(std::floor(0.5f + v), 0.0f), 255.0f)); }

}  // namespace

void GaussianLevelTaps(int32_t level, uint8_t lumaTaps[5], uint8_t chromaTaps[3]) {
  const float product = static_cast<float>(level) * 0.005078125f;
  float sigma = 0.2f + product;
  if (!(sigma > 0.0f)) sigma = 1.7f;

  const double s = sigma;
  const double x = -0.5 / (s * s);
  float g[5] = {1.0f, 0, 0, 0, 0};
  for (int k = 1; k <= 4; ++k) g[k] = static_cast<float>(std::exp(static_cast<double>(k * k) * x));
  const double side = ((double{g[3]} + double{g[4]}) + double{g[2]}) + double{g[1]};
  const double c = 1.0 / (1.0 + 2.0 * side);
  float w[5];
  w[0] = static_cast<float>(c);
  for (int k = 1; k <= 4; ++k) w[k] = static_cast<float>(c * double{g[k]});

  const float total = 256.0f * (2.0f * (((w[1] + w[2]) + w[3]) + w[4]) + w[0]);
  uint8_t t[5];
  for (int k = 1; k <= 4; ++k) t[k] = RoundTap(total * w[k]);
  if (t[1] == 0) t[1] = 1;
  // The centre takes what the outer taps leave of 256.
  t[0] = static_cast<uint8_t>((256 - 2 * (t[1] + t[2] + t[3] + t[4])) & 0xFF);
  for (int k = 0; k <= 4; ++k) lumaTaps[4 - k] = t[k];

  // The five central weights are not renormalised, so chroma rounds on a sum
  // just below 16.
  const float total5 = 16.0f * ((((w[1] + w[2]) + w[0]) + w[1]) + w[2]);
  uint8_t c2 = RoundTap(total5 * w[2]);
  if (c2 >= 2) c2 = 1;
  const uint8_t c1 = RoundTap(total5 * w[1]);
  chromaTaps[0] = c2;
  chromaTaps[1] = c1;
  chromaTaps[2] = static_cast<uint8_t>(16 - 2 * (c1 + c2));
}
