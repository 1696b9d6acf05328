// The records through which the network layers hand planar float data to the
// CPU kernels. None of them owns memory: the layers own the tensors, weights
// and slopes they point into.
#pragma once

#include <cstdint>

// One channel plane per channel, rows packed (row pitch = width), planes
// planeStride floats apart. data is 16-byte aligned and planeStride is a
// multiple of 4 and at least height * width, so every plane starts on a
// 16-byte boundary (the vector kernels rely on it).
struct FeatureMap {
  int32_t channels;
  int32_t height;
  int32_t width;
  int32_t planeStride;
  float* data;
};

// Convolution weights ordered output channel, input channel, kernel row,
// kernel column.
struct ConvWeights {
  int32_t count;       // output channels times input channels
  int32_t kernelArea;  // kernel height times width
  const float* data;
};

// One value per output channel; null when the layer has no bias.
struct ConvBias {
  int32_t count;
  const float* data;
};

enum ConvBorderMode : int32_t {
  kBorderConstant = 0,   // the margins hold `value`
  kBorderReplicate = 1,  // the margins repeat the nearest edge value
};

// Margins added around every plane before a convolution or pooling window
// runs over it.
struct ConvPadding {
  int32_t top;
  int32_t bottom;
  int32_t left;
  int32_t right;
  int32_t borderMode;  // ConvBorderMode
  int32_t enabled;     // 1: the margins are applied before computing
  float value;
};

struct ConvParams {
  int32_t kernelH;
  int32_t kernelW;
  int32_t strideH;
  int32_t strideW;
  int32_t dilationH;
  int32_t dilationW;
  int32_t biasTerm;  // 1 adds the bias
  int32_t group;
  float* colBuffer;  // column scratch of the caller, or null (the engine finds its own)
};

// A flat run of floats. Records that the kernels only read (slopes, biases)
// point into the layers' weights, which the kernels never write.
struct CnnVector {
  int32_t count;
  float* data;
};

// Inner-product weights, row-major: output o's weights start at data + o * rowLength.
struct IpWeights {
  int32_t rows;
  int32_t rowLength;
  const float* data;
};

enum PoolMethod : int32_t {
  kPoolMax = 0,
  kPoolAverage = 1,
};

struct PoolParams {
  int32_t stride;        // the same along rows and columns
  int32_t kernel;        // windows are kernel x kernel
  int32_t global;        // 1: one value per channel over the whole plane
  int32_t vectorOutput;  // global pooling only: non-zero writes a CnnVector, 0 a FeatureMap
  ConvPadding border;
  int32_t method;  // PoolMethod
};

struct PoolLayerArgs {
  PoolParams params;
  FeatureMap input;
  FeatureMap output;        // windowed pooling
  CnnVector globalVector;   // global pooling with vectorOutput set
  FeatureMap globalOutput;  // global pooling with vectorOutput clear
};

enum InnerProductForm : int32_t {
  kInnerProductPlanar = 0,  // the input is a FeatureMap
  kInnerProductFlat = 1,    // the input is a CnnVector
};

struct InnerProductArgs {
  int32_t biasTerm;  // 1 adds the bias
  int32_t form;      // InnerProductForm
  FeatureMap input;
  CnnVector inputVector;
  IpWeights weights;
  CnnVector bias;    // one value per output
  CnnVector output;  // one value per output
};

struct ActivationArgs {
  int32_t form;      // 0 planar, any other value flat
  CnnVector slopes;  // 1 slope shared by everything, or one per channel (planar) or element (flat)
  FeatureMap input;
  FeatureMap output;
  CnnVector inputVector;
  CnnVector outputVector;
};

struct ConvLayerArgs {
  ConvParams params;
  ConvPadding border;
  FeatureMap input;
  ConvWeights weights;
  ConvBias bias;
  FeatureMap output;
};

// Result codes of the kernel entries beyond 0 (done).
enum CpuKernelResult : int32_t {
  kConvBadRecord = 2,           // null data, bias switched on without bias data, null record
  kConvNoMemory = 3,            // no block for a bordered copy or a scratch table
  kConvBadShape = 4,            // an argument check failed, or the output size does not fit
  kGlobalPoolNoData = 34,       // global pooling: input or output data null
  kWindowPoolNoData = 35,       // windowed pooling: null data, or no memory for its tables
  kPoolBadShape = 36,           // pooling: sizes, kernel, stride or method do not fit
  kActivationNoRecord = 66,     // activation: a null record
  kActivationNoData = 67,       // activation: null input, output or slope data
  kActivationBadShape = 68,     // activation: sizes or slope count do not fit
  kInnerProductBadShape = 132,  // inner product: counts do not fit, or an unknown form
  kPadNoData = 290,             // PadPlanes: null source or destination
  kPadBadBorder = 292,          // PadPlanes: unknown border mode or a negative margin
  kColumnsNoData = 514,         // Im2Col: null source or destination
  kColumnsNoMemory = 515,       // Im2Col: no memory for the bordered copy
};
