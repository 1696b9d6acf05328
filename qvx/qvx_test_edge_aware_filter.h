// The second copy of the edge-aware filters: its fast guided filter takes the
// guide its statistics are built from from the caller, and fits the source
// without reducing it.
#pragma once

#include <cstdint>

#include "qvx/mat.h"
#include "qvx/ref_ptr.h"

namespace qvx_test {

// The same operations as qvx::EdgeAwareFilter.
class EdgeAwareFilter {
 public:
  virtual ~EdgeAwareFilter() = default;
  virtual void filter(const qvx::Mat& src, qvx::Mat& dst, int32_t outputDepth) = 0;
  virtual void filterSingleChannel(const qvx::Mat& src, qvx::Mat& dst) = 0;
  virtual void releaseBuffers() = 0;
};

// Statistics and fit come from guideSmall (8-bit, guide's channel count, the
// size of every source to be filtered) with a box of radius / scale; the
// result combines the fit with the values of guide (8-bit, at least the
// sources' size). One-channel guides are shared, not copied.
void createFastGuidedFilter(qvx::RefPtr<EdgeAwareFilter>* out, const qvx::Mat& guide, const qvx::Mat& guideSmall,
                            int32_t radius, double eps, int32_t scale);

}  // namespace qvx_test
