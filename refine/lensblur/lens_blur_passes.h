// The passes of the lens blur over one plane: pixel values times their
// weights, the summed-area tables of weights and of weighted values, and the
// weighted mean of every blurred pixel read from those tables span by span.
// Bands and images go to a task pool when one is given; the band records come
// from the system heap.
#pragma once

#include <cstdint>
#include <vector>

#include "qvx/mat.h"
#include "refine/lensblur/lens_kernel.h"
#include "taskpool/task_pool.h"

// Bands never exceed this count, so that a pass has no more tasks pending.
constexpr int32_t kLensBlurMaxBands = 8;
// Pixels whose blur map is below this value are copied, not blurred.
constexpr int32_t kLensBlurMinLevel = 15;

struct PremultiplyBand {
  int32_t index;  // not read by the task
  const uint8_t* src;
  int32_t srcPitch;
  const void* weights;
  int32_t weightPitch;
  int32_t width;
  int32_t height;  // not read by the task
  int32_t channels;
  int32_t wideWeights;
  void* dst;
  int32_t dstPitch;
  int32_t rowStart;
  int32_t rowEnd;  // exclusive
};

// The pairs of source cell and sum width of an integral image.
enum IntegralKind : int32_t {
  kIntegral8To32 = 0,
  kIntegral16To32 = 1,
  kIntegral16To64 = 2,
  kIntegral32To64 = 3,
};

struct IntegralTask {
  const qvx::Mat* src;
  qvx::Mat* dst;
  int32_t channels;
  int32_t kind;  // IntegralKind
};

struct LensBlurBand {
  int32_t index;  // not read by the task
  const BlurKernel* kernel;
  const uint8_t* src;
  int32_t srcPitch;
  const uint8_t* map;
  int32_t mapPitch;
  int32_t width;
  int32_t height;  // not read by the task
  const uint64_t* valueIntegral;
  int32_t valueStep;  // bytes
  const uint32_t* weightIntegral;
  int32_t weightStep;  // bytes
  int32_t pad;
  uint8_t* dst;
  int32_t dstPitch;
  int32_t rowStart;
  int32_t rowEnd;  // exclusive
};

// dst = src x weight for each of `channels` (1 or 3) interleaved values of
// every pixel: 8-bit weights give 16-bit products, 16-bit weights
// (wideWeights 1) 32-bit ones. min(bands, 8) bands on the pool. 4 when the
// band records cannot be had, else 0.
int PremultiplyWeightsPass(TaskPool* pool, int32_t bands, const uint8_t* src, int32_t srcPitch, const void* weights,
                           int32_t weightPitch, int32_t width, int32_t height, int32_t channels, int32_t wideWeights,
                           void* dst, int32_t dstPitch);
void PremultiplyWeightsTask(void* band);
void PremultiplyWeightsRows(const uint8_t* src, int32_t srcPitch, const void* weights, int32_t weightPitch,
                            int32_t width, int32_t channels, int32_t wideWeights, void* dst, int32_t dstPitch,
                            int32_t rowStart, int32_t rowEnd);

// The integral image of every source into the result at the same index
// (created here with one more row and column): the first `weightCount` are
// weight images summed into 32-bit cells modulo 2^32, the others value images
// summed into 64-bit cells; wideWeights says whether weights are 16-bit (and
// values 32-bit) or 8-bit (values 16-bit). One image per task on the pool.
// The three lists have equal length. 4 when the task records cannot be had,
// else 0; the image library raises its own allocation failures.
int IntegralImagesPass(TaskPool* pool, const std::vector<qvx::Mat>* sources, int32_t weightCount,
                       const std::vector<int32_t>* channels, int32_t wideWeights, std::vector<qvx::Mat>* results);
void IntegralImageTask(void* record);
// dst, of one more row and column than src and `channels` values per cell,
// gets the sums of all cells above and left of each cell; row 0 and column 0
// are 0.
void IntegralImageRows(const qvx::Mat& src, qvx::Mat& dst, int32_t channels, int32_t kind);

// Every pixel of the width x height plane dst: the kernel's weighted mean
// where map >= 15, a copy of src elsewhere. The integral images are those of
// the planes padded by pad >> 1 on every side; the steps are bytes per row.
// min(bands, 8) bands on the pool. 4 when the band records cannot be had.
int LensBlurPass(TaskPool* pool, int32_t bands, const BlurKernel* kernel, const uint8_t* src, int32_t srcPitch,
                 const uint8_t* map, int32_t mapPitch, int32_t width, int32_t height, const uint64_t* valueIntegral,
                 int32_t valueStep, const uint32_t* weightIntegral, int32_t weightStep, int32_t pad, uint8_t* dst,
                 int32_t dstPitch);
void LensBlurTask(void* band);

// One output pixel of kernel->channels bytes: the sum of the span sums of
// weighted values over the sum of the span sums of weights, or the source
// pixel when the kernel has no spans or the weights add up to less than 1.
void KernelAverageAtPixel(const BlurKernel* kernel, const uint8_t* srcPixel, const uint64_t* valueCell,
                          const uint32_t* weightCell, uint8_t* dstPixel);
