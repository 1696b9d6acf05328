/*
 * Checks a frame's source and destination and readies the images and the face record used around
 * them. The source check comes first, since PrepareWorkImage does not look at whether its plane
 * lookup failed. Both Prepare functions keep a block from call to call and replace it only when
 * their layout test fails, so callers pass the same descriptor back each time, zeroed before its
 * first use.
 */
#include "interface/frame_images.h"

#include <cstring>

#include "interface/image_planes.h"

namespace {

bool ProcessFormat(uint32_t format) {
  return format == kPixelFormatYuyv || format == kPixelFormatI420 || format == kPixelFormatYv12 ||
         format == kPixelFormatNv12 || format == kPixelFormatNv21;
}

bool SameLayout(const ImageDescriptor& a, const ImageDescriptor& b) {
  if (a.format != b.format || a.width != b.width || a.height != b.height) return false;
  for (int i = 0; i < 4; ++i) {
    // Pitches of planes the format lacks are 0 in both the wanted layout and a work image made
    // from it, so comparing all four is exact.
    if (a.pitch[i] != b.pitch[i]) return false;
  }
  return true;
}

}  // namespace

int32_t CheckFrameSource(const ImageDescriptor& src) {
  if (!ProcessFormat(src.format)) return 3;
  return ImagePlanesUsable(src) ? 0 : 2;
}

int32_t CheckFrameDestination(const ImageDescriptor& src, const ImageDescriptor& dst) {
  if (dst.format != src.format || dst.width != src.width || dst.height != src.height) return 2;
  return ImagePlanesUsable(dst) ? 0 : 2;
}

bool SharesPlanes(const quorvel::ImageDescriptor& src, const quorvel::ImageDescriptor& dst) {
  if (&src == &dst) return true;
  for (const uint8_t* d : dst.plane) {
    // Planes a format lacks are null on both sides and must not count as shared.
    if (!d) continue;
    for (const uint8_t* s : src.plane) {
      if (d == s) return true;
    }
  }
  return false;
}

int32_t PrepareWorkImage(const ImageDescriptor& src, ImageDescriptor* workImage) {
  // Only the pitches of the planes the format has: a host may leave stray
  // values in the others.
  ImageDescriptor wanted{};
  wanted.format = src.format;
  wanted.width = src.width;
  wanted.height = src.height;
  PlaneExtent extent;
  PlaneExtentsOf(src.format, src.width, src.height, &extent);
  for (int i = 0; i < extent.planes; ++i) wanted.pitch[i] = src.pitch[i];
  if (workImage->plane[0] && SameLayout(wanted, *workImage)) return 0;
  // Must come before the assignment below, which overwrites plane[0], the block's only owner.
  FreeImagePlanes(workImage);
  *workImage = wanted;
  if (AllocImagePlanes(workImage, 0) == 0) {
    FreeImagePlanes(workImage);
    return 4;
  }
  return 0;
}

int32_t PrepareGrayImage(int32_t width, int32_t height, ImageDescriptor* image) {
  if (image->plane[0] && image->width == width && image->height == height) return 0;
  FreeImagePlanes(image);
  image->format = kPixelFormatGray;
  image->width = width;
  image->height = height;
  // The freed descriptor has pitches of 0, so the rows come out tightly packed: 320 x 240 takes
  // 76800 bytes.
  const uint32_t size = AllocImagePlanes(image, 0);
  if (size == 0) {
    FreeImagePlanes(image);
    return 4;
  }
  std::memset(image->plane[0], 0, size);
  return 0;
}

RefocusFaceInfo FrameFaceInfo(const ImageDescriptor& src, int32_t orientation, FaceList* faces) {
  RefocusFaceInfo info{};
  info.rtRoi = FaceRect{0, 0, src.width, src.height};
  info.pFaceList = faces;
  info.imgOrient = orientation;
  info.FocusRect = nullptr;
  return info;
}
