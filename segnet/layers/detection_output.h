// The CPU part of the detection output: decodes the predicted offsets against
// the prior boxes, keeps the scores above the confidence threshold, suppresses
// overlapping boxes per class, and writes the best detections as rows
// {label, score, x1, y1, x2, y2}.
#pragma once

#include <cstdint>

#include "segnet/layer_params.h"

constexpr int32_t kDetectionMissingRecord = 834;
// A missing data pointer, a threshold out of range, a negative limit, or
// host memory that cannot be had.
constexpr int32_t kDetectionBadInput = 835;

// The prior buffer holds the box row (prior->count floats, four per prior)
// followed by the variance row; the confidence buffer numClasses scores per
// prior, the location buffer four values per prior, the output room for
// keepTopK rows. Rows past the detections found are not written.
int32_t DetectionOutputCpu(const DetectionHostBuffer* conf, const DetectionHostBuffer* loc,
                           const DetectionHostBuffer* prior, const DetectionOutputParams* params,
                           DetectionHostBuffer* out);

// Sorts the parallel arrays on [lo, hi] by score, highest first; the order of
// equal scores is the one this quicksort gives.
void SortDetectionsByScore(float (*boxes)[4], int32_t* labels, float* scores, int32_t lo, int32_t hi);
