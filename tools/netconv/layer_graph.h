// The converter's graph of GPU layers: the layer types, parameters and weight
// layouts of the segmentation runtime's network description, before they are
// serialised. Blobs are the tensors between layers; every blob has one
// producer. Shapes are (channels, height, width) of rank-3 tensors.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace netconv {

struct Blob {
  int number = 0;    // blob number of the packed tensor id (12 bits); 0 until numbered
  std::string name;  // network inputs and outputs only
  int channels = 0, height = 0, width = 0;
  int rank = 3;  // 1: a vector (channels and height 1, its values along the width)
};

// Host description of a network input, as the front end's setup gives it to
// the runtime (mean subtraction and scaling per channel of the Input layer).
struct NetworkInput {
  int blob = -1;        // index into LayerGraph::blobs
  int pixelFormat = 0;  // 2: three interleaved bytes kept in stored order; 4: one byte;
                        // 16: planar values (HostInput::floats)
  bool subtractMean = false;
  bool applyScale = false;
  float means[3] = {0, 0, 0};
  float scales[3] = {1, 1, 1};
};

struct InputLayer {};

struct ConvolutionLayer {
  int kernelH = 1, kernelW = 1;
  int strideH = 1, strideW = 1;
  int dilationH = 1, dilationW = 1;
  int groups = 1;
  int padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;
  int padMode = 0;  // 0 constant, otherwise edge replication
  bool padEnabled = false;
  int padValue = 0;            // constant pad value (the format keeps it an integer)
  std::vector<float> weights;  // [out channel][in channel of the group][kernelH][kernelW]
  std::vector<float> bias;     // one per output channel; empty = no bias term
  // Full depth: a vector output of one value per input channel (groups =
  // channels), each channel convolved with its own kernel, which covers the
  // whole unpadded plane.
  bool fullDepth = false;
};

struct ReluLayer {
  int reluType = 0;           // 0 plain, 1 shared slope, 2 per-channel slopes, 3 clipped at 6
  std::vector<float> slopes;  // type 1: one value; type 2: one per channel; else empty
};

struct SigmoidLayer {};

struct ScaleLayer {
  std::vector<float> scale;  // one per channel
  std::vector<float> bias;   // one per channel; empty = no bias term
};

struct EltwiseLayer {
  enum Operation { kProduct = 0, kSum = 1, kMaximum = 2 };
  int operation = kSum;
  std::vector<float> coefficients;  // sum only: one per input, or empty
};

struct PoolingLayer {
  enum Method { kMaximum = 0, kAverage = 1 };
  int kernelH = 1, kernelW = 1;
  int strideH = 1, strideW = 1;
  bool global = false;
  int padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;
  int padMode = 0;
  bool padEnabled = false;
  int method = kMaximum;
};

struct ResizeLayer {
  int mode = 0;  // 0: ratio in / out (half-pixel centres); 1: corners aligned
};

struct DeconvolutionLayer {
  int kernelH = 1, kernelW = 1;
  int strideH = 1, strideW = 1;
  int dilationH = 1, dilationW = 1;
  int groups = 1;
  int cropTop = 0, cropBottom = 0, cropLeft = 0, cropRight = 0;
  bool cropEnabled = false;
  // The transposed layout: [group][in channel of the group][out channel of the group][kernelH][kernelW].
  std::vector<float> weights;
  std::vector<float> bias;
};

struct ConcatLayer {
  int axis = 0;  // of (channels, height, width)
};

struct InnerProductLayer {
  std::vector<float> weights;  // [output][input element], the elements in (channel, row, column) order
  std::vector<float> bias;     // one per output; empty = no bias term
};

// A convolution of the first input plus the second input, then an
// activation: reluType 0 the ReLU, 3 the ReLU clipped at 6, any other none.
struct ConvEltSumLayer {
  static constexpr int kNoActivation = -1;
  ConvolutionLayer conv;
  int reluType = 0;
};

// The remaining layer types. Axes count (channels, height, width) as for
// ConcatLayer, whatever the rank: a vector (rank 1) is (1, 1, width), a rank-2
// tensor (1, height, width).

// out = in * factor[c] + offset[c] (per element for a vector input).
struct BatchNormLayer {
  std::vector<float> factor;
  std::vector<float> offset;
};

struct DropoutLayer {
  float scale = 1.0f;
};

// out = in * (1 + alpha / n * S)^-beta, S the sum of the squared inputs of
// the window: the localSize channels c - (localSize - 1) / 2 .. c + localSize / 2
// across channels (normRegion 0, n = localSize), or the localSize x localSize
// window centred in the plane, zeros outside it (n = localSize^2).
struct LrnLayer {
  int localSize = 5;
  float alpha = 1e-4f;
  float beta = 0.75f;
  int normRegion = 0;
};

struct SoftmaxLayer {
  int axis = 0;
};

