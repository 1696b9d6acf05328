// The segmentation model catalogue: the input side and the run kind of every
// model id (1..1014). Constant tables; safe to read from any thread.
#pragma once

#include <cstdint>

constexpr int32_t kSegFirstModelId = 1;
constexpr int32_t kSegLastModelId = 1014;

// How SegHandleRun feeds a model's network and reads it back.
enum SegRunKind : int32_t {
  kSegRunTwoStage = 1,
  kSegRunPriorImageAndRects = 3,
  kSegRunRectsFeedback = 5,
  kSegRunPriorImageFeedback = 6,
  kSegRunImageAndRects = 8,
  kSegRunFeedbackMask = 12,
  kSegRunImage = 14,
  kSegRunFloatImage = 15,
  kSegRunFloatWithPrior = 16,
  kSegRunFloatWithPriorAndRects = 18,
  kSegRunNone = 20,  // ids of no known model
};

// 2 when modelId is outside 1..1014; else the catalogue side (0 for ids
// without an entry) in both outputs, and 0.
int32_t SegGetModelInputSize(int32_t modelId, int32_t* width, int32_t* height);

// The run kind of a model id; kinds 0, 2, 4, 7, 11 and 19 exist in the
// catalogue but have no runner.
int32_t SegRunKindOfModel(int32_t modelId);
