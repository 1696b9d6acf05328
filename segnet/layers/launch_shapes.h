// Work-size arithmetic and small tensor helpers shared by the layer launchers.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "segnet/gpu_records.h"

// The creation failure code of the launchers that do not pass the driver's.
constexpr int32_t kGpuErrKernelCreation = -30;

// FltMax of the ReLU activation: 6 for the ReLU clipped at 6, else the largest float.
constexpr int32_t kReluClipped = 3;
inline float ReluFltMax(int32_t reluType) { return reluType == kReluClipped ? 6.0f : FLT_MAX; }

// A tensor side as a work size (0 for an empty side).
inline size_t Side(int32_t v) { return v > 0 ? static_cast<size_t>(v) : 0u; }

// ceil(v / d) of a tensor side (0 for an empty side).
inline size_t CeilDiv(int32_t v, int32_t d) {
  return v > 0 ? static_cast<size_t>((static_cast<int64_t>(v) + d - 1) / d) : 0u;
}

// step * ceil(h / (2 step)) for items that cover two rows `step` apart,
// computed as ((h + 2 step - 1) >> 1) with the low bits cleared.
inline size_t PairedRows(int32_t h, int32_t step) {
  if (h <= 0) return 0;
  const int64_t v = (static_cast<int64_t>(h) + 2 * step - 1) >> 1;
  return static_cast<size_t>(v & ~static_cast<int64_t>(step - 1));
}

// An output with many more channels than rows and columns, for which some
// kernels split the channels deeper.
inline bool ChannelHeavy(const GpuTensorDesc& t) { return t.channels > 4 * t.width && t.channels > 4 * t.height; }

inline GpuTensorDesc WithChannels(GpuTensorDesc t, int32_t channels) {
  t.channels = channels;
  return t;
}

// The memory object a tensor holds, or null.
inline cl_mem MemOf(const GpuTensorDesc* t) { return t != nullptr && t->memory != nullptr ? t->memory->mem : nullptr; }

// A temporary of the given shape: host pitches as the planner sets them, no
// memory yet.
inline GpuTensorDesc TemporaryDesc(int32_t rank, uint32_t packedId, int32_t height, int32_t width, int32_t channels) {
  const int32_t pitch = (width + 3) & ~3;
  return GpuTensorDesc{rank, packedId, height, width, channels, pitch, pitch * height, nullptr};
}

// The largest of preferred, preferred / 2, ... 1 that divides `global`: the
// local size of a kernel that indexes a per-channel buffer by its work item
// and so cannot skip the surplus items of a rounded-up global size itself.
inline size_t ExactLocal(size_t global, size_t preferred) {
  size_t local = preferred > 0 ? preferred : 1;
  while (local > 1 && global % local != 0) local /= 2;
  return local;
}
