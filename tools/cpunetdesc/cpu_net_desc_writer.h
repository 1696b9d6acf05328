// Builds a CPU network description (float words) and its weights array from
// code: take tensor indices with NewTensor, add layers in execution order
// with their parameters and weight runs, then take the two arrays. Every
// helper writes the words of one layer entry exactly as the library reads
// them (width before height where a pair is given); Raw writes an entry word
// by word, for entries the helpers do not cover or that are meant to be
// malformed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace cpunetdesc {

// The library version a description is written for: the two differ in the
// words of PriorBox (version B adds its variances).
enum class Version { kA, kB };

struct ConvSpec {
  int32_t group = 1;
  int32_t numOutput = 1;
  int32_t kernelW = 1;
  int32_t kernelH = 1;
  int32_t padW = 0;
  int32_t padH = 0;
  int32_t strideW = 1;
  int32_t strideH = 1;
  int32_t dilation = 1;
  int32_t biasTerm = 0;
};

struct DepthwiseSpec {
  int32_t kernelW = 3;
  int32_t kernelH = 3;
  int32_t padW = 0;
  int32_t padH = 0;
  int32_t strideW = 1;
  int32_t strideH = 1;
  int32_t dilation = 1;
  int32_t biasTerm = 0;
};

struct PoolSpec {
  int32_t kernelW = 2;
  int32_t kernelH = 2;
  int32_t padW = 0;
  int32_t padH = 0;
  int32_t strideW = 2;
  int32_t strideH = 2;
  int32_t global = 0;
  int32_t method = 0;  // 0 maximum, 1 average
};

struct PriorBoxSpec {
  std::vector<int32_t> minSizes;
  std::vector<int32_t> maxSizes;  // empty, or one per minimum size
  int32_t flip = 1;
  std::vector<float> ratios;  // at most 5
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
  std::vector<float> variances = {0.1f};  // version B PriorBox only: 1 or 4 values
};

struct DetectionOutputSpec {
  int32_t numClasses = 2;
  int32_t shareLocation = 1;
  float nmsThreshold = 0.45f;
  int32_t keepTopK = 10;
  int32_t topK = 100;
  float objectnessThreshold = 0.0f;
  float confidenceThreshold = 0.5f;
  int32_t noBackground = 0;
};

struct AnchorProposalSpec {
  int32_t featStride = 16;
  int32_t baseSize = 15;
  std::vector<float> scales = {8.0f};
  std::vector<float> ratios = {1.0f};
  int32_t maxProposals = 10;
};

// The words of one layer entry after its type code.
class LayerEntry {
 public:
  explicit LayerEntry(int32_t type) : type_(type) {}
  LayerEntry& Int(int32_t v);
  LayerEntry& Float(float v);
  LayerEntry& Ints(const std::vector<int32_t>& v);  // each value as a word
  LayerEntry& Floats(const std::vector<float>& v);
  // inputCount, the input ids, outputCount, the output ids.
  LayerEntry& Wiring(const std::vector<int32_t>& inputs, const std::vector<int32_t>& outputs);
  int32_t type() const { return type_; }
  const std::vector<float>& words() const { return words_; }

 private:
  int32_t type_;
  std::vector<float> words_;
};

class CpuNetDescWriter {
 public:
  explicit CpuNetDescWriter(Version version = Version::kA) : version_(version) {}

  // The next tensor index (0, 1, ...); the tensor count is the number taken.
  int32_t NewTensor() { return tensorCount_++; }
  int32_t TensorCount() const { return tensorCount_; }

  void Input(float scale, const std::vector<float>& means, int32_t out);
  void Convolution(const ConvSpec& c, int32_t in, int32_t out, const std::vector<float>& weights,
                   const std::vector<float>& bias = {});
  void Deconvolution(const ConvSpec& c, int32_t in, int32_t out, const std::vector<float>& weights,
                     const std::vector<float>& bias = {});
  void DepthwiseConvolution(const DepthwiseSpec& d, int32_t in, int32_t out, const std::vector<float>& weights,
                            const std::vector<float>& bias = {});
  void InnerProduct(int32_t numOutput, int32_t biasTerm, int32_t in, int32_t out, const std::vector<float>& weights,
                    const std::vector<float>& bias = {});
  void ReLU(float negativeSlope, int32_t in, int32_t out);
  void PReLU(int32_t channelShared, int32_t in, int32_t out, const std::vector<float>& slopes);
  void Sigmoid(int32_t in, int32_t out);
  void Softmax(int32_t axis, int32_t in, int32_t out);
  void Pooling(const PoolSpec& p, int32_t in, int32_t out);
  // operation 0 product, 1 sum (coefficients optional), any other value maximum.
  void Eltwise(int32_t operation, const std::vector<int32_t>& in, int32_t out,
               const std::vector<float>& coefficients = {});
  void Normalize(int32_t acrossSpatial, int32_t channelShared, float eps, int32_t in, int32_t out,
                 const std::vector<float>& scale);
  void Concat(int32_t axis, const std::vector<int32_t>& in, int32_t out);
  void Slice(int32_t axis, const std::vector<int32_t>& points, int32_t in, const std::vector<int32_t>& out);
  void Permute(const std::array<int32_t, 4>& order, int32_t in, int32_t out);
  void Flatten(int32_t axis, int32_t endAxis, int32_t in, int32_t out);
  void Reshape(int32_t axis, const std::vector<int32_t>& entries, int32_t in, int32_t out);
  void ChannelShuffle(int32_t groups, int32_t in, int32_t out);
  void Upsample(int32_t factor, int32_t scale, int32_t in, int32_t out);
  void ShuffleSplit(int32_t groups, const std::vector<int32_t>& points, const std::vector<int32_t>& in,
                    const std::vector<int32_t>& out);
  void PriorBox(const PriorBoxSpec& p, int32_t feature, int32_t image, int32_t out);
  void PriorBoxInner(const PriorBoxSpec& p, int32_t feature, int32_t image, int32_t out);
  void PSROIPooling(float spatialScale, int32_t outputDim, int32_t groupSize, int32_t feature, int32_t regions,
                    int32_t out);
  void DetectionOutput(const DetectionOutputSpec& d, const std::vector<int32_t>& in, int32_t out);
  void AnchorProposal(const AnchorProposalSpec& a, int32_t scores, int32_t deltas, int32_t image, int32_t out);

  // An entry written word by word after its type code.
  LayerEntry& Raw(int32_t type);
  // Floats appended to the weights array as they are.
  void AppendWeights(const std::vector<float>& floats);

  // Layer count, tensor count, then the entries in order.
  std::vector<float> Description() const;
  const std::vector<float>& Weights() const { return weights_; }
  size_t LayerCount() const { return entries_.size(); }

 private:
  void PriorBoxWords(LayerEntry& e, const PriorBoxSpec& p, bool withVariances) const;
  LayerEntry& ConvEntry(int32_t type, const ConvSpec& c);

  Version version_;
  int32_t tensorCount_ = 0;
  std::deque<LayerEntry> entries_;  // stable references for Raw
  std::vector<float> weights_;
};

}  // namespace cpunetdesc
