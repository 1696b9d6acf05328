// Edge-aware smoothing: the guided filter and the fast (subsampled) guided
// filter. A filter is built once for one guide image; it then smooths any 8-bit
// source of the guide's size so that the source's edges follow the guide's.
#pragma once

#include <cstdint>

#include "qvx/mat.h"
#include "qvx/ref_ptr.h"

namespace qvx {

class EdgeAwareFilter {
 public:
  virtual ~EdgeAwareFilter() = default;
  // Filters every channel of the 8-bit src (the guide's size) into dst, which
  // becomes 8-bit with src's size and channels; dst may be src. The depth
  // argument is ignored.
  virtual void filter(const Mat& src, Mat& dst, int32_t outputDepth) = 0;
  // Filters one 8-bit channel of the guide's size.
  virtual void filterSingleChannel(const Mat& src, Mat& dst) = 0;
  // Returns the guide statistics' memory; afterwards the filter can only be
  // destroyed.
  virtual void releaseBuffers() = 0;
};

// A guided filter of radius `radius` (box of 2 * radius + 1) and regulariser
// eps for the 8-bit guide (its first three channels at most; guides of 1 or 3
// channels can filter). A one-channel guide is shared, not copied: its memory
// must stay valid until the filter is released. *out is written only on
// success.
void createGuidedFilter(RefPtr<EdgeAwareFilter>* out, const Mat& guide, int32_t radius, double eps);

// As createGuidedFilter, with the statistics taken on the guide reduced by
// 1 / scale and a box of radius / scale; radius is a multiple of scale >= 1.
void createFastGuidedFilter(RefPtr<EdgeAwareFilter>* out, const Mat& guide, int32_t radius, double eps, int32_t scale);

}  // namespace qvx