// Nearest neighbour by 2 in both directions; the scale array is carried along.
struct UpsampleLayer {
  std::vector<float> scales{1.0f};
};

// The input cut along the axis into the layer's outputs, each as long on the
// axis as its blob.
struct SliceLayer {
  int axis = 0;
};

// out = in / sqrt(sum over channels of in^2 + eps) * scale[c].
struct NormalizeLayer {
  bool channelShared = false;
  float eps = 1e-10f;
  std::vector<float> scale;  // one value when shared, else one per channel
};

// All values in (channel, row, column) order into a vector.
struct FlattenLayer {};

// Inputs location, confidence, priors; rows {label, score, x1, y1, x2, y2} of
// the best detections, the rest of the output zero.
struct DetectionOutputLayer {
  int numClasses = 2;
  float nmsThreshold = 0.45f;
  int nmsTopK = 100;
  int keepTopK = 10;
  float confThreshold = 0.5f;
  int backgroundLabel = 0;
};

// The values in their order into the output blob's shape.
struct ReshapeLayer {};

// Per channel c, over the plane sampled every `stride` rows and columns:
// output 2c the sum, 2c + 1 the sum of squares.
struct IntegralLayer {
  int stride = 1;
};

// Inputs feature map and image; output row 0 the boxes (x1, y1, x2, y2) of
// every prior, row 1 their variances. Sizes and steps of -123 follow from the
// inputs.
struct PriorBoxLayer {
  std::vector<float> minSizes, maxSizes, aspectRatios;
  bool flip = true, clip = false;
  float variance[4] = {0.1f, 0.1f, 0.2f, 0.2f};
  int imageHeight = -123, imageWidth = -123;
  float stepH = -123.0f, stepW = -123.0f, offset = 0.5f;
};

struct ChannelShuffleLayer {
  int groups = 1;
};

// Type 3: (channels, height, width) to (height, width, channels).
struct PermuteLayer {
  int permutation = 3;
};

// Per channel: (x - mean) / sqrt(var + eps) * scale[c] + shift[c] (no shift
// when empty).
struct InstanceNormLayer {
  float eps = 1e-5f;
  std::vector<float> scale;
  std::vector<float> shift;
};

// Per channel: (x - mean) / (sqrt(var) + eps).
struct MvnLayer {
  bool normalizeVariance = true;
  bool acrossChannels = false;
  float eps = 1e-9f;
};

// Mode 0: interleaved bytes (output blob height x width x channels of the
// input, as channels, height, width); 1 and 2: a two-plane YUV frame of even
// sizes, chroma U, V or V, U. Values rounded to nearest and saturated.
struct OutputConvertLayer {
  int mode = 0;
};

// Inputs source, styled, mask: out = source + (styled - source) * mask[0].
struct BlendLayer {};

using LayerParams =
    std::variant<InputLayer, ConvolutionLayer, ReluLayer, SigmoidLayer, ScaleLayer, EltwiseLayer, PoolingLayer,
                 ResizeLayer, DeconvolutionLayer, ConcatLayer, InnerProductLayer, ConvEltSumLayer, BatchNormLayer,
                 DropoutLayer, LrnLayer, SoftmaxLayer, UpsampleLayer, SliceLayer, NormalizeLayer, FlattenLayer,
                 DetectionOutputLayer, ReshapeLayer, IntegralLayer, PriorBoxLayer, ChannelShuffleLayer, PermuteLayer,
                 InstanceNormLayer, MvnLayer, OutputConvertLayer, BlendLayer>;

struct Layer {
  LayerParams params;
  std::vector<int> inputs;            // blob indices
  int output = -1;                    // blob index
  std::vector<int> moreOutputs = {};  // a Slice's outputs after the first
};

// Layer type code of the network description (0x5500 + dispatch slot).
uint32_t LayerTypeCode(const LayerParams& params);
const char* LayerTypeName(const LayerParams& params);

template <typename T>
bool Is(const Layer& layer) {
  return std::holds_alternative<T>(layer.params);
}

struct LayerGraph {
  std::vector<Blob> blobs;
  std::vector<Layer> layers;         // in execution (and description) order
  std::vector<NetworkInput> inputs;  // the host inputs, in name-table order
  std::vector<int> outputs;          // blob indices of the network outputs

  int AddBlob(int channels, int height, int width, std::string name = {});
  // Appends a layer writing a new blob of the given shape; returns that blob.
  int AddLayer(LayerParams params, std::vector<int> inputs, int channels, int height, int width);
  // The same with a blob of the given rank (1: a vector of `width` values).
  int AddRankedLayer(LayerParams params, std::vector<int> inputs, int rank, int channels, int height, int width);

  // Indices of the layers that read `blob`, in layer order.
  std::vector<int> Consumers(int blob) const;
  // Index of the layer that writes `blob`, or -1.
  int Producer(int blob) const;
  // Whether `blob` is one of the network outputs.
  bool IsOutput(int blob) const;
};

}  // namespace netconv
