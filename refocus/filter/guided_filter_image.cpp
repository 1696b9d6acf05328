#include "refocus/filter/guided_filter_image.h"

#include <cstdint>

#include "qvx/edge_aware_filter.h"
#include "qvx/error.h"
#include "qvx/mat.h"
#include "qvx/ref_ptr.h"
#include "qvx/types.h"
#include "refocus/image/refocus_result.h"

namespace {

// 0.001 of the squared 8-bit range.
constexpr double kGuidedFilterEps = 65.025;

// The number the region-of-interest check reports, as the library's failure
// lines number their checks.
constexpr int kRegionCheckLine = 38;

// Scales whose binary form has no two neighbouring ones: 1, 2, 4, 5, 8 ...
// The shift is arithmetic, so every negative scale is refused too.
bool ScaleAccepted(int32_t scale) { return scale != 0 && (scale & (scale >> 1)) == 0; }

// The fast filter's radius: `radius` (>= 0) raised to the next multiple of
// `scale` (>= 1), as the reduced guide's box must be a whole number of pixels;
// -1 when that is beyond int32.
int32_t FastRadius(int32_t radius, int32_t scale) {
  const int64_t raised = static_cast<int64_t>(radius) + scale - 1;
  const int64_t multiple = raised - raised % scale;
  return multiple > INT32_MAX ? -1 : static_cast<int32_t>(multiple);
}

int ArgumentsResult(const ImageDescriptor* guide, const ImageDescriptor* target, int32_t radius, int32_t scale) {
  if (!guide || !target || !guide->plane[0] || !target->plane[0]) return kRefocusBadArgument;
  if (guide->width != target->width || guide->height != target->height) return kRefocusBadArgument;
  if (guide->format != kPixelFormatGray && guide->format != kPixelFormatBgr) return kRefocusBadArgument;
  if (!ScaleAccepted(scale) || target->format != kPixelFormatGray) return kRefocusBadArgument;
  // A negative radius would reach the library as a failed check at scale 1
  // and, rounded up to a multiple of a larger scale, sometimes as radius 0.
  if (radius < 0 || (scale > 1 && FastRadius(radius, scale) < 0)) return kRefocusBadArgument;
  return kRefocusOk;
}

// A header over plane 0; the library never owns or frees the memory.
qvx::Mat PlaneHeader(const ImageDescriptor& image, int32_t type) {
  return qvx::Mat(image.height, image.width, type, image.plane[0], image.pitch[0]);
}

}  // namespace

int GuidedFilterImage(MemMgr /*mm*/, const ImageDescriptor* guide, ImageDescriptor* target, const int32_t* rect,
                      int32_t radius, int32_t /*reserved*/, int32_t scale) {
  const int result = ArgumentsResult(guide, target, radius, scale);
  if (result != kRefocusOk) return result;
  if (rect) qvx::reportAssertion(kRegionCheckLine, "prtRoi == 0");

  const qvx::Mat guideHeader = PlaneHeader(*guide, guide->format == kPixelFormatBgr ? QVX_8UC3 : QVX_8UC1);
  qvx::Mat targetHeader = PlaneHeader(*target, QVX_8UC1);
  qvx::RefPtr<qvx::EdgeAwareFilter> filter;
  if (scale == 1) {
    qvx::createGuidedFilter(&filter, guideHeader, radius, kGuidedFilterEps);
  } else {
    qvx::createFastGuidedFilter(&filter, guideHeader, FastRadius(radius, scale), kGuidedFilterEps, scale);
  }
  filter->filter(targetHeader, targetHeader, -1);
  return kRefocusOk;
}
