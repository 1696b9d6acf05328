/*
 * Evaluates a TFLite selfie model on a photograph and turns its logits into square maps against
 * which converted networks are measured. The photo is resized, scaled to 0..1 and run up to the
 * input of the closing sigmoid; Sigmoid, ResizeMap and BlockMean then shape the result, and
 * SourceModelMasks combines them in the order each network calls for. RunConverted and
 * RunnerProbability produce the converted network's side of the comparison, and the functions at
 * the end compare two maps. The parsed model is the only state kept between calls.
 */
#include "support/selfie_reference.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "tools/netconv/tflite_evaluator.h"

namespace testsupport {
namespace {

// The input of the operator that writes the graph's output: the closing sigmoid's logits.
int LogitTensor(const netconv::TfliteModel& model) {
  // Finds the operator by the tensor it writes, not by its position in the list, and insists on a
  // logistic, so a model with another ending throws instead of yielding wrong logits.
  for (const netconv::TfliteOperator& op : model.operators) {
    if (op.outputs.size() == 1 && op.outputs[0] == model.outputs.at(0) && op.builtin == netconv::tflite_op::kLogistic) {
      return op.inputs.at(0);
    }
  }
  throw std::runtime_error("the selfie model does not end in a sigmoid");
}

netconv::HwcTensor ModelInput(const RgbImage& photo, int side) {
  const RgbImage resized = ResizeArea(photo, side, side);
  netconv::HwcTensor x(side, side, 3);
  // The flat copy relies on both buffers holding interleaved RGB rows; a byte of 51 becomes 0.2.
  for (size_t i = 0; i < x.data.size(); ++i) x.data[i] = static_cast<float>(resized.rgb[i]) / 255.0f;
  return x;
}

// The comparisons index both maps by the first one's length, and a PixelMap does not tie side to
// values.size(), so both are checked.
void RequireSameSide(const PixelMap& a, const PixelMap& b) {
  if (a.side != b.side || a.values.size() != b.values.size()) throw std::runtime_error("maps of different sizes");
}

}  // namespace

std::string SelfieModelPath() { return QV_SELFIE_MODEL_PATH; }

const netconv::TfliteModel& SelfieModel() {
  // Parsed on the first call; the reference stays valid for the rest of the process. If reading
  // throws, the next call tries again.
  static const netconv::TfliteModel model = netconv::ReadTfliteFile(SelfieModelPath());
  return model;
}

PixelMap SelfieLogits(const RgbImage& photo, int photoSide, int networkSide) {
  netconv::HwcTensor x = ModelInput(photo, photoSide);
  // The photo is first reduced to photoSide and only then enlarged, so detail lost at the smaller
  // size stays lost, as it is for a network fed that input.
  if (networkSide != photoSide) x = netconv::ResizeBilinearHalfPixel(x, networkSide, networkSide);
  const netconv::TfliteModel& model = SelfieModel();
  const int logits = LogitTensor(model);
  const netconv::HwcTensor out = netconv::EvaluateTflite(model, x, {logits}).at(logits);
  // Taking the height as the side presumes a square, one-channel logit tensor.
  return PixelMap{out.height, out.data};
}

// A logit of 0 maps to exactly 0.5, the threshold of the mask comparisons, so a pixel is in the
// mask when its logit is not negative.
PixelMap Sigmoid(const PixelMap& logits) {
  PixelMap p = logits;
  for (float& v : p.values) v = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(v))));
  return p;
}

PixelMap ResizeMap(const PixelMap& map, int side) {
  netconv::HwcTensor t(map.side, map.side, 1);
  t.data = map.values;
  return PixelMap{side, netconv::ResizeBilinearHalfPixel(t, side, side).data};
}

PixelMap BlockMean(const PixelMap& map, int factor) {
  // The factor should divide the side, as 2 divides 224 to give 112; with a remainder, the last
  // rows and columns are left out.
  PixelMap out{map.side / factor, {}};
  out.values.resize(static_cast<size_t>(out.side) * out.side);
  for (int y = 0; y < out.side; ++y) {
    for (int x = 0; x < out.side; ++x) {
      double sum = 0;
      for (int dy = 0; dy < factor; ++dy) {
        for (int dx = 0; dx < factor; ++dx)
          sum += map.values[static_cast<size_t>(y * factor + dy) * map.side + x * factor + dx];
      }
      out.values[static_cast<size_t>(y) * out.side + x] = static_cast<float>(sum / (factor * factor));
    }
  }
  return out;
}

