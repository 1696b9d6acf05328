// Scatter rendering of a blurred background: every background pixel spreads its
// colour, times a weight, over a disc of one of 59 sizes; each output pixel is
// the weighted mean of what reached it, blended with the source by the mask.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image_descriptor.h"
#include "qvx/mat.h"
#include "taskpool/task_pool.h"

// Per level, the step in accumulator elements from one span start to the next
// (the first from the pixel's own element), for one source width and maxLevel.
struct DiscOffsetTables {
  std::vector<std::vector<int32_t>> luma;
  std::vector<std::vector<int32_t>> chroma;
};

void BuildDiscOffsets(int32_t width, int32_t maxLevel, DiscOffsetTables* tables);

// discLevel (8-bit) and scatterWeight (16-bit), rows x cols, from the level map,
// the blur mask and an optional 8-bit weight plane.
void ComputeDiscLevelAndWeight(const qvx::Mat& level, const qvx::Mat& mask, int32_t weightCols, int32_t weightStep,
                               const uint8_t* weight, int32_t rows, int32_t cols, int32_t gain, qvx::Mat& discLevel,
                               qvx::Mat& scatterWeight);

qvx::Mat& FillMatWithValue(qvx::Mat& m, double value);

// dstValue += srcValue (channels signed 64-bit values per element; none when
// below 1) and dstWeight += srcWeight (signed 32-bit), in four row bands on
// the pool when one is given.
void MergeAccumulators(TaskPool* pool, const qvx::Mat& srcValue, const qvx::Mat& srcWeight, qvx::Mat& dstValue,
                       qvx::Mat& dstWeight, int32_t channels);

// Renders src (NV12, NV21, I420 or BGR) into out. 0, or 2 for another source
// format or unusable arguments; failed checks of the planes raise
// qvx::ErrorCode::AssertionFailed after logging.
int32_t RenderBokehScatterMats(DiscOffsetTables* tables, TaskPool* pool, const ImageDescriptor* src,
                               const ImageDescriptor* mask, const ImageDescriptor* levelMap,
                               const ImageDescriptor* weight, int32_t maxLevel, ImageDescriptor* out,
                               int32_t directOutput);
