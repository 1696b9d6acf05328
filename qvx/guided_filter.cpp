/*
 * Builds the plain and the fast guided filter on shared model templates, with FirstCopy supplying
 * check numbers, the source check and the double-precision inversion. Each create function gives
 * buildFilter a lambda that checks the guide, hands it to the filter and calls init last; the fast
 * one reduces the guide in between.
 */
#include "qvx/edge_aware_filter.h"
#include "qvx/guided_filter_model.h"

namespace qvx {
namespace {

struct FirstCopy {
  static constexpr int32_t kInitLine = 551;
  static constexpr int32_t kCoefficientsLine = 940;
  static constexpr int32_t kPlaneLine = 795;
  static constexpr bool kReduceSource = true;
  static void checkFilterSource(const Mat& src, Size size) {
    if (!(src.depth() == 0 && src.size() == size)) reportAssertion(792, "src.depth() == 0 && src.size() == _size");
  }
  static void invertThree(std::vector<Mat>& terms) { invertSymmetric3Double(terms); }
};

class GuidedFilterImpl : public GuidedFilterModel<EdgeAwareFilter, FirstCopy> {};
class FastGuidedFilterImpl : public FastGuidedFilterModel<GuidedFilterImpl, FirstCopy> {};

}  // namespace

void createGuidedFilter(RefPtr<EdgeAwareFilter>* out, const Mat& guide, int32_t radius, double eps) {
  buildFilter<GuidedFilterImpl>(out, [&](GuidedFilterImpl& filter) {
    QVX_ASSERT(538, !guide.empty() && guide.depth() == 0);
    filter.setGuide(guide);
    filter.init(radius, eps);
  });
}

void createFastGuidedFilter(RefPtr<EdgeAwareFilter>* out, const Mat& guide, int32_t radius, double eps, int32_t scale) {
  buildFilter<FastGuidedFilterImpl>(out, [&](FastGuidedFilterImpl& filter) {
    QVX_ASSERT(1146, !guide.empty() && guide.depth() == 0);
    // Has to precede the remainder check, which would divide by zero for scale 0. After both,
    // radius / scale is exact: radius 8 and scale 4 give a box radius of 2.
    QVX_ASSERT(1148, scale >= 1);
    QVX_ASSERT(1147, radius % scale == 0);
    filter.setFullGuide(guide, scale);
    filter.reduceGuide();
    filter.init(radius / scale, eps);
  });
}

}  // namespace qvx
