/*
 * Resizes 8-bit images with bilinear kernels, giving each call a heap work buffer sized by the
 * destination width. Gray images and 4:2:0 downscales go to one kernel in a single step. The
 * upscale does the luma first, then splits the interleaved chroma into two gray planes, resizes
 * each and weaves them back into pairs. Kernel failures come back as the kernel reported them, and
 * StyleResultOfResize translates such results into the renderer's codes.
 */
#include "style/image_scaling.h"

#include "platform/nu_mem.h"
#include "style/image_alloc.h"
#include "style/image_views.h"
#include "style/style_result.h"
#include "taskpool/resize_bilinear.h"
#include "taskpool/resize_yuv420.h"

namespace {

constexpr uint32_t kGrayWorkBytesPerColumn = 10;
constexpr uint32_t kYuvWorkBytesPerColumn = 18;

bool HasTwoPlanes(const ImageDescriptor* image) { return image && image->plane[0] && image->plane[1]; }

// A work buffer of `perColumn` bytes per destination column, from the heap.
class WorkBuffer {
 public:
  WorkBuffer(int32_t width, uint32_t perColumn)
      : bytes_(width > 0 ? static_cast<uint32_t>(width) * perColumn : 0),
        data_(static_cast<uint8_t*>(NuMemAlloc(nullptr, bytes_))) {}
  ~WorkBuffer() { NuMemFree(nullptr, data_); }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  uint8_t* data() const { return data_; }
  uint32_t bytes() const { return bytes_; }

 private:
  // Must stay declared before data_: members are initialised in declaration order, and the
  // allocation for data_ reads bytes_.
  uint32_t bytes_;
  uint8_t* data_;
};

// Uses plane 0 alone and checks no format, so UpscaleYuvImage can pass a two-plane picture and
// have just its luma resized.
int32_t ResizePlane(const WorkBuffer& work, const ImageDescriptor* src, ImageDescriptor* dst) {
  return ResizeBilinearGray(work.data(), work.bytes(), src->plane[0], src->width, src->height, src->pitch[0],
                            dst->plane[0], dst->width, dst->height, dst->pitch[0]);
}

// The four chroma planes of an upscale, freed however it ends.
struct ChromaPlanes {
  // The empty initialisers leave plane 0 null, so ImageFree skips the images that an early return
  // never got to allocate.
  ImageDescriptor small[2]{}, large[2]{};
  ~ChromaPlanes() {
    for (ImageDescriptor& image : small) ImageFree(nullptr, &image);
    for (ImageDescriptor& image : large) ImageFree(nullptr, &image);
  }
};

}  // namespace

int32_t ResizeGrayImage(const ImageDescriptor* src, ImageDescriptor* dst) {
  if (!src || !dst || !src->plane[0] || !dst->plane[0]) return kStyleBadArgument;
  if (src->format != kPixelFormatGray || dst->format != kPixelFormatGray) return kStyleBadArgument;
  const WorkBuffer work(dst->width, kGrayWorkBytesPerColumn);
  return ResizePlane(work, src, dst);
}

int32_t DownscaleYuvImage(const ImageDescriptor* src, ImageDescriptor* dst) {
  if (!HasTwoPlanes(src) || !HasTwoPlanes(dst)) return kStyleBadArgument;
  const WorkBuffer work(dst->width, kYuvWorkBytesPerColumn);
  return ResizeYuv420(work.data(), work.bytes(), src, dst);
}

int32_t UpscaleYuvImage(const ImageDescriptor* src, ImageDescriptor* dst) {
  if (!HasTwoPlanes(src) || !HasTwoPlanes(dst)) return kStyleBadArgument;
  if (src->format != kPixelFormatNv12 && src->format != kPixelFormatNv21) return kStyleBadArgument;
  // Sized for the full luma width, so the same buffer also serves the chroma planes, which are
  // half as wide.
  const WorkBuffer work(dst->width, kGrayWorkBytesPerColumn);
  if (!work.data()) return kStyleNoMemory;
  int32_t err = ResizePlane(work, src, dst);
  if (err != kStyleOk) return err;

  ChromaPlanes chroma;
  // A 1280 x 720 source has 640 x 360 chroma pairs. An odd side rounds down, and a side of 1 gives
  // 0, which ImageAlloc refuses with kStyleBadArgument.
  const int32_t srcPairs = src->width / 2, srcRows = src->height / 2;
  const int32_t dstPairs = dst->width / 2, dstRows = dst->height / 2;
  for (ImageDescriptor& image : chroma.small) {
    if ((err = ImageAlloc(nullptr, srcPairs, srcRows, kPixelFormatGray, &image, 0)) != kStyleOk) return err;
  }
  for (ImageDescriptor& image : chroma.large) {
    if ((err = ImageAlloc(nullptr, dstPairs, dstRows, kPixelFormatGray, &image, 0)) != kStyleOk) return err;
  }
  for (int32_t y = 0; y < srcRows; ++y) {
    const uint8_t* pairs = ImageRow(src, 1, y);
    uint8_t* first = ImageRow(&chroma.small[0], 0, y);
    uint8_t* second = ImageRow(&chroma.small[1], 0, y);
    for (int32_t x = 0; x < srcPairs; ++x) {
      first[x] = pairs[2 * x];
      second[x] = pairs[2 * x + 1];
    }
  }
  // The channels are resized apart because a gray resize of the interleaved plane would blend
  // neighbouring bytes, which belong to different channels.
  for (int c = 0; c < 2; ++c) {
    if ((err = ResizePlane(work, &chroma.small[c], &chroma.large[c])) != kStyleOk) return err;
  }
  for (int32_t y = 0; y < dstRows; ++y) {
    uint8_t* pairs = ImageRow(dst, 1, y);
    const uint8_t* first = ImageRow(&chroma.large[0], 0, y);
    const uint8_t* second = ImageRow(&chroma.large[1], 0, y);
    for (int32_t x = 0; x < dstPairs; ++x) {
      pairs[2 * x] = first[x];
      pairs[2 * x + 1] = second[x];
    }
  }
  return kStyleOk;
}

int32_t StyleResultOfResize(int32_t result) {
  if (result >= 0) return result;
  return result == -1 ? kStyleNoMemory : kStyleBadArgument;
}
