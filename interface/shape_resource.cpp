/*
 * Decodes a scrambled resource into a gray square picture, makes such resources, and rotates
 * pictures by quarter turns. Loading and encoding each create a descrambler for the one call and
 * hand it the same build key, so what one writes the other can read. Loading decodes straight into
 * the caller's picture and reuses its pixels when the layout already fits.
 */
#include "interface/shape_resource.h"

#include <cstring>

#include "interface/descrambler.h"
#include "interface/image_planes.h"
#include "interface/shape_resource_key.h"
#include "taskpool/rotate_plane.h"

namespace {

// The pitch must equal the width too, because the decoder fills the plane as one run of bytes and
// knows nothing of rows.
bool IsShapeImage(const ImageDescriptor& image) {
  return image.plane[0] && image.format == kPixelFormatGray && image.width == kShapeSide &&
         image.height == kShapeSide && image.pitch[0] == kShapeSide;
}

// A descrambler that releases itself at the end of the scope.
class ScopedDescrambler {
 public:
  ScopedDescrambler() {
    if (CreateDescrambler(kDescramblerXorPermute, &d_) != 0) d_ = nullptr;
  }
  ~ScopedDescrambler() {
    if (d_) d_->Release();
  }
  ScopedDescrambler(const ScopedDescrambler&) = delete;
  ScopedDescrambler& operator=(const ScopedDescrambler&) = delete;
  Descrambler* get() const { return d_; }

 private:
  Descrambler* d_ = nullptr;
};

}  // namespace

int32_t LoadShapeResource(const uint8_t* data, uint32_t size, ImageDescriptor* shape) {
  // The upper limit is the plane's size, 142 x 142 = 20164 bytes; Decode is not told how large its
  // destination is.
  if (!data || size == 0 || size > kShapeResourceBytes || !shape) return -1;
  // Made before the shape is touched, so a failure here leaves the old picture whole.
  ScopedDescrambler descrambler;
  if (!descrambler.get()) return -1;
  if (!IsShapeImage(*shape)) {
    FreeImagePlanes(shape);
    shape->format = kPixelFormatGray;
    shape->width = kShapeSide;
    shape->height = kShapeSide;
    if (AllocImagePlanes(shape, 0) == 0) {
      FreeImagePlanes(shape);
      return -1;
    }
    std::memset(shape->plane[0], 0, kShapeResourceBytes);
  }
  const uint32_t decoded =
      descrambler.get()->Decode(data, size, kShapeResourceKey, kShapeResourceKeySize, shape->plane[0], 0);
  return decoded == 1 ? 0 : -1;
}

bool EncodeShapeResource(const uint8_t* plane, uint8_t* resource) {
  ScopedDescrambler descrambler;
  if (!plane || !resource || !descrambler.get()) return false;
  return descrambler.get()->Encode(plane, kShapeResourceBytes, kShapeResourceKey, kShapeResourceKeySize, resource, 0) ==
         1;
}

int32_t RotateShapeImage(const ImageDescriptor* src, int32_t degrees, ImageDescriptor* dst) {
  if (!src || !dst) return 0;
  // -90 becomes 270 and ends as angle 90, while -400 becomes -40, matches no range and leaves dst
  // alone.
  const int32_t d = degrees < 0 ? degrees + 360 : degrees;
  int32_t angle = 0;
  if (d >= 45 && d < 135) {
    angle = 270;
  } else if (d >= 135 && d < 225) {
    angle = 180;
  } else if (d >= 225 && d < 315) {
    angle = 90;
  } else {
    return 0;
  }
  RotatePlane90(angle, src->plane[0], src->pitch[0], src->width, src->height, dst->plane[0], dst->pitch[0], dst->width,
                dst->height);
  return 0;
}
