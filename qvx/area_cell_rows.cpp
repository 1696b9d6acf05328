#include "qvx/area_cell_rows.h"

#include "taskpool/neon.h"

namespace qvx {

// Products and sums are those of the scalar loop, lane by lane and in the
// same order. Weights are 0 or far above the subnormal range, and so are
// their products with whole numbers and the sums of those: a flush to zero
// of subnormal values changes nothing.
void cellSumsOfWholeNumbersNeon(const float* s, const ColumnCells& cells, int32_t cn, int32_t count, float* out) {
  const int32_t size = cells.size;
  for (int32_t d = 0; d < count; ++d) {
    const int32_t* index = cells.index + static_cast<size_t>(d) * size;
    const float* weight = cells.weight + static_cast<size_t>(d) * size;
    float32x4_t acc = vdupq_n_f32(0);
    for (int32_t k = 0; k < size; ++k) acc = vaddq_f32(acc, vmulq_n_f32(vld1q_f32(s + index[k]), weight[k]));
    vst1q_f32(out + static_cast<size_t>(d) * cn, acc);
  }
}

}  // namespace qvx
