// Builds a GPU network description (float words) and its weight blob from
// code: declare blobs with their shapes, add layers in order with their
// parameters and weights, name the network inputs and outputs, then take the
// two arrays. Tensor entries get the producer (0x77) and consumer (0x88)
// markers by themselves.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace netdesc {

// Layer-type codes of the description.
enum LayerCode : int32_t {
  kBatchNorm = 0x5500,
  kConvolution = 0x5501,
  kDropout = 0x5502,
  kEltwise = 0x5503,
  kInnerProduct = 0x5504,
  kLRN = 0x5505,
  kPooling = 0x5506,
  kReLU = 0x5507,
  kSoftmax = 0x5508,
  kDeconvolution = 0x5509,
  kInput = 0x550a,
  kConcat = 0x550b,
  kScale = 0x550c,
  kSigmoid = 0x550e,
  kUpsample = 0x5510,
  kSlice = 0x5511,
  kNormalize = 0x5512,
  kFlatten = 0x5513,
  kDetectionOutput = 0x5514,
  kReshape = 0x5515,
  kIntegral = 0x5516,
  kPriorBox = 0x5517,
  kChannelShuffle = 0x5518,
  kPermute = 0x551a,
  kResize = 0x551b,
  kInstanceNorm = 0x5520,
  kMVN = 0x5523,
  kConvEltSum = 0x5525,
  kOutputConvert = 0x5526,
  kBlend = 0x5527,
};

constexpr uint32_t kClassPlain = 0;
constexpr uint32_t kClassOutput = 7;
constexpr uint32_t kClassInput = 8;
constexpr uint32_t kNoDenseWeights = 0x01306B47;

struct Shape {
  int32_t rank;
  int32_t channels;
  int32_t height;
  int32_t width;
};

using BlobId = uint32_t;  // the blob number (1 .. 4095)

struct ConvSpec {
  int32_t kernelH = 1, kernelW = 1, strideH = 1, strideW = 1, dilationH = 1, dilationW = 1;
  int32_t biasTerm = 0, groups = 1;
  int32_t padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;
  int32_t padMode = 0, padEnabled = 0, padValue = 0;
  int32_t fullDepth = 0;
};

struct DeconvSpec {
  int32_t kernelH = 2, kernelW = 2, strideH = 2, strideW = 2, dilationH = 1, dilationW = 1;
  int32_t biasTerm = 0, groups = 1;
  int32_t cropTop = 0, cropBottom = 0, cropLeft = 0, cropRight = 0, cropEnabled = 0;
};

struct PoolSpec {
  int32_t strideH = 2, strideW = 2, kernelH = 2, kernelW = 2, global = 0;
  int32_t padTop = 0, padBottom = 0, padLeft = 0, padRight = 0, padMode = 0, padEnabled = 0;
  int32_t method = 0;  // 0 maximum, 1 average
};

struct PriorBoxSpec {
  std::vector<float> minSizes, maxSizes, aspectRatios;
  int32_t flip = 1, clip = 0;
  float variance[4] = {0.1f, 0.1f, 0.2f, 0.2f};
  int32_t imageHeight = -123, imageWidth = -123;
  float stepH = -123.0f, stepW = -123.0f, offset = 0.5f;
};

struct DetectionSpec {
  int32_t numClasses = 2;
  float nmsThreshold = 0.45f;
  int32_t nmsTopK = 100, keepTopK = 10;
  float confThreshold = 0.5f;
  int32_t backgroundLabel = 0;
};

// Dense weights of a convolution-family chunk: an empty kernel writes the
// chunk without dense weights; the bias is written when biasTerm is 1.
struct DenseWeights {
  std::vector<float> kernel;
  std::vector<float> bias;
  uint32_t noDenseFormat = kNoDenseWeights;  // format word when `kernel` is empty
};

// The words of one layer record and its weight chunk, for layers written by
// hand (or deliberately malformed ones).
class LayerRecord {
 public:
  explicit LayerRecord(int32_t code) : code_(code) {}
  LayerRecord& Int(int32_t v);
  LayerRecord& Float(float v);
  LayerRecord& Word(float raw);  // a word as given
  LayerRecord& Tensor(uint32_t packedId, const Shape& s);
  LayerRecord& ChunkU32(uint32_t v);
  LayerRecord& ChunkFloats(const std::vector<float>& v);
  LayerRecord& ChunkCounted(const std::vector<float>& v);  // count word, then the floats

  int32_t code() const { return code_; }
  const std::vector<float>& words() const { return words_; }
  const std::vector<uint8_t>& chunk() const { return chunk_; }

 private:
  int32_t code_;
  std::vector<float> words_;
  std::vector<uint8_t> chunk_;
};

class NetDescWriter {
 public:
  // Header word 0 (the format variant; 187 selects the row-per-output
  // deconvolution layout) and words 1 to 4.
  explicit NetDescWriter(int32_t variant = 1, int32_t word1 = 1, int32_t word2 = 1, int32_t word3 = 30,
                         int32_t word4 = 0);

