#include "qvx/guided_filter_model.h"
#include "qvx/qvx_test_edge_aware_filter.h"

namespace qvx_test {
namespace {

using qvx::Mat;
using qvx::Size;

// The second copy: statistics from the caller's guide, a single-precision
// 3 x 3 inverse, and no check of the source before its channels are split
// (each plane is checked on its own).
struct SecondCopy {
  static constexpr int32_t kInitLine = 558;
  static constexpr int32_t kCoefficientsLine = 946;
  static constexpr int32_t kPlaneLine = 801;
  static constexpr bool kReduceSource = false;
  static void checkFilterSource(const Mat&, Size) {}
  static void invertThree(std::vector<Mat>& terms) { qvx::invertSymmetric3Single(terms); }
};

class GuidedFilterImpl : public qvx::GuidedFilterModel<EdgeAwareFilter, SecondCopy> {};
class FastGuidedFilterImpl : public qvx::FastGuidedFilterModel<GuidedFilterImpl, SecondCopy> {};

}  // namespace

void createFastGuidedFilter(qvx::RefPtr<EdgeAwareFilter>* out, const Mat& guide, const Mat& guideSmall, int32_t radius,
                            double eps, int32_t scale) {
  qvx::buildFilter<FastGuidedFilterImpl>(out, [&](FastGuidedFilterImpl& filter) {
    QVX_ASSERT(1152, !guide.empty() && guide.depth() == 0);
    QVX_ASSERT(1154, scale >= 1);
    QVX_ASSERT(1153, radius % scale == 0);
    filter.setFullGuide(guide, scale);
    // The fit reads this guide at the source's positions as 8-bit planes.
    QVX_ASSERT(1155, !guideSmall.empty() && guideSmall.depth() == 0 && guideSmall.channels() == guide.channels());
    filter.setSmallGuide(guideSmall);
    filter.init(radius / scale, eps);
  });
}

}  // namespace qvx_test
