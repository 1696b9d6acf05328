// What the MediaPipe selfie model itself says about a photograph, evaluated
// with TFLite semantics, and the comparison of masks: the references that the
// converted segmentation networks are measured against.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/photo.h"
#include "tools/netconv/reference_executor.h"
#include "tools/netconv/tflite_model.h"

namespace testsupport {

// A square map of one value per pixel, rows packed.
struct PixelMap {
  int side = 0;
  std::vector<float> values;
};

// The vendored model file, read once per process.
const netconv::TfliteModel& SelfieModel();
std::string SelfieModelPath();

// The model's logits (before its closing sigmoid) for `photo` at the model
// input `x`: x is the photo at `photoSide` as RGB / 255, resized bilinearly
// (half-pixel centres) to `networkSide` when they differ.
PixelMap SelfieLogits(const RgbImage& photo, int photoSide, int networkSide);

PixelMap Sigmoid(const PixelMap& logits);
// Half-pixel bilinear resize of a map (the model's own resize).
PixelMap ResizeMap(const PixelMap& map, int side);
// Mean of each factor x factor block.
PixelMap BlockMean(const PixelMap& map, int factor);

// The probability a segmentation runner gives for a two-channel output:
// exp(c1) / (exp(c0) + exp(c1)) in single precision.
PixelMap RunnerProbability(const netconv::Tensor& output);

// Runs a converted network on the photo resized to its input side, with the
// "premask" input (if the network has one) filled with `premaskValue`.
netconv::Tensor RunConverted(const netconv::LayerGraph& graph, const RgbImage& photo, uint8_t premaskValue = 0);

// The source model's own answer for a built-in network's input:
//   exact: the computation the network performs, done with TFLite semantics
//          (model 5: the model at 288; model 4: at 256 on the 192 input resized,
//          logits resized back; model 3: at 224 on the 112 input upsampled,
//          logits averaged over 2x2 blocks);
//   own:   the model's probability at the same size as the network's mask
//          (model 4: resized to 192; model 3: averaged over 2x2 blocks);
//   native: the model at its native 256, resized to the network's size.
struct SourceMasks {
  PixelMap exact, own, native;
};
SourceMasks SourceModelMasks(const RgbImage& photo, int modelId);

// The fixture photographs the networks are checked on.
struct Fixture {
  const char* file;
  bool showsAPerson;
};
inline const Fixture kPhotoFixtures[] = {
    {"astronaut.png", true}, {"camera.png", true}, {"grace_hopper.jpg", true}, {"coffee.png", false}};
// Names the fixture in test listings.
inline void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.file; }
// "astronaut_model5".
inline std::string FixtureCaseName(const Fixture& fixture, int modelId) {
  const std::string file = fixture.file;
  return file.substr(0, file.find('.')) + "_model" + std::to_string(modelId);
}

// Intersection over union of the masks p >= 0.5 (1 when both are empty).
double MaskIoU(const PixelMap& a, const PixelMap& b);
double MaxAbsDifference(const PixelMap& a, const PixelMap& b);
// Pixels on which the masks p >= 0.5 disagree.
int MaskDisagreements(const PixelMap& a, const PixelMap& b);

}  // namespace testsupport
