#include "refine/stage/refine_with_guided_filter.h"

#include "qvx/mat.h"
#include "qvx/qvx_test_edge_aware_filter.h"
#include "refocus/image/refocus_result.h"

namespace {

// Working formats of other stages, read here by their pixel size only.
constexpr uint32_t kFormatFourBytes = 0x302;
constexpr uint32_t kFormatGrayWorking = 0x604;

constexpr double kEps = 65.025;

bool HasPlane(const ImageDescriptor* image) { return image && image->plane[0]; }

// A header over plane 0 (no copy), typed by the format; empty for a format
// whose samples it does not know.
qvx::Mat PlaneHeader(const ImageDescriptor& image) {
  int32_t type = -1;
  switch (image.format) {
    case kPixelFormatBgr:
      type = QVX_8UC3;
      break;
    case kFormatFourBytes:
      type = QVX_8UC4;
      break;
    case kFormatGrayWorking:
    case kPixelFormatGray:
    case kPixelFormatNv12:
    case kPixelFormatNv21:
      type = QVX_8UC1;
      break;
    case kPixelFormatGray16:
      type = QVX_16UC1;
      break;
    default:
      return qvx::Mat();
  }
  return qvx::Mat(image.height, image.width, type, image.plane[0], image.pitch[0]);
}

}  // namespace

int RefineWithGuidedFilter(const ImageDescriptor* guideSmall, const ImageDescriptor* src, const ImageDescriptor* guide,
                           float subjectFraction, ImageDescriptor* dst) {
  if (!HasPlane(guideSmall) || !HasPlane(src) || !HasPlane(guide) || !HasPlane(dst)) return kRefocusBadArgument;
  const qvx::Mat small = PlaneHeader(*guideSmall);
  const qvx::Mat source = PlaneHeader(*src);
  const qvx::Mat large = PlaneHeader(*guide);
  qvx::Mat out = PlaneHeader(*dst);
  // A fraction of exactly 0.3f takes radius 1, so the bound is the float
  // 0.3; one that is not a number is not above it.
  const int32_t radius = subjectFraction > 0.3f ? 2 : 1;
  qvx::RefPtr<qvx_test::EdgeAwareFilter> filter;
  qvx_test::createFastGuidedFilter(&filter, large, small, radius, kEps, 1);
  filter->filter(source, out, -1);
  return kRefocusOk;
}
