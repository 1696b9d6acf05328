// A plain-loop evaluator of TFLite graphs with TFLite's own semantics (NHWC,
// zero padding, SAME padding computed per operator, fused ops as written),
// for the operators of the selfie segmentation and face detection models. It is the reference the
// converted networks are checked against, written apart from the converter.
//
// The graph runs at the size of the given input. Two of the model's constants
// are tied to its declared input size, and are read the way the network was
// built: an AVERAGE_POOL_2D whose window is its declared input plane averages
// the whole plane, and a RESIZE_BILINEAR target keeps its scale factor.
#pragma once

#include <map>
#include <vector>

#include "tools/netconv/tflite_model.h"

namespace netconv {

// A batch-1 feature map, (row, column, channel) order.
struct HwcTensor {
  int height = 0, width = 0, channels = 0;
  std::vector<float> data;

  HwcTensor() = default;
  HwcTensor(int h, int w, int c) : height(h), width(w), channels(c), data(static_cast<size_t>(h) * w * c, 0.0f) {}
  float& at(int y, int x, int c) { return data[(static_cast<size_t>(y) * width + x) * channels + c]; }
  float at(int y, int x, int c) const { return data[(static_cast<size_t>(y) * width + x) * channels + c]; }
};

// Evaluates the model on `input` (the model's first input). Returns the
// graph outputs and the tensors listed in `keep`, by tensor index; a
// [1, rows, values] tensor comes back as a map of one row (height 1, width
// rows, channels values).
std::map<int, HwcTensor> EvaluateTflite(const TfliteModel& model, const HwcTensor& input,
                                        const std::vector<int>& keep = {});

// TFLite's RESIZE_BILINEAR with half_pixel_centers (and align_corners off).
HwcTensor ResizeBilinearHalfPixel(const HwcTensor& input, int height, int width);

}  // namespace netconv
