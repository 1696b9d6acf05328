// The two-level search of both median algorithms: histograms of 16 coarse
// counts (values 16k to 16k + 15) and 256 fine counts, 16-bit each.
#pragma once

#include <cstdint>

namespace qvx {

// The coarse bin that holds the value of rank t: the first bin at which the
// running count exceeds t. *below receives the count of the bins before it.
inline int32_t medianCoarseBin(const uint16_t* coarse, int32_t t, int32_t* below) {
  int32_t sum = 0;
  int32_t k = 0;
  while (k < 15 && sum + coarse[k] <= t) sum += coarse[k++];
  *below = sum;
  return k;
}

// The value of rank t within coarse bin k, from its 16 fine counts and the
// count of the bins before it.
inline int32_t medianInBin(const uint16_t* fine16, int32_t k, int32_t t, int32_t below) {
  int32_t b = 0;
  while (b < 15 && below + fine16[b] <= t) below += fine16[b++];
  return 16 * k + b;
}

}  // namespace qvx
