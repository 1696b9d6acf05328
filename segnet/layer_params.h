// Parameter blocks of the layer types, one per layer in the network's
// parameter area. The reader fills the fields that come from the description,
// the weight loaders the buffers and images, the planner the temporaries'
// packed ids, and the runner, before each forward call, the context, the
// element type and the descriptor copies.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

// Layer-type codes: 0x5500 + the type's slot in LayerForwardTable.
enum GpuLayerType : int32_t {
  kLayerBatchNorm = 0x5500,
  kLayerConvolution = 0x5501,
  kLayerDropout = 0x5502,
  kLayerEltwise = 0x5503,
  kLayerInnerProduct = 0x5504,
  kLayerLRN = 0x5505,
  kLayerPooling = 0x5506,
  kLayerReLU = 0x5507,
  kLayerSoftmax = 0x5508,
  kLayerDeconvolution = 0x5509,
  kLayerInput = 0x550a,
  kLayerConcat = 0x550b,
  kLayerScale = 0x550c,
  kLayerSizedOnly = 0x550d,  // sized like a layer, but has no reader
  kLayerSigmoid = 0x550e,
  kLayerUpsample = 0x5510,
  kLayerSlice = 0x5511,
  kLayerNormalize = 0x5512,
  kLayerFlatten = 0x5513,
  kLayerDetectionOutput = 0x5514,
  kLayerReshape = 0x5515,
  kLayerIntegral = 0x5516,
  kLayerPriorBox = 0x5517,
  kLayerChannelShuffle = 0x5518,
  kLayerPermute = 0x551a,
  kLayerResize = 0x551b,
  kLayerInstanceNorm = 0x5520,
  kLayerMVN = 0x5523,
  kLayerConvEltSum = 0x5525,
  kLayerOutputConvert = 0x5526,
  kLayerBlend = 0x5527,
};

constexpr int32_t kLayerTypeBase = 0x5500;
constexpr int kLayerForwardSlots = 40;

struct ConvParams {
  int32_t kernelH, kernelW, strideH, strideW, dilationH, dilationW;
  int32_t biasTerm;
  int32_t fullDepth;
  int32_t groups;
};

// Also the crop record of the deconvolution (padMode unused, padEnabled the
// crop switch, padValue the cut kernel's fill value).
struct PadParams {
  int32_t padTop, padBottom, padLeft, padRight;
  int32_t padMode;  // 0 constant, else edge replication
  int32_t padEnabled;
  float padValue;
};

struct BatchNormParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  GpuTensorDesc in;
  GpuFloatBuffer arrayA;
  GpuFloatBuffer arrayB;
  GpuTensorDesc out;
};

struct ConvLayerParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  ConvParams conv;
  PadParams pad;
  GpuTensorDesc in;
  GpuWeightImage kernel;
  GpuFloatBuffer bias;
  GpuTensorDesc out;
  uint32_t paddedId;
};

struct DropoutParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  float scale;
  GpuTensorDesc in;
  GpuTensorDesc out;
};

struct EltwiseCoefficients {
  uint32_t unused[3];
  float* coefficients;  // one per input, owned by the record; null without
};

struct EltwiseParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  int32_t operation;  // 0 product, 1 sum, 2 maximum
  int32_t inputCount;
  GpuTensorDesc* inputs;
  EltwiseCoefficients coeffs;
  GpuTensorDesc out;
  uint32_t tempA;
  uint32_t tempB;
};

struct InnerProductParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  int32_t biasTerm;
  GpuTensorDesc in;
  GpuWeightImage kernel;
  GpuFloatBuffer bias;
  GpuTensorDesc out;
};

struct LrnParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  int32_t localSize;
  float alpha;
  float beta;
  int32_t normRegion;
  GpuTensorDesc in;
  GpuTensorDesc out;
  uint32_t tempId;
};

struct PoolParams {
  int32_t strideH, strideW, kernelH, kernelW;
  int32_t global;
  int32_t padTop, padBottom, padLeft, padRight;
  int32_t padMode;
  int32_t padEnabled;
  float padValue;
  int32_t method;  // 0 maximum, 1 average
};

struct PoolingLayerParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  PoolParams pool;
  GpuTensorDesc in;
  GpuTensorDesc out;
  uint32_t tempId;
};

struct ReluParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  int32_t reluType;  // 0 plain, 1 shared slope, 2 per-channel slopes, 3 clipped at 6
  GpuTensorDesc in;
  GpuFloatBuffer slopes;  // count word preset to the description's slope count
  GpuTensorDesc out;
};

struct SoftmaxParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  int32_t layerCode;  // rank * 256 + axis
  GpuTensorDesc in;
  GpuTensorDesc out;
};

struct DeconvParams {
  int32_t kernelH, kernelW, strideH, strideW, dilationH, dilationW;
  int32_t biasTerm;
  int32_t groups;
};

struct DeconvLayerParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  DeconvParams deconv;
  PadParams crop;  // cropTop, cropBottom, cropLeft, cropRight, -, cropEnabled, fill
  GpuTensorDesc in;
  GpuWeightImage kernel;
  GpuFloatBuffer bias;
  GpuTensorDesc out;
  uint32_t tempId;
};

