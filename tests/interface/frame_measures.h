// Measures of a processed frame against its source on the luma plane: how
// much a region changed, and how much of its fine detail is left.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

struct Box {
  int left, top, right, bottom;
};

// Mean absolute difference of the two lumas (rows packed, `width` wide) over the box.
inline double MeanChange(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, Box box) {
  double sum = 0.0;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      sum += std::abs(a[i] - b[i]);
    }
  }
  return sum / ((box.right - box.left) * (box.bottom - box.top));
}

// Sum of absolute Laplacians over the box: the energy of its finest detail.
inline double DetailEnergy(const std::vector<uint8_t>& luma, int width, Box box) {
  double sum = 0.0;
  for (int y = box.top + 1; y < box.bottom - 1; ++y) {
    for (int x = box.left + 1; x < box.right - 1; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      sum += std::abs(4 * luma[i] - luma[i - 1] - luma[i + 1] - luma[i - width] - luma[i + width]);
    }
  }
  return sum;
}
