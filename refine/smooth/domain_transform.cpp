#include "refine/smooth/domain_transform.h"

#include <algorithm>
#include <cmath>

#include "platform/nu_mem.h"
#include "refine/smooth/domain_transform_passes.h"
#include "refocus/image/refocus_result.h"
#include "taskpool/banded_run.h"

namespace {

constexpr double kLargestCoordinate = 4294967295.0;

size_t RoundUp16(size_t bytes) { return (bytes + 15) & ~size_t{15}; }

// Everything the passes need beside the image library's matrices, in one heap
// block for the call: the band records and task ids, the exact divisors of
// every window width, and each band's scratch rows.
class PassBlock {
 public:
  explicit PassBlock(int32_t longerSide)
      : divisorCount_(std::min(longerSide, kExactDivisorLimit) + 1),
        scratchBytes_(RoundUp16(DomainTransformScratchBytes(longerSide))),
        divisorsAt_(RoundUp16(sizeof(Records))),
        scratchAt_(divisorsAt_ + RoundUp16(sizeof(uint64_t) * static_cast<size_t>(divisorCount_))),
        block_(static_cast<uint8_t*>(NuMemAlloc(nullptr, scratchAt_ + scratchBytes_ * kDomainTransformBands))) {
    if (block_) FillExactDivisors(divisors(), divisorCount_);
  }
  ~PassBlock() { NuMemFree(nullptr, block_); }
  PassBlock(const PassBlock&) = delete;
  PassBlock& operator=(const PassBlock&) = delete;

  bool ok() const { return block_ != nullptr; }

  // Bands over the rows of `src`, equal strips with the remainder in the
  // last, each writing its rows as columns of `dst`.
  DomainTransformBand* Split(const qvx::Mat& src, const qvx::Mat& guide, qvx::Mat& dst, uint32_t ratio,
                             int64_t radius) {
    DomainTransformBand* bands = records()->bands;
    const int32_t strip = src.rows / kDomainTransformBands;
    for (int32_t k = 0; k < kDomainTransformBands; ++k) {
      uint8_t* scratch = block_ + scratchAt_ + scratchBytes_ * static_cast<size_t>(k);
      DomainTransformBand& b = bands[k];
      b.index = k;
      b.src = src.data;
      b.srcStep = src.step;
      b.guide = guide.data;
      b.guideStep = guide.step;
      b.width = src.cols;
      b.dst = dst.data;
      b.dstStep = dst.step;
      b.ratio = ratio;
      b.radius = radius;
      b.divisors = divisors();
      b.divisorCount = divisorCount_;
      b.coords = static_cast<uint32_t*>(static_cast<void*>(scratch));
      b.block = scratch + sizeof(uint32_t) * static_cast<size_t>(src.cols);
      b.rowStart = k * strip;
      b.rowEnd = k == kDomainTransformBands - 1 ? src.rows : (k + 1) * strip;
    }
    return bands;
  }
  int32_t* ids() { return records()->ids; }

 private:
  struct Records {
    DomainTransformBand bands[kDomainTransformBands];
    int32_t ids[kDomainTransformBands];
  };
  // Every part of the block starts at a multiple of 16 bytes from its aligned
  // start, so each is aligned for what it holds.
  Records* records() { return static_cast<Records*>(static_cast<void*>(block_)); }
  uint64_t* divisors() { return static_cast<uint64_t*>(static_cast<void*>(block_ + divisorsAt_)); }

  int32_t divisorCount_;
  size_t scratchBytes_;
  size_t divisorsAt_;
  size_t scratchAt_;
  uint8_t* block_;
};

}  // namespace

int64_t DomainTransformRadius(float sigmaS, int32_t iterations, int32_t i) {
  const float s = sigmaS * 1.7320508f;
  const float k = 1.0f / std::sqrt(std::pow(4.0f, static_cast<float>(iterations)) - 1.0f);
  const float radius = 0.5f + ((s * std::exp2(static_cast<float>(iterations - i))) * k) * 1.7320508f;
  if (!(radius >= 0.0f)) return 0;
  constexpr float kWidest = 4294967296.0f;
  return radius >= kWidest ? static_cast<int64_t>(kWidest) : static_cast<int64_t>(radius);
}

int DomainTransformFilter(TaskPool* pool, qvx::Mat& plane, float sigmaS, float sigmaR, int32_t iterations) {
  if (plane.type() != QVX_8UC1) return kRefocusBadArgument;
  const float ratio = sigmaS / sigmaR;
  if (!std::isfinite(ratio) || !(ratio > 0.0f) || ratio != std::trunc(ratio)) return kRefocusBadArgument;
  const int32_t rows = plane.rows, cols = plane.cols;
  if (rows < 1 || cols < 1) return kRefocusOk;
  if (!plane.data) return kRefocusBadArgument;
  // The steps of a row or column add up to at most its length x (1 + 255 x ratio).
  if (static_cast<double>(std::max(rows, cols)) * (1.0 + 255.0 * static_cast<double>(ratio)) > kLargestCoordinate) {
    return kRefocusBadArgument;
  }
  // Without a pass the plane stays as it is; the coordinates would go unread.
  if (iterations < 1) return kRefocusOk;
  PassBlock block(std::max(rows, cols));
  if (!block.ok()) return kRefocusNoMemory;
  const uint32_t weight = static_cast<uint32_t>(ratio);

  // The plane's columns as rows: the guide of the column pass.
  qvx::Mat columns(cols, rows, QVX_8UC1);
  RunBandTasks(pool, DomainTransformTransposeTask, block.Split(plane, plane, columns, 0, 0), kDomainTransformBands,
               block.ids());
  // The row pass of a later iteration still steps along the plane as it came.
  qvx::Mat original;
  if (iterations > 1) {
    plane.copyTo(original);
  } else {
    original = plane;
  }

  qvx::Mat transposed(cols, rows, QVX_8UC1);
  for (int32_t i = 1; i <= iterations; ++i) {
    const int64_t radius = DomainTransformRadius(sigmaS, iterations, i);
    RunBandTasks(pool, DomainTransformBoxTask, block.Split(plane, original, transposed, weight, radius),
                 kDomainTransformBands, block.ids());
    RunBandTasks(pool, DomainTransformBoxTask, block.Split(transposed, columns, plane, weight, radius),
                 kDomainTransformBands, block.ids());
  }
  return kRefocusOk;
}

int DomainTransformSmoothPlane(TaskPool* pool, ImageDescriptor* gray, float sigmaS, float sigmaR, int32_t iterations) {
  if (!gray) return kRefocusBadArgument;
  if (gray->width < 1 || gray->height < 1) {
    // Nothing to smooth, but the sigmas are still checked.
    qvx::Mat none(0, 0, QVX_8UC1, nullptr, -1);
    return DomainTransformFilter(pool, none, sigmaS, sigmaR, iterations);
  }
  if (!gray->plane[0] || gray->pitch[0] < gray->width) return kRefocusBadArgument;
  qvx::Mat plane(gray->height, gray->width, QVX_8UC1, gray->plane[0], gray->pitch[0]);
  return DomainTransformFilter(pool, plane, sigmaS, sigmaR, iterations);
}
