#include "refocus/image/image_copy.h"

#include <cstddef>

#include "platform/nu_mem.h"
#include "refocus/image/pixel_format_info.h"
#include "refocus/image/refocus_result.h"

namespace {

// Bytes and rows that CopyImage moves per plane: chroma rows of whole pixel
// pairs, so odd sizes (which CheckImage refuses) lose their last chroma column
// and row.
struct CopyLayout {
  int32_t planes = 0;
  int64_t rowBytes[3] = {0, 0, 0};
  int64_t rows[3] = {0, 0, 0};
};

bool CopyLayoutOf(const ImageDescriptor& image, CopyLayout* layout) {
  PixelFormatInfo info;
  if (!PixelFormatInfoOf(image.format, &info)) return false;
  const int64_t w = image.width;
  const int64_t h = image.height;
  layout->planes = info.planes;
  layout->rowBytes[0] = info.lumaBytes * w;
  layout->rows[0] = h;
  for (int32_t p = 1; p < info.planes; ++p) {
    layout->rowBytes[p] = info.interleavedChroma ? w : w / 2;
    layout->rows[p] = info.halfHeightChroma ? h / 2 : h;
  }
  return true;
}

// One block copy when the rows lie alike in both planes, else row by row.
// Nothing for an empty row or no rows (also negative sizes).
void CopyRows(const uint8_t* src, int64_t srcPitch, uint8_t* dst, int64_t dstPitch, int64_t rowBytes, int64_t rows) {
  if (rowBytes < 1 || rows < 1) return;
  if (srcPitch == dstPitch && srcPitch >= rowBytes) {
    NuMemCpy(dst, src, static_cast<size_t>((rows - 1) * srcPitch + rowBytes));
    return;
  }
  for (int64_t y = 0; y < rows; ++y) {
    NuMemCpy(dst + y * dstPitch, src + y * srcPitch, static_cast<size_t>(rowBytes));
  }
}

}  // namespace

int CopyImage(const ImageDescriptor* src, ImageDescriptor* dst) {
  if (!src || !dst) return kRefocusBadArgument;
  if (src->width != dst->width || src->height != dst->height || src->format != dst->format) {
    return kRefocusBadArgument;
  }
  CopyLayout layout;
  if (!CopyLayoutOf(*src, &layout)) return kRefocusUnsupported;
  for (int p = 0; p < layout.planes; ++p) {
    if (!src->plane[p] || !dst->plane[p]) return kRefocusBadArgument;
    if (src->plane[p] == dst->plane[p]) continue;
    CopyRows(src->plane[p], src->pitch[p], dst->plane[p], dst->pitch[p], layout.rowBytes[p], layout.rows[p]);
  }
  return kRefocusOk;
}

int CopyPlane(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, int32_t bytesPerPixel, uint8_t* dst,
              int32_t dstPitch) {
  if (!src || !dst) return kRefocusBadArgument;
  if (src == dst) return kRefocusOk;
  const int64_t rowBytes = width < 1 || bytesPerPixel < 1 ? 0 : int64_t{width} * bytesPerPixel;
  CopyRows(src, srcPitch, dst, dstPitch, rowBytes, height);
  return kRefocusOk;
}
