#include "style/row_bands.h"

RowRange BandRows(int32_t band, int32_t count, int32_t rows) {
  const int32_t q = rows / count;
  return RowRange{band * q, band + 1 == count ? rows : (band + 1) * q};
}

void RunBandTasks(TaskPool* pool, TaskFn fn, void* records, size_t recordBytes, int32_t count, int32_t firstPooled,
                  int32_t* ids) {
  uint8_t* base = static_cast<uint8_t*>(records);
  if (!pool) {
    for (int32_t k = 0; k < count; ++k) fn(base + k * recordBytes);
    return;
  }
  for (int32_t k = firstPooled; k < count; ++k) {
    ids[k] = TaskPoolSubmit(pool, fn, base + k * recordBytes);
    if (ids[k] < 0) fn(base + k * recordBytes);
  }
  for (int32_t k = 0; k < firstPooled && k < count; ++k) fn(base + k * recordBytes);
  for (int32_t k = firstPooled; k < count; ++k) {
    if (ids[k] >= 0) TaskPoolWait(pool, ids[k]);
  }
}
