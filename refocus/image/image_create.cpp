/*
 * Allocates, reuses and frees images whose planes lie one after another in a single block, with
 * plane 0 at its start. Freeing plane 0 therefore frees the whole image, and an image passed in
 * must own its block or be empty, since a view would have its owner's memory freed.
 */
#include "refocus/image/image_create.h"

#include <cstddef>

#include "refocus/image/pixel_format_info.h"
#include "refocus/image/refocus_result.h"

namespace {

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
int64_t Align4(int64_t n) { return (n + 3) & ~int64_t{3}; }

// Pitches and rows of the planes that CreateImage lays out one after another.
struct PlaneLayout {
  int32_t planes = 0;
  int64_t pitch[3] = {0, 0, 0};
  int64_t rows[3] = {0, 0, 0};
};

bool LayoutOf(uint32_t format, int64_t width, int64_t height, PlaneLayout* layout) {
  PixelFormatInfo info;
  if (!PixelFormatInfoOf(format, &info) || !info.created) return false;
  // Chroma planes cover pixel pairs, rounded up for odd sizes.
  const int64_t cw = (width + 1) / 2;
  const int64_t ch = (height + 1) / 2;
  layout->planes = info.planes;
  layout->pitch[0] = Align4(info.lumaBytes * width);
  layout->rows[0] = height;
  for (int32_t p = 1; p < info.planes; ++p) {
    layout->pitch[p] = Align4(info.interleavedChroma ? 2 * cw : cw);
    layout->rows[p] = info.halfHeightChroma ? ch : height;
  }
  return true;
}

}  // namespace

int CreateImage(MemMgr mm, int32_t width, int32_t height, uint32_t format, ImageDescriptor* image) {
  if (!image || width < 1 || height < 1) return kRefocusBadArgument;
  PlaneLayout layout;
  if (!LayoutOf(format, width, height, &layout)) return kRefocusUnsupported;
  // A pitch must fit its 32-bit field.
  if (layout.pitch[0] > INT32_MAX) return kRefocusBadArgument;
  // An image that already matches is kept with its old pixels; only new blocks start as zeros.
  if (image->plane[0] && image->width == width && image->height == height && image->format == format) {
    return kRefocusOk;
  }

  if (image->plane[0]) NuMemFree(mm, image->plane[0]);
  *image = ImageDescriptor{};
  // Format and size are set before the allocation, but plane 0 stays null on failure, so a later
  // call does not mistake this for a finished image.
  image->format = format;
  image->width = width;
  image->height = height;

  uint64_t size = 0;
  // An NV12 image of 960x540 takes 960 * 540 + 960 * 270 = 777600 bytes.
  for (int32_t p = 0; p < layout.planes; ++p) size += static_cast<uint64_t>(layout.pitch[p] * layout.rows[p]);
  if (size > SIZE_MAX) return kRefocusNoMemory;
  auto* block = static_cast<uint8_t*>(NuMemAlloc(mm, static_cast<size_t>(size)));
  if (!block) return kRefocusNoMemory;
  NuMemSet(block, 0, static_cast<size_t>(size));

  uint8_t* next = block;
  for (int32_t p = 0; p < layout.planes; ++p) {
    image->plane[p] = next;
    image->pitch[p] = static_cast<int32_t>(layout.pitch[p]);
    next += static_cast<size_t>(layout.pitch[p] * layout.rows[p]);
  }
  return kRefocusOk;
}

int CreateImageLike(MemMgr mm, const ImageDescriptor* model, ImageDescriptor* image) {
  if (!model || !image) return kRefocusBadArgument;
  return CreateImage(mm, model->width, model->height, model->format, image);
}

void ReleaseImage(MemMgr mm, ImageDescriptor* image) {
  // A second release finds plane 0 null and does nothing.
  if (!image || !image->plane[0]) return;
  NuMemFree(mm, image->plane[0]);
  *image = ImageDescriptor{};
}
