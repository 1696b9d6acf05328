/*
 * Works out how the planes of an image lie in memory, and allocates, checks and copies images on
 * that basis. A format code becomes a pixel kind, the kind gives the rows and the least pitches,
 * and from these follow block size, plane offsets and usability. AllocImagePlanes chains these
 * steps and leaves the block in the descriptor, whose plane[0] FreeImagePlanes later releases. A
 * pitch or block size too large for its type comes back as 0.
 */
#include "interface/image_planes.h"

#include <cstring>
#include <limits>

#include "platform/nu_mem.h"

namespace {

constexpr int32_t kMaxPlanes = 4;

int32_t RoundPitch(int64_t pitch, int32_t align) {
  if (align < 0) return 0;
  // Rounds up in 64 bits: a pitch of 642 with align 16 gives 657 / 16 = 41, so 656.
  if (align > 0) pitch = (pitch + align - 1) / align * align;
  return pitch > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(pitch);
}

bool SinglePlaneByBits(int32_t kind) { return (kind >= 128 && kind <= 135) || kind == 148; }
bool SinglePlaneWide(int32_t kind) { return (kind >= 144 && kind <= 147) || kind == 150 || kind == 5; }
bool TwoPlanes(int32_t kind) { return kind == 1 || kind == 2 || kind == 9; }
// Chroma planes of half height after the luma.
bool ThreePlanesHalfHeight(int32_t kind) { return kind == 3 || kind == 4 || kind == 7; }
// Chroma planes of full height.
bool ThreePlanesFullHeight(int32_t kind) { return kind == 6 || kind == 8; }
// Must accept the same kinds as PlaneRows. Kinds 136 to 143 and 149 have format codes but no
// layout.
bool HasLayout(int32_t kind) {
  return SinglePlaneByBits(kind) || SinglePlaneWide(kind) || TwoPlanes(kind) || ThreePlanesHalfHeight(kind) ||
         ThreePlanesFullHeight(kind);
}

// Plane sizes by rows of each plane; false when a value is out of range.
bool PlaneRows(int32_t height, int32_t kind, int32_t rows[kMaxPlanes], int32_t* planes) {
  for (int i = 0; i < kMaxPlanes; ++i) rows[i] = 0;
  // An odd height rounds down: 5 luma rows go with 2 chroma rows, and a height of 1 has no chroma
  // rows.
  const int32_t half = height >> 1;
  if (SinglePlaneByBits(kind) || SinglePlaneWide(kind)) {
    rows[0] = height;
    *planes = 1;
  } else if (TwoPlanes(kind)) {
    rows[0] = height;
    rows[1] = half;
    *planes = 2;
  } else if (ThreePlanesHalfHeight(kind)) {
    rows[0] = height;
    rows[1] = rows[2] = half;
    *planes = 3;
  } else if (ThreePlanesFullHeight(kind)) {
    rows[0] = rows[1] = rows[2] = height;
    *planes = 3;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int32_t FormatToPixelKind(uint32_t format) {
  switch (format) {
    case 0x802:
      return 1;
    case 0x801:
      return 2;
    case 0x601:
      return 3;
    case 0x605:
      return 4;
    case 0x501:
      return 5;
    case 0x603:
      return 6;
    case 0x602:
      return 7;
    case 0x604:
      return 8;
    case 0x805:
      return 9;
    case 0x302:
      return 128;
    case 0x304:
      return 129;
    case 0x201:
      return 130;
    case 0x204:
      return 131;
    case 0x101:
      return 132;
    case 0x105:
      return 133;
    case 0x701:
      return 134;
    case 0xC02:
      return 135;
    case 0x305:
      return 148;
    case 0xE01:
      return 149;
    case 0xE81:
      return 150;
    default:
      // 0xD01 to 0xD0C become 136 to 147 in order; of these only 0xD09 and above, kinds 144 to
      // 147, have a layout.
      if (format >= 0xD01 && format <= 0xD0C) return static_cast<int32_t>(136 + (format - 0xD01));
      return 0;
  }
}

int32_t PixelKindBits(int32_t kind) {
  if (kind == 128 || kind == 129 || kind == 148) return 32;
  if (kind == 130 || kind == 131) return 24;
  if (kind == 132 || kind == 133 || kind == 135 || (kind >= 144 && kind <= 147) || kind == 150) return 16;
  if (kind == 134) return 8;
  return 0;
}

void ComputePitches(int32_t width, int32_t kind, int32_t pitch[4], int32_t align, int32_t unit) {
  for (int i = 0; i < kMaxPlanes; ++i) pitch[i] = 0;
  if (width < 0 || unit < 0) return;
  const int64_t w = width;
  const int64_t u = unit;
  if (SinglePlaneByBits(kind)) {
    // The unit is not used here, as the kind's bits already fix the pixel size: at 24 bits, 100
    // pixels take 300 bytes.
    pitch[0] = RoundPitch(w * (PixelKindBits(kind) / 8), align);
  } else if (SinglePlaneWide(kind)) {
    pitch[0] = RoundPitch(w * u * 2, align);
  } else if (TwoPlanes(kind)) {
    // Interleaved chroma has half as many samples across but two values in each, so its row is as
    // long as the luma row.
    pitch[0] = pitch[1] = RoundPitch(w * u, align);
  } else if (kind == 3 || kind == 4 || kind == 6) {
    pitch[0] = RoundPitch(w * u, align);
    // Each plane is rounded on its own: width 100 with align 64 and unit 1 gives 128 for luma and
    // 64 for chroma.
    pitch[1] = pitch[2] = RoundPitch((w / 2) * u, align);
  } else if (kind == 7 || kind == 8) {
    pitch[0] = pitch[1] = pitch[2] = RoundPitch(w * u, align);
  }
}

uint32_t ImageBufferSize(int32_t width, int32_t height, int32_t kind, const int32_t pitch[4]) {
  int32_t rows[kMaxPlanes];
  int32_t planes = 0;
  if (width < 0 || height < 0 || !PlaneRows(height, kind, rows, &planes)) return 0;
  uint64_t size = 0;
  for (int i = 0; i < planes; ++i) {
    if (pitch[i] < 0) return 0;
    // Rows and pitches are below 2^31, so the sum of three products fits 64 bits. I420 at 640 x
    // 480 with pitches 640, 320 and 320 adds up to 307200 + 76800 + 76800 = 460800.
    size += static_cast<uint64_t>(rows[i]) * static_cast<uint64_t>(pitch[i]);
  }
  return size > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(size);
}

int32_t SetPlanePointers(int32_t width, int32_t height, int32_t kind, uint8_t* base, const int32_t pitch[4],
                         uint8_t* plane[4]) {
  (void)width;
  for (int i = 0; i < kMaxPlanes; ++i) plane[i] = nullptr;
  if (!base) return 2;
  int32_t rows[kMaxPlanes];
  int32_t planes = 0;
  if (!HasLayout(kind) || !PlaneRows(height, kind, rows, &planes)) return 3;
  size_t offset = 0;
  for (int i = 0; i < planes; ++i) {
    // Planes follow each other without gaps, as ImageBufferSize counts them: NV12 at 640 x 480
    // with pitch 640 has its chroma at 307200. Pitches are not checked here, so pass ones that
    // ImageBufferSize accepted.
    plane[i] = base + offset;
    offset += static_cast<size_t>(rows[i]) * static_cast<size_t>(pitch[i]);
  }
  return 0;
}

uint32_t AllocImagePlanes(ImageDescriptor* image, uint32_t align) {
  if (!image) return 0;
  // Drops an earlier block without freeing it, so a descriptor that owns one must go through
  // FreeImagePlanes first.
  image->plane[0] = nullptr;
  const int32_t kind = FormatToPixelKind(image->format);
  if (image->width < 1 || image->height < 1 || !HasLayout(kind)) return 0;
  const bool callerPitches = image->pitch[0] >= 1;
  int32_t pitch[kMaxPlanes];
  if (callerPitches) {
    int32_t least[kMaxPlanes];
    ComputePitches(image->width, kind, least, 0, 1);
    for (int i = 0; i < kMaxPlanes; ++i) {
      if (image->pitch[i] < least[i]) return 0;
      pitch[i] = image->pitch[i];
    }
  } else {
    const int32_t a =
        align > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ? -1 : static_cast<int32_t>(align);
    ComputePitches(image->width, kind, pitch, a, 1);
    if (pitch[0] < 1) return 0;
  }
  const uint32_t size = ImageBufferSize(image->width, image->height, kind, pitch);
  if (size == 0) return 0;
  auto* block = static_cast<uint8_t*>(NuMemAlloc(nullptr, size));
  if (!block) return 0;
  uint8_t* planes[kMaxPlanes];
  if (SetPlanePointers(image->width, image->height, kind, block, pitch, planes) != 0) {
    NuMemFree(nullptr, block);
    return 0;
  }
  for (int i = 0; i < kMaxPlanes; ++i) {
    image->plane[i] = planes[i];
    image->pitch[i] = pitch[i];
  }
  return size;
}

void FreeImagePlanes(ImageDescriptor* image) {
  if (!image) return;
  // Only plane[0] is a heap address; the other planes point inside its block. Clearing the
  // descriptor afterwards makes a second call do nothing.
  if (image->plane[0]) NuMemFree(nullptr, image->plane[0]);
  *image = ImageDescriptor{};
}

bool PlaneExtentsOf(uint32_t format, int32_t width, int32_t height, PlaneExtent* out) {
  const int32_t kind = FormatToPixelKind(format);
  *out = PlaneExtent{};
  if (width < 1 || height < 1 || !PlaneRows(height, kind, out->rows, &out->planes)) return false;
  int32_t least[kMaxPlanes];
  ComputePitches(width, kind, least, 0, 1);
  for (int i = 0; i < out->planes; ++i) {
    // At width 1, I420 chroma has 0 bytes a row: height 2 is refused because it has a chroma row,
    // while height 1 passes because it has none.
    if (least[i] < 1 && out->rows[i] > 0) return false;
    out->rowBytes[i] = least[i];
  }
  return true;
}

bool ImagePlanesUsable(const ImageDescriptor& image) {
  PlaneExtent extent;
  if (!PlaneExtentsOf(image.format, image.width, image.height, &extent)) return false;
  for (int i = 0; i < extent.planes; ++i) {
    // A plane without rows is not read or written, so its pointer may be null.
    if (extent.rows[i] == 0) continue;
    if (!image.plane[i] || image.pitch[i] < extent.rowBytes[i]) return false;
    const int64_t bytes = static_cast<int64_t>(image.pitch[i]) * extent.rows[i];
    if (bytes > std::numeric_limits<int32_t>::max()) return false;
  }
  return true;
}

int32_t CopyImagePlanes(const ImageDescriptor* src, ImageDescriptor* dst, int32_t whole) {
  if (!src || !dst || !src->plane[0] || !dst->plane[0]) return 2;
  if (src->format != dst->format || src->width != dst->width || src->height != dst->height) return 2;
  PlaneExtent extent;
  if (!PlaneExtentsOf(src->format, src->width, src->height, &extent)) {
    // The lookup fails alike for bad sides and for a missing layout, so the sides are tested again
    // to choose the code.
    return src->width < 1 || src->height < 1 ? 2 : 3;
  }
  if (!ImagePlanesUsable(*src) || !ImagePlanesUsable(*dst)) return 2;

  bool samePitches = true;
  for (int i = 0; i < extent.planes; ++i) samePitches = samePitches && src->pitch[i] == dst->pitch[i];
  // The block copy relies on the planes lying back to back after plane[0], so whole is only for
  // images laid out as SetPlanePointers does. It copies the row padding too.
  if (whole && samePitches) {
    const uint32_t size = ImageBufferSize(src->width, src->height, FormatToPixelKind(src->format), src->pitch);
    if (size == 0) return 3;
    if (src->plane[0] != dst->plane[0]) std::memmove(dst->plane[0], src->plane[0], size);
    return 0;
  }
  for (int i = 0; i < extent.planes; ++i) {
    const uint8_t* from = src->plane[i];
    uint8_t* to = dst->plane[i];
    if (from == to && src->pitch[i] == dst->pitch[i]) continue;
    // Copies only the bytes that hold pixels, leaving the padding of dst's rows as it was.
    for (int32_t y = 0; y < extent.rows[i]; ++y) {
      std::memmove(to + static_cast<size_t>(y) * dst->pitch[i], from + static_cast<size_t>(y) * src->pitch[i],
                   static_cast<size_t>(extent.rowBytes[i]));
    }
  }
  return 0;
}
