/*
 * Turns the job's level into luma and chroma taps, then takes one of two routes. The direct one
 * blurs halfSource straight into halfOut; the other builds a subject-filled temporary from the
 * quarter image, blurs it into quarterOut and doubles the planes into halfOut. On the second route
 * a failed step skips the later ones but still reaches the release of the temporary.
 */
#include "refocus/filter/gaussian_level_blur.h"

#include "refocus/filter/gaussian_taps.h"
#include "refocus/filter/separable_blur.h"
#include "refocus/filter/subject_fill.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "refocus/resample/upscale.h"

namespace {

constexpr int32_t kBlurBands = 4;

bool UseDirectPath(const GaussianLevelJob& job) {
  // With minNetSide 256 a halfOut of height 1000 goes direct (500 < 512) and one of 1024 does not
  // (512 < 512 fails); with 0 no valid height passes. The 64-bit product keeps the doubling from
  // overflowing.
  return job.forceQuarter == 0 && job.halfOut->height / 2 < 2 * static_cast<int64_t>(job.minNetSide);
}

bool HasPlanesOf(const ImageDescriptor& image, uint32_t format) {
  const int planes = format == kPixelFormatI420 ? 3 : 2;
  for (int p = 0; p < planes; ++p)
    if (!image.plane[p]) return false;
  return true;
}

void DoubleIntoHalf(const GaussianLevelJob& job, uint32_t format) {
  const ImageDescriptor* q = job.quarterOut;
  ImageDescriptor* h = job.halfOut;
  TaskPool* pool = job.workspace.pool;
  uint8_t* scratch = job.workspace.scratch;
  // Both sizes come from halfOut: at 640 x 480 luma grows from 320 x 240 and chroma from 160 x 120
  // to 320 x 240, so quarterOut must be at least that large.
  BilinearUpscale2x(pool, q->plane[0], h->width / 2, h->height / 2, q->pitch[0], h->plane[0], h->width, h->height,
                    h->pitch[0], scratch);
  if (format == kPixelFormatNv12 || format == kPixelFormatNv21) {
    InterleavedUvUpscale2x(pool, q->plane[1], h->width / 4, h->height / 4, q->pitch[1], h->plane[1], h->width / 2,
                           h->height / 2, h->pitch[1]);
  } else {
    for (int p = 1; p <= 2; ++p)
      BilinearUpscale2x(pool, q->plane[p], h->width / 4, h->height / 4, q->pitch[p], h->plane[p], h->width / 2,
                        h->height / 2, h->pitch[p], scratch);
  }
}

}  // namespace

int GaussianLevelBlur(GaussianLevelJob* job) {
  if (!job || !job->halfOut) return kRefocusBadArgument;
  uint8_t lumaTaps[5];
  uint8_t chromaTaps[3];
  GaussianLevelTaps(job->level, lumaTaps, chromaTaps);
  if (UseDirectPath(*job)) {
    if (!job->halfSource) return kRefocusBadArgument;
    return SeparableBlurImage(&job->workspace, kBlurBands, job->halfSource, job->halfOut, lumaTaps, chromaTaps);
  }

  if (!job->quarterSource || !job->quarterOut) return kRefocusBadArgument;
  // Zeroed so that the release at the end has a defined descriptor even if creation fails.
  ImageDescriptor filled{};
  const MemMgr mm = job->workspace.mm;
  int result = CreateImageLike(mm, job->quarterSource, &filled);
  if (result == kRefocusOk)
    result = FillSubjectFromNeighbours(mm, job->workspace.pool, job->quarterSource, job->fillMask, &filled);
  if (result == kRefocusOk)
    result = SeparableBlurImage(&job->workspace, kBlurBands, &filled, job->quarterOut, lumaTaps, chromaTaps);
  // The blur has vouched for the format and the quarter image's planes.
  if (result == kRefocusOk && !HasPlanesOf(*job->halfOut, filled.format)) result = kRefocusBadArgument;
  if (result == kRefocusOk) DoubleIntoHalf(*job, filled.format);
  ReleaseImage(mm, &filled);
  return result;
}
