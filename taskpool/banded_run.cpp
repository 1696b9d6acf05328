#include "taskpool/banded_run.h"

namespace {

void* BandAt(void* bands, size_t bandBytes, int32_t k) {
  return static_cast<unsigned char*>(bands) + bandBytes * static_cast<size_t>(k);
}

}  // namespace

void RunBandRecords(TaskPool* pool, TaskFn task, void* bands, size_t bandBytes, int32_t count, int32_t* ids,
                    FirstBand first) {
  const int32_t pooled = first == FirstBand::kCaller ? 1 : 0;
  for (int32_t k = pooled; k < count; ++k) {
    ids[k] = TaskPoolSubmit(pool, task, BandAt(bands, bandBytes, k));
    if (ids[k] < 0) task(BandAt(bands, bandBytes, k));
  }
  if (pooled && count > 0) task(BandAt(bands, bandBytes, 0));
  for (int32_t k = pooled; k < count; ++k) {
    // Any other outcome of the wait means the band has run: it finished, or it
    // finished and its id was dropped from the pool's full finished ring.
    if (ids[k] >= 0 && TaskPoolWait(pool, ids[k]) == kTaskPoolShuttingDown) task(BandAt(bands, bandBytes, k));
  }
}
