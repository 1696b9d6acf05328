/*
 * Checks the three images, derives a confidence byte for each target pixel and passes everything
 * to the solver, which writes into the destination. The confidence map shares the target's pitch,
 * so one offset addresses the same pixel in both. Each step runs only if the one before it
 * succeeded.
 */
#include "refine/stage/bilateral_solver_driver.h"

#include <cstddef>

#include "refine/mask/mask_confidence.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/pixel_format_info.h"
#include "refocus/image/refocus_result.h"

namespace {

// The solver reads three bytes per guide pixel.
bool ThreeBytesAPixel(uint32_t format) {
  // A format the lookup does not know counts as a mismatch, so the driver rejects it.
  PixelFormatInfo info{};
  return PixelFormatInfoOf(format, &info) && info.planes == 1 && info.lumaBytes == 3;
}

bool HasPlane(const ImageDescriptor* image) { return image && image->plane[0]; }

// The confidence map: one byte per target pixel at the target's pitch, as the
// confidence builder writes it.
class ConfidenceBlock {
 public:
  // Owning the block here frees it on every return path of the driver; copying is deleted because
  // two owners would free it twice.
  ConfidenceBlock(MemMgr mm, size_t bytes) : mm_(mm), data_(static_cast<uint8_t*>(NuMemAlloc(mm, bytes))) {}
  ~ConfidenceBlock() { NuMemFree(mm_, data_); }
  ConfidenceBlock(const ConfidenceBlock&) = delete;
  ConfidenceBlock& operator=(const ConfidenceBlock&) = delete;

  uint8_t* data() const { return data_; }

 private:
  MemMgr mm_;
  uint8_t* data_;
};

}  // namespace

int BilateralSolverDriver(MemMgr mm, TaskPool* pool, const ImageDescriptor* target, int32_t boxFirst,
                          const ImageDescriptor* guide, const BilateralSolverParams* params, int32_t gain,
                          ImageDescriptor* dst) {
  if (!HasPlane(target) || !HasPlane(guide) || !HasPlane(dst) || !params) return kRefocusBadArgument;
  const int32_t width = target->width, height = target->height;
  if (guide->width != width || guide->height != height || dst->width != width || dst->height != height) {
    return kRefocusBadArgument;
  }
  if (!ThreeBytesAPixel(guide->format)) return kRefocusBadArgument;
  // These bounds also protect the size computed below, where a negative pitch or height would
  // become a huge size_t.
  if (width < 1 || height < 1 || target->pitch[0] < width || gain < 0 || gain > 255) return kRefocusBadArgument;

  const int32_t pitch = target->pitch[0];
  // Sized by pitch, not width: a 640 x 480 target with pitch 704 needs 704 * 480 = 337920 bytes.
  ConfidenceBlock confidence(mm, static_cast<size_t>(pitch) * static_cast<size_t>(height));
  if (!confidence.data()) return kRefocusNoMemory;
  int result = kRefocusOk;
  if (gain != 0) {
    result =
        MaskConfidenceFromSoftMask(mm, pool, target->plane[0], width, height, pitch, boxFirst, gain, confidence.data());
    if (result != kRefocusOk) return result;
  } else {
    NuMemSet(confidence.data(), 10, static_cast<size_t>(pitch) * static_cast<size_t>(height));
  }
  // When solving in place the destination already holds the target, so no copy is needed.
  if (target != dst && (result = CopyImage(target, dst)) != kRefocusOk) return result;
  return BilateralSolverRun(pool, guide->plane[0], width, height, guide->pitch[0], target->plane[0], pitch,
                            confidence.data(), pitch, params, dst->plane[0], dst->pitch[0]);
}
