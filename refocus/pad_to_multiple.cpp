/*
 * Rounds both sides of an image up, allocates the larger image in the same format and copies plane
 * by plane while mirroring the new margins. PadToMultiple does all its checks before it allocates,
 * so a refused call leaves the target as it was. Image content keeps its coordinates, because
 * margins are added only at the right and bottom.
 */
#include "refocus/pad_to_multiple.h"

#include "qvx/border.h"
#include "qvx/mat.h"
#include "qvx/types.h"
#include "refocus/image/image_check.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"

namespace {

// The switch in PadToMultiple treats its default case as I420, so a format added here needs a case
// of its own there.
bool Paddable(uint32_t format) {
  return format == kPixelFormatGray || format == kPixelFormatBgr || format == kPixelFormatNv12 ||
         format == kPixelFormatNv21 || format == kPixelFormatI420;
}

// The mask clears the low bits, which rounds correctly only for a power of two: 1080 with 16 gives
// 1095, then 1088.
int32_t RoundUp(int32_t v, int32_t multiple) { return (v + multiple - 1) & ~(multiple - 1); }

// src's plane p, of rows x cols elements of `type`, into dst's plane p with
// the margins added; both are headers over the descriptors' memory.
void PadPlane(const ImageDescriptor& src, ImageDescriptor* dst, int32_t p, int32_t rows, int32_t cols, int32_t dstRows,
              int32_t dstCols, int32_t type) {
  const qvx::Mat in(rows, cols, type, src.plane[p], src.pitch[p]);
  qvx::Mat out(dstRows, dstCols, type, dst->plane[p], dst->pitch[p]);
  // Reflect-101 leaves the edge element out: a row a b c d widened by two continues with c b.
  qvx::addBorder(in, out, 0, dstRows - rows, 0, dstCols - cols, qvx::BORDER_REFLECT_101, nullptr);
}

}  // namespace

int PadToMultiple(MemMgr mm, const ImageDescriptor* src, int32_t multiple, ImageDescriptor* dst) {
  if (!src || !src->plane[0] || !dst || multiple < 2 || dst->plane[0]) return kRefocusBadArgument;
  if (!Paddable(src->format)) return kRefocusUnsupported;
  int r = CheckImage(src);
  if (r != kRefocusOk) return r;
  const int32_t w = RoundUp(src->width, multiple);
  const int32_t h = RoundUp(src->height, multiple);
  if ((r = CreateImage(mm, w, h, src->format, dst)) != kRefocusOk) return r;

  switch (src->format) {
    case kPixelFormatGray:
      PadPlane(*src, dst, 0, src->height, src->width, h, w, QVX_8UC1);
      break;
    case kPixelFormatBgr:
      PadPlane(*src, dst, 0, src->height, src->width, h, w, QVX_8UC3);
      break;
    case kPixelFormatNv12:
    case kPixelFormatNv21:
      PadPlane(*src, dst, 0, src->height, src->width, h, w, QVX_8UC1);
      // Chroma sizes are halves of the luma sizes; w and h are even because multiple is at least
      // 2. Eight added luma rows mean four chroma rows. The two-channel type keeps each chroma
      // pair together when mirrored.
      PadPlane(*src, dst, 1, src->height / 2, src->width / 2, h / 2, w / 2, QVX_8UC2);
      break;
    default:  // I420
      PadPlane(*src, dst, 0, src->height, src->width, h, w, QVX_8UC1);
      PadPlane(*src, dst, 1, src->height / 2, src->width / 2, h / 2, w / 2, QVX_8UC1);
      PadPlane(*src, dst, 2, src->height / 2, src->width / 2, h / 2, w / 2, QVX_8UC1);
      break;
  }
  return kRefocusOk;
}