PixelMap RunnerProbability(const netconv::Tensor& output) {
  if (output.channels != 2 || output.height != output.width)
    throw std::runtime_error("not a square two-channel output");
  PixelMap p{output.height, std::vector<float>(static_cast<size_t>(output.height) * output.width)};
  for (int y = 0; y < output.height; ++y) {
    for (int x = 0; x < output.width; ++x) {
      // Channel 1 is the class whose probability is returned: outputs of 0 and ln 3 give 3 / (1 +
      // 3) = 0.75.
      const float e0 = std::exp(output.at(0, y, x)), e1 = std::exp(output.at(1, y, x));
      p.values[static_cast<size_t>(y) * output.width + x] = e1 / (e0 + e1);
    }
  }
  return p;
}

netconv::Tensor RunConverted(const netconv::LayerGraph& graph, const RgbImage& photo, uint8_t premaskValue) {
  const netconv::Blob& data = graph.blobs.at(static_cast<size_t>(graph.inputs.at(0).blob));
  const int side = data.width;
  // The network gets BGR bytes, unlike ModelInput's RGB floats. Both vectors must outlive
  // RunReference, because the inputs hold pointers into them.
  const std::vector<uint8_t> bgr = ToBgr(ResizeArea(photo, side, side));
  const std::vector<uint8_t> premask(static_cast<size_t>(side) * side, premaskValue);
  std::vector<netconv::HostInput> inputs = {{"data", 3, side, side, bgr.data()},
                                            {"premask", 1, side, side, premask.data()}};
  const std::vector<netconv::Tensor> blobs = netconv::RunReference(graph, inputs);
  return blobs.at(static_cast<size_t>(graph.outputs.at(0)));
}

// The order of steps separates the masks: exact reduces logits and then applies the sigmoid, own
// applies it first. Averaging logits 0 and 4 gives 2, or about 0.88, while averaging their
// probabilities gives about 0.74.
SourceMasks SourceModelMasks(const RgbImage& photo, int modelId) {
  SourceMasks masks;
  int side = 0;
  if (modelId == 5) {
    side = 288;
    masks.exact = Sigmoid(SelfieLogits(photo, side, side));
    // Nothing is resized after this network, so both orders coincide.
    masks.own = masks.exact;
  } else if (modelId == 4) {
    side = 192;
    const PixelMap logits = SelfieLogits(photo, side, 256);
    masks.exact = Sigmoid(ResizeMap(logits, side));
    masks.own = ResizeMap(Sigmoid(logits), side);
  } else if (modelId == 3) {
    side = 112;
    const PixelMap logits = SelfieLogits(photo, side, 224);
    masks.exact = Sigmoid(BlockMean(logits, 2));
    masks.own = BlockMean(Sigmoid(logits), 2);
  } else {
    throw std::runtime_error("no built-in network " + std::to_string(modelId));
  }
  // Runs from the photo at 256 whatever the model id, then resizes so that all three maps share
  // one side.
  masks.native = ResizeMap(Sigmoid(SelfieLogits(photo, 256, 256)), side);
  return masks;
}

double MaskIoU(const PixelMap& a, const PixelMap& b) {
  RequireSameSide(a, b);
  size_t both = 0, either = 0;
  for (size_t i = 0; i < a.values.size(); ++i) {
    const bool x = a.values[i] >= 0.5f, y = b.values[i] >= 0.5f;
    both += x && y;
    either += x || y;
  }
  // Two empty masks agree fully, and returning 1 avoids 0 / 0.
  return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

double MaxAbsDifference(const PixelMap& a, const PixelMap& b) {
  RequireSameSide(a, b);
  double worst = 0;
  for (size_t i = 0; i < a.values.size(); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(a.values[i]) - b.values[i]));
  return worst;
}

int MaskDisagreements(const PixelMap& a, const PixelMap& b) {
  RequireSameSide(a, b);
  int count = 0;
  // Counts pixels in exactly one of the masks, whichever it is.
  for (size_t i = 0; i < a.values.size(); ++i) count += (a.values[i] >= 0.5f) != (b.values[i] >= 0.5f);
  return count;
}

}  // namespace testsupport