  // Declares a blob; class 8 for network inputs, 7 for network outputs.
  BlobId AddBlob(const Shape& shape, uint32_t tensorClass = kClassPlain);
  void NameInput(BlobId blob, const std::string& name);
  void NameOutput(BlobId blob, const std::string& name);
  uint32_t PackedId(BlobId blob, bool producer) const;
  const Shape& ShapeOf(BlobId blob) const;

  // Appends a layer record written word by word.
  LayerRecord& AddRecord(int32_t code);
  // Consumer / producer tensor entries of a declared blob.
  LayerRecord& In(LayerRecord& r, BlobId blob) const;
  LayerRecord& Out(LayerRecord& r, BlobId blob) const;

  // One helper per layer type, in the record order of the description.
  void Input(BlobId out);
  void BatchNorm(BlobId in, BlobId out, const std::vector<float>& a, const std::vector<float>& b);
  void Convolution(const ConvSpec& c, BlobId in, BlobId out, const DenseWeights& w);
  void ConvEltSum(const ConvSpec& c, int32_t reluType, BlobId in, BlobId addend, BlobId out, const DenseWeights& w);
  void Deconvolution(const DeconvSpec& d, BlobId in, BlobId out, const DenseWeights& w);
  void Dropout(float scale, BlobId in, BlobId out);
  // operation 0 product, 1 sum (with optional coefficients), 2 maximum.
  void Eltwise(int32_t operation, const std::vector<BlobId>& in, BlobId out,
               const std::vector<float>& coefficients = {});
  // Empty weights write a chunk without dense weights.
  void InnerProduct(int32_t biasTerm, BlobId in, BlobId out, const std::vector<float>& weights,
                    const std::vector<float>& bias);
  void LRN(int32_t localSize, float alpha, float beta, int32_t normRegion, BlobId in, BlobId out);
  void Pooling(const PoolSpec& p, BlobId in, BlobId out);
  // reluType 0 plain, 1 shared slope, 2 per-channel slopes, 3 clipped at 6.
  void ReLU(int32_t reluType, BlobId in, BlobId out, const std::vector<float>& slopes = {0.0f});
  void Softmax(int32_t layerCode, BlobId in, BlobId out);
  void Concat(const std::vector<BlobId>& in, BlobId out, int32_t layerCode);
  void Scale(int32_t biasTerm, BlobId in, BlobId out, const std::vector<float>& scale, const std::vector<float>& bias);
  void Sigmoid(BlobId in, BlobId out);
  void Upsample(int32_t scale, BlobId in, BlobId out, const std::vector<float>& scales);
  void Slice(BlobId in, const std::vector<BlobId>& out, int32_t layerCode);
  void Normalize(int32_t firstSwitch, int32_t secondSwitch, int32_t channelShared, float eps, BlobId in, BlobId out,
                 const std::vector<float>& scale);
  void Flatten(int32_t firstAxis, int32_t lastAxis, BlobId in, BlobId out);
  void DetectionOutput(const DetectionSpec& d, const std::vector<BlobId>& in, BlobId out);
  void Reshape(BlobId in, BlobId out);
  void Integral(int32_t stride, BlobId in, BlobId out);
  void PriorBox(const PriorBoxSpec& p, const std::vector<BlobId>& in, BlobId out);
  void ChannelShuffle(int32_t groups, BlobId in, BlobId out);
  void Permute(int32_t permutation, BlobId in, BlobId out);
  void Resize(int32_t resizeMode, BlobId in, BlobId out);
  // An empty shift leaves the shift array out (affine switch 0).
  void InstanceNorm(float eps, BlobId in, BlobId out, const std::vector<float>& scale, const std::vector<float>& shift,
                    const std::vector<float>& mean, const std::vector<float>& variance);
  void MVN(int32_t normalizeVariance, int32_t acrossChannels, float eps, BlobId in, BlobId out);
  void OutputConvert(int32_t mode, BlobId in, BlobId out);
  void Blend(const std::vector<BlobId>& in, BlobId out);

  // The description: header, records, marker, input names, output names.
  std::vector<float> Description() const;
  // The weight blob: every record's chunk in layer order.
  std::vector<uint8_t> Weights() const;
  size_t LayerCount() const { return records_.size(); }

 private:
  struct Blob {
    Shape shape;
    uint32_t tensorClass;
  };
  struct Name {
    BlobId blob;
    std::string name;
  };

  void DenseChunk(LayerRecord& r, int32_t biasTerm, const DenseWeights& w) const;
  void AppendNames(std::vector<float>& words, const std::vector<Name>& names) const;

  int32_t header_[5];
  std::vector<Blob> blobs_;          // blob n at index n - 1
  std::deque<LayerRecord> records_;  // stable references for AddRecord
  std::vector<Name> inputs_;
  std::vector<Name> outputs_;
};

}  // namespace netdesc
