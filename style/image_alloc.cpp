/*
 * Works out how an image's planes lie in memory, and takes or returns the single block that holds
 * them. LayoutOf turns a format and a size into pitches, offsets and a byte total without touching
 * a record. ImageAlloc calls it twice, first to learn whether the format is known, then for the
 * real size, and fills the descriptor from the second answer. Plane 0 is the block's own address,
 * so ImageFree needs nothing else to release it.
 */
#include "style/image_alloc.h"

#include <cstddef>
#include <cstdint>

#include "style/style_result.h"

namespace {

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
int32_t Up4(int32_t n) { return (n + 3) & ~3; }

// Where a format's planes lie in its block, as offsets and pitches.
struct PlaneLayout {
  int32_t pitch[3];
  uint64_t offset[3];
  bool used[3];
  bool keep[3];  // a plane the format leaves to the record's previous value
  uint64_t bytes;
};

bool LayoutOf(uint32_t format, int32_t w, int32_t h, PlaneLayout* l) {
  *l = PlaneLayout{};
  l->used[0] = true;
  const uint64_t rows = static_cast<uint64_t>(h);
  switch (format) {
    case kPixelFormatBgr:
      l->pitch[0] = Up4(3 * w);
      break;
    case kStyleFormatRgba:
    case kStyleFormatBgra:
    case kStyleFormatInt32:
      l->pitch[0] = 4 * w;
      break;
    case kPixelFormatYuyv:
    case kPixelFormatUyvy:
      l->pitch[0] = Up4(2 * w);
      l->keep[1] = l->keep[2] = true;
      break;
    case kPixelFormatGray:
      l->pitch[0] = Up4(w);
      break;
    case kStyleFormatInt16:
      l->pitch[0] = Up4(2 * w);
      break;
    case kStyleFormatInt32x3:
      l->pitch[0] = 12 * w;
      break;
    case kPixelFormatI420:
    // A 6 x 4 I420 image gets pitches 8, 4 and 4, its chroma planes start at 32 and 40, and the
    // block is 48 bytes.
    case kPixelFormatI422: {
      const uint64_t chromaRows = format == kPixelFormatI420 ? rows / 2 : rows;
      l->pitch[0] = Up4(w);
      l->pitch[1] = l->pitch[2] = Up4(w / 2);
      l->used[1] = l->used[2] = true;
      l->offset[1] = static_cast<uint64_t>(l->pitch[0]) * rows;
      l->offset[2] = l->offset[1] + static_cast<uint64_t>(l->pitch[1]) * chromaRows;
      l->bytes = l->offset[2] + static_cast<uint64_t>(l->pitch[2]) * chromaRows;
      return true;
    }
    case kPixelFormatNv12:
    case kPixelFormatNv21:
    case kPixelFormatNv16:
    case kPixelFormatNv61: {
      const uint64_t chromaRows = format == kPixelFormatNv12 || format == kPixelFormatNv21 ? rows / 2 : rows;
      l->pitch[0] = l->pitch[1] = Up4(w);
      l->used[1] = true;
      l->keep[2] = true;
      l->offset[1] = static_cast<uint64_t>(l->pitch[0]) * rows;
      l->bytes = l->offset[1] + static_cast<uint64_t>(l->pitch[1]) * chromaRows;
      return true;
    }
    default:
      return false;
  }
  l->bytes = static_cast<uint64_t>(l->pitch[0]) * rows;
  return true;
}

}  // namespace

int32_t ImageAlloc(MemMgr mm, int32_t width, int32_t height, uint32_t format, ImageDescriptor* out, int32_t evenSize) {
  if (!out || width < 1 || height < 1) return kStyleBadArgument;
  PlaneLayout layout;
  // Probing with a tiny size refuses an unknown format before the record changes and before the
  // real width is multiplied.
  if (!LayoutOf(format, 2, 2, &layout)) return kStyleUnsupported;
  if (evenSize) {
    if (width == 1 || height == 1) return kStyleBadArgument;
    width &= ~1;
    height &= ~1;
  }
  // Sides near the i32 limit overflow the pitches, and big images the address
  // space of a 32-bit target: such a block cannot be had.
  out->plane[0] = nullptr;
  // The widest pitch is 12 bytes per pixel and Up4 adds up to 3, so widths up to 178956970 keep
  // LayoutOf's 32-bit products in range.
  if (width > (INT32_MAX - 3) / 12) return kStyleNoMemory;
  LayoutOf(format, width, height, &layout);
  // Where size_t has 32 bits the cast would cut the total, and the block would be too small for
  // the offsets.
  if (static_cast<size_t>(layout.bytes) != layout.bytes) return kStyleNoMemory;
  uint8_t* block = static_cast<uint8_t*>(NuMemAlloc(mm, static_cast<size_t>(layout.bytes)));
  out->plane[0] = block;
  if (!block) return kStyleNoMemory;
  out->pitch[0] = layout.pitch[0];
  for (int p = 1; p < 3; ++p) {
    if (layout.keep[p]) continue;
    out->plane[p] = layout.used[p] ? block + layout.offset[p] : nullptr;
    out->pitch[p] = layout.used[p] ? layout.pitch[p] : 0;
  }
  out->format = format;
  out->width = width;
  out->height = height;
  return kStyleOk;
}

void ImageFree(MemMgr mm, ImageDescriptor* image) {
  if (!image || !image->plane[0]) return;
  // Planes 1 and 2 lie in the same block, so one free releases them too. Their pointers are not
  // cleared; plane 0 alone tells whether the image holds memory.
  NuMemFree(mm, image->plane[0]);
  image->plane[0] = nullptr;
}
