/*
 * Takes and returns two pooled images of equal shape as a pair.
 */
#include "segnet/layers/chain_temporaries.h"

#include "segnet/gpu_errors.h"
#include "segnet/gpu_memory.h"
#include "segnet/layers/launch_shapes.h"

int32_t ChainTemporaries::Acquire(GpuNetContext* ctx, const GpuTensorDesc& shape, uint32_t idA, uint32_t idB) {
  a = TemporaryDesc(shape.rank, idA, shape.height, shape.width, shape.channels);
  b = TemporaryDesc(shape.rank, idB, shape.height, shape.width, shape.channels);
  // The bitwise OR attempts both acquisitions even if one fails, so Release then runs on both
  // descriptors.
  const int32_t err = GpuMemAcquire(ctx, &a) | GpuMemAcquire(ctx, &b);
  if (err != kGpuOk) Release();
  return err;
}

void ChainTemporaries::Release() {
  GpuMemRelease(&a);
  GpuMemRelease(&b);
}
