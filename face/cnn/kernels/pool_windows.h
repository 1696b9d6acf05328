// Maximum or average pooling over square windows of an input whose border has
// already been applied, computed from a table of tap offsets: the windowed
// pooling's path for every shape without a dedicated vector path.
#pragma once

#include <cstdint>

#include "face/cnn/kernels/cpu_kernel_records.h"

// Output (y, x) of channel c pools the kernel x kernel window whose first
// value is plane c of `in` at row y * stride, column x * stride. Maximum: the
// running maximum is replaced by each tap unless it is greater; average: the
// sum from 0.0 divided by kernel * kernel. 0 when done; kWindowPoolNoData for
// null data or no memory for the tap table; kPoolBadShape for a method other
// than maximum and average, or windows that do not fit the input (nothing
// written).
int32_t PoolWindows(const FeatureMap* in, const PoolParams* params, FeatureMap* out);
