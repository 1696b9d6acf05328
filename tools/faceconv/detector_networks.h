// The still-image face detector's two built-in networks, rewritten from the
// MediaPipe short-range face detection model (BlazeFace: 128 x 128 RGB in
// [-1, 1], 896 anchors with a score logit and a box each) into version A of
// the CPU network library, exactly up to float rounding:
//   - the library's fixed Input layer (0.017 * (v - mean), blue, green, red)
//     is followed by a 1x1 convolution that gives the model's RGB / 127.5 - 1;
//   - SAME-padded convolutions whose padding is one larger after than before
//     get a kernel one larger with a zero first row and column and the
//     symmetric padding of the larger side; stride-2 depthwise ones instead
//     read a copy of their input with TFLite's padding, which a depthwise 2x2
//     convolution makes, so that the library's direct 3x3 kernel runs them
//     (faster than the column path the 4x4 kernel takes; the dense 5x5 one is
//     faster as a 6x6 kernel on the column path than on the direct kernel);
//   - a widening shortcut, ADD(PAD(x), CONV_2D(y)) with zero channels
//     appended to x, splits the convolution into the outputs x reaches and the
//     others: x plus the first part, with the second part concatenated; any
//     other channel padding is a 1x1 convolution with identity weights;
//   - each head cell gets five classes per anchor: a constant background
//     logit, the model's logit, and three classes at -100 that never win; the
//     softmax then gives sigmoid(logit - background), so that the detector's
//     score threshold of 0.3 is the model's operating point of 0.5 with the
//     background ln(7 / 3);
//   - the detector decodes w = exp(lw * vw) * pw around prior boxes; the model
//     decodes linearly around anchor centres. The network therefore computes
//     the prior tensor itself: prior boxes of size zero give the anchor
//     centres, and head convolutions give each box's corners relative to its
//     centre, (x - w / 2, y - h / 2, x + w / 2, y + h / 2) / 128, which are
//     added to both rows of the prior tensor; the offsets are those corners
//     less themselves, exactly zero, so decoding gives the model's box.
// net128 runs the model at its own size. net256 averages 2 x 2 blocks of a
// 256 x 256 input and runs the same layers on the result, with the same
// weights array.
#pragma once

#include "tools/faceconv/cpu_graph.h"
#include "tools/netconv/tflite_model.h"

namespace faceconv {

struct DetectorOptions {
  // The constant logit of the background class.
  float backgroundLogit = 0.84729786f;  // ln(7 / 3)
  // Stride-2 depthwise convolutions on a padded copy (the built-in form), or
  // with the wider kernel, the form for engines without a direct kernel
  // that copies cost more than the wider kernel's taps.
  bool depthwisePaddedCopy = true;
};

// The means and scale of the Input layer of both networks.
extern const float kDetectorInputScale;
extern const float kDetectorInputMeans[3];

// Throws netconv::ConversionError for a model that is not a BlazeFace
// network of the expected structure.
CpuGraph BuildDetectorNet128(const netconv::TfliteModel& model, const DetectorOptions& options = {});
CpuGraph BuildDetectorNet256(const netconv::TfliteModel& model, const DetectorOptions& options = {});

// Both networks as description and weights, their tensors numbered with reuse.
struct DetectorNetworkData {
  CpuNetwork net128;
  CpuNetwork net256;
};
DetectorNetworkData ConvertDetectorNetworks(const netconv::TfliteModel& model, const DetectorOptions& options = {});

}  // namespace faceconv