struct InputLayerParams {
  GpuNetContext* ctx;
  uint32_t elemType;  // of the matched host tensor
  int32_t pixelFormat;
  int32_t channels;
  int32_t width;
  int32_t height;
  const void* data;
  int32_t meanMode;
  int32_t subtractMean;
  int32_t applyScale;
  int32_t option;
  GpuFloatBuffer means;
  GpuFloatBuffer scales;
  GpuTensorDesc out;
  uint32_t tempId;  // pre-normalisation temporary
};

struct ConcatParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  int32_t layerCode;
  int32_t inputCount;
  GpuTensorDesc* inputs;
  GpuTensorDesc out;
  uint32_t tempA;
  uint32_t tempB;
};

struct ScaleParams {
  int32_t biasTerm;
  GpuNetContext* ctx;
  uint32_t elemType;
  GpuTensorDesc in;
  GpuFloatBuffer scale;
  GpuFloatBuffer bias;
  GpuTensorDesc out;
};

struct SigmoidParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  GpuTensorDesc in;
  GpuTensorDesc out;
};

struct UpsampleParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  GpuTensorDesc in;
  int32_t scaleH;
  int32_t scaleW;
  GpuFloatBuffer scales;  // count word preset to the description's count
  GpuTensorDesc out;
};

struct SliceParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  int32_t layerCode;
  int32_t outputCount;
  GpuTensorDesc* outputs;
  GpuTensorDesc in;
  uint32_t unused[4];
  uint32_t tempA;
  uint32_t tempB;
};

struct NormalizeParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  int32_t firstSwitch;
  int32_t secondSwitch;
  int32_t channelShared;
  float eps;
  GpuTensorDesc in;
  GpuFloatBuffer scale;  // count word preset to the input's channels
  GpuTensorDesc out;
  uint32_t unused;
};

struct FlattenParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  int32_t firstAxis;
  int32_t lastAxis;
  GpuTensorDesc in;
  GpuTensorDesc out;
};

struct DetectionOutputParams {
  int32_t numClasses;
  int32_t nmsTopK;
  int32_t keepTopK;
  float nmsThreshold;
  float confThreshold;
  int32_t backgroundLabel;
};

struct DetectionHostBuffer {
  uint32_t unused;
  int32_t count;
  float* data;  // heap array of C * ((H * W + 3) & ~3) floats, made at the first run
};

constexpr int kDetectionInputs = 3;  // location, confidence, priors

struct DetectionOutputLayerParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  DetectionOutputParams settings;
  DetectionHostBuffer hostIn[kDetectionInputs];
  DetectionHostBuffer hostOut;
  GpuTensorDesc in[kDetectionInputs];
  GpuTensorDesc out;
};

struct ReshapeParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  GpuTensorDesc in;
  GpuTensorDesc out;
};

struct IntegralParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  int32_t stride;
  GpuTensorDesc in;
  GpuTensorDesc out;
};

constexpr int kPriorBoxInputs = 2;  // feature map, image

struct PriorBoxLayerParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  GpuFloatBuffer minSizes;  // count words preset to the description's counts
  GpuFloatBuffer maxSizes;
  GpuFloatBuffer aspectRatios;
  int32_t flip;
  int32_t clip;
  int32_t imageHeight;  // -123: the image input's
  int32_t imageWidth;
  float stepH;  // -123.0: derived from the sizes
  float stepW;
  float offset;
  float variance[4];
  GpuTensorDesc in[kPriorBoxInputs];
  GpuTensorDesc out;
};

struct ChannelShuffleParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  GpuTensorDesc in;
  int32_t groups;
  GpuTensorDesc out;
};

struct PermuteParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  int32_t permutation;
  GpuTensorDesc in;
  GpuTensorDesc out;
};

// The runner writes no element type into this block.
struct ResizeLayerParams {
  GpuNetContext* ctx;
  GpuTensorDesc in;
  int32_t resizeMode;
  GpuTensorDesc out;
};

struct InstanceNormParams {
  int32_t affine;
  float eps;
  GpuNetContext* ctx;
  uint32_t elemType;
  GpuTensorDesc in;
  GpuFloatBuffer scale;
  GpuFloatBuffer shift;
  GpuFloatBuffer mean;
  GpuFloatBuffer variance;
  GpuTensorDesc out;
};

struct MvnParams {
  int32_t normalizeVariance;
  int32_t acrossChannels;
  float eps;
  GpuNetContext* ctx;
  uint32_t elemType;
  GpuTensorDesc in;
  GpuFloatBuffer mean;
  GpuFloatBuffer variance;
  GpuTensorDesc out;
  uint32_t scratchId;
};

struct ConvEltSumParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  ConvParams conv;
  PadParams pad;
  int32_t reluType;
  GpuTensorDesc in;
  GpuTensorDesc addend;
  GpuWeightImage kernel;
  GpuFloatBuffer bias;
  GpuTensorDesc out;
  uint32_t paddedId;
};

struct OutputConvertParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  int32_t mode;  // 0 8-bit interleaved, 1 and 2 two-plane YUV
  GpuTensorDesc in;
  GpuTensorDesc out;
};

struct BlendLayerParams {
  GpuNetContext* ctx;
  uint32_t elemType;
  int32_t inputCount;
  GpuTensorDesc* inputs;
  GpuTensorDesc out;
};

// The block of a sized code without a reader.
struct SizedOnlyParams {
  GpuNetContext* ctx;
  uint32_t elemType;
};
