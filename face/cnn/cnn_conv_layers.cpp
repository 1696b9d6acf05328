// The convolution layers: Convolution (through the CPU convolution engine),
// Deconvolution (column stage and scatter stage, in the network's shared
// column buffer) and DepthwiseConvolution (a plain loop, version B).
#include "face/cnn/cnn_layer_kinds.h"
#include "face/cnn/kernels/conv_engine.h"

namespace {

// Filled in stages: the ten integers when the layer is read, channels and colRows in the wiring,
// and the weight pointers by TakeConvRun, which needs colRows. Convolution leaves the column
// fields unused; Deconvolution derives them again whenever its input is reshaped.
struct ConvLayerParam {
  int32_t group;
  int32_t numOutput;
  int32_t kernelW;
  int32_t kernelH;
  int32_t padW;
  int32_t padH;
  int32_t strideW;
  int32_t strideH;
  int32_t dilation;
  int32_t biasTerm;
  const float* weights;
  const float* bias;
  // Derived by the wiring and the reshape.
  int32_t colRows;          // C * kernelH * kernelW / group: one output channel's weights
  int32_t inPlane;          // H * W of the input
  int32_t inGroupSize;      // C * inPlane / group
  int32_t weightsPerGroup;  // C * colRows / group
  int32_t colGroupSize;     // colRows * inPlane
  // Shared with other layers, so its contents mean something only within one forward pass, and its
  // capacity must cover the largest user.
  CnnTensor* colBuffer;     // Deconvolution: the network's column scratch
  int32_t channels;         // C at build: the weights fit this many input channels only
};

// Has no group or output count: each input channel has one kernel of its own and gives one output
// channel.
struct DepthwiseParam {
  int32_t kernelW;
  int32_t kernelH;
  int32_t padW;
  int32_t padH;
  int32_t strideW;
  int32_t strideH;
  int32_t dilation;
  int32_t biasTerm;
  const float* weights;
  const float* bias;
  int32_t channels;  // C at build
};

// (size + 2 * pad - 1 - (kernel - 1) * dilation) / stride + 1, or 0 when the
// dilated kernel does not fit the padded size.
int64_t ConvOutputSide(int64_t size, int32_t pad, int32_t kernel, int32_t stride, int32_t dilation) {
  const int64_t padded = size + 2 * int64_t{pad};
  // The distance from the first to the last tap of the dilated kernel; a kernel of 3 with dilation
  // 2 reaches 4.
  const int64_t reach = int64_t{kernel - 1} * dilation;
  // The division below rounds towards zero, so without this test a kernel that does not fit could
  // still give a side of 1: size 2, kernel 5 and stride 4 would give -3 / 4 + 1 = 1.
  if (padded <= reach) return 0;
  // Size 7, pad 1, kernel 3, stride 2 and dilation 1 give (9 - 1 - 2) / 2 + 1 = 4.
  return (padded - 1 - reach) / stride + 1;
}

int64_t DeconvOutputSide(int64_t size, int32_t pad, int32_t kernel, int32_t stride, int32_t dilation) {
  // The smallest size that ConvOutputSide would map back to this input: size 4, pad 1, kernel 3,
  // stride 2 and dilation 1 give 2 * 3 + 1 - 2 + 2 = 7. Large padding can make the result zero or
  // negative, which DeconvolutionShape refuses.
  return int64_t{stride} * (size - 1) + 1 - 2 * int64_t{pad} + int64_t{dilation} * (kernel - 1);
}

bool WindowValuesValid(int32_t kernelW, int32_t kernelH, int32_t padW, int32_t padH, int32_t strideW, int32_t strideH,
                       int32_t dilation) {
  // The lower limits keep strides from dividing by zero. The upper limits keep kernelW * kernelH
  // at no more than 16777216 and the padding sums small, so the 32-bit products of these values
  // hold.
  return kernelW >= 1 && kernelH >= 1 && padW >= 0 && padH >= 0 && strideW >= 1 && strideH >= 1 && dilation >= 1 &&
         kernelW <= 4096 && kernelH <= 4096 && dilation <= 4096 && padW <= 65536 && padH <= 65536;
}

bool Is4D(const CnnTensor* t) { return t->ndims == 4; }

int32_t ReadConvWords(MemMgr mgr, CnnLayer* layer, DescCursor& desc, ConvLayerParam** out) {
  ConvLayerParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  *out = p;
  // The order of this list is the order of the words in the description; widths come before
  // heights. Moving an entry changes how every description is read.
  int32_t* fields[] = {&p->group, &p->numOutput, &p->kernelW, &p->kernelH,  &p->padW,
                       &p->padH,  &p->strideW,   &p->strideH, &p->dilation, &p->biasTerm};
  for (int32_t* f : fields) {
    if (!desc.Int(f)) return kCnnBadDescription;
  }
  return kCnnOk;
}

bool ConvValuesValid(const ConvLayerParam* p, int32_t channels) {
  if (!WindowValuesValid(p->kernelW, p->kernelH, p->padW, p->padH, p->strideW, p->strideH, p->dilation)) {
    return false;
  }
  // The group is tested before it is used as a divisor. The last condition limits channels *
  // kernelH * kernelW, the product from which the wiring computes colRows in 32 bits.
  return p->group >= 1 && p->numOutput >= 1 && channels % p->group == 0 && p->numOutput % p->group == 0 &&
         int64_t{channels} * p->kernelH * p->kernelW <= kCnnMaxTensorFloats;
}

// Must run after the wiring, which sets colRows. It takes the weights first and then the bias, and
// that order has to match the stored data, since the cursor hands out consecutive runs.
int32_t TakeConvRun(CnnLayer* layer, WeightCursor& weights) {
  auto* p = ParamsOf<ConvLayerParam>(layer);
  // With 4 input channels, 8 outputs, 2 groups and a 3 by 3 kernel, colRows is 4 * 9 / 2 = 18 and
  // the run is 8 * 18 = 144 floats.
  p->weights = weights.Take(int64_t{p->numOutput} * p->colRows);
  if (p->weights == nullptr) return kCnnBadDescription;
  if (p->biasTerm != 0) {
    p->bias = weights.Take(p->numOutput);
    if (p->bias == nullptr) return kCnnBadDescription;
  }
  return kCnnOk;
}

// Convolution --------------------------------------------------------------

// The output shape for the current input, or false when it has none.
bool ConvolutionShape(const ConvLayerParam* p, const CnnTensor* in, int64_t* dims) {
  // The weights were sized for the channel count seen in the wiring, so a reshape may change the
  // height and width but not the channels.
  if (!Is4D(in) || in->dims[1] != p->channels) return false;
  const int64_t h = ConvOutputSide(in->dims[2], p->padH, p->kernelH, p->strideH, p->dilation);
  const int64_t w = ConvOutputSide(in->dims[3], p->padW, p->kernelW, p->strideW, p->dilation);
  // The output has a single batch entry, whatever the input's batch size is.
  dims[0] = 1;
  dims[1] = p->numOutput;
  dims[2] = h;
  dims[3] = w;
  return h >= 1 && w >= 1;
}

int32_t ConvolutionReshape(MemMgr mgr, CnnLayer* layer) {
  int64_t dims[4];
  if (!ConvolutionShape(ParamsOf<ConvLayerParam>(layer), layer->inputs[0], dims)) return kCnnBadDescription;
  return ResizeTensor(mgr, layer->outputs[0], 4, dims);
}

int32_t ConvolutionForward(CnnLayer* layer) {
  const auto* p = ParamsOf<ConvLayerParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  int64_t dims[4];
  // Derives the shape again from the current input, so a changed input without a matching reshape
  // is refused before the engine sees it.
  if (!ConvolutionShape(p, in, dims) || !Is4D(out) || out->dims[1] != dims[1] || out->dims[2] != dims[2] ||
      out->dims[3] != dims[3]) {
    return kCnnBadDescription;
  }
  ConvLayerArgs args;
  // The heights go before the widths here, the reverse of the description's order. The one
  // dilation value serves both directions.
  args.params = {p->kernelH, p->kernelW, p->strideH, p->strideW, p->dilation, p->dilation, p->biasTerm != 0 ? 1 : 0,
                 p->group,   nullptr};
  // Padding is symmetric, so each pad value is given for both of its sides, and the border is
  // filled with zeros.
  args.border = {p->padH, p->padH, p->padW, p->padW, kBorderConstant, p->padW + p->padH > 0 ? 1 : 0, 0.0f};
  args.input = MapOf(in);
  // Multiplied in 64 bits and capped, so the count cannot wrap to a negative number when it is
  // narrowed.
  const int64_t pairs = int64_t{p->numOutput} * p->channels;
  args.weights = {static_cast<int32_t>(pairs < INT32_MAX ? pairs : INT32_MAX), p->kernelH * p->kernelW, p->weights};
  args.bias = {p->numOutput, p->biasTerm != 0 ? p->bias : nullptr};
  args.output = MapOf(out);
  CpuConvLayerForward(&args);
  return kCnnOk;
}

int32_t ConvolutionRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  ConvLayerParam* p;
  const int32_t result = ReadConvWords(mgr, layer, desc, &p);
  // The handlers are set even when reading failed; the result passed back tells the caller so. p
  // is not used here, because it is not set when the parameters could not be allocated.
  layer->reshape = ConvolutionReshape;
  layer->forward = ConvolutionForward;
  return result;
}

int32_t ConvolutionWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, kOne, kOne, false);
  if (result != kCnnOk) return result;
  auto* p = ParamsOf<ConvLayerParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  if (!Is4D(in) || !ConvValuesValid(p, in->dims[1])) return kCnnBadDescription;
  // The engine runs no even kernel with a dilation above 1.
  if (p->dilation > 1 && (p->kernelH % 2 == 0 || p->kernelW % 2 == 0)) return kCnnBadDescription;
  // Has to be set before ConvolutionShape, which compares the input's channels with it.
  p->channels = in->dims[1];
  p->colRows = p->channels * p->kernelH * p->kernelW / p->group;
  int64_t dims[4];
  if (!ConvolutionShape(p, in, dims)) return kCnnBadDescription;
  return ShapeOutput(mgr, layer->outputs[0], 4, dims);
}

// Deconvolution ------------------------------------------------------------

bool DeconvolutionShape(const ConvLayerParam* p, const CnnTensor* in, int64_t* dims) {
  if (!Is4D(in) || in->dims[1] != p->channels) return false;
  dims[0] = 1;
  dims[1] = p->numOutput;
  // Height and width are derived independently; with stride 2, pad 1 and a 3 by 3 kernel, a 4 by 5
  // input gives 7 by 9.
  dims[2] = DeconvOutputSide(in->dims[2], p->padH, p->kernelH, p->strideH, p->dilation);
  dims[3] = DeconvOutputSide(in->dims[3], p->padW, p->kernelW, p->strideW, p->dilation);
  return dims[2] >= 1 && dims[3] >= 1;
}

// The derived fields for the current input, and the column buffer grown to hold them.
int32_t DeriveColumns(MemMgr mgr, ConvLayerParam* p, const CnnTensor* in) {
  const int64_t plane = int64_t{in->dims[2]} * in->dims[3];
  const int64_t columns = int64_t{p->colRows} * plane;
  // The limits are tested on the 64-bit values before they are narrowed into the int32_t fields.
  // The second one covers all groups together, since the buffer holds every group's columns at
  // once.
  if (plane > kCnnMaxTensorFloats || columns * p->group > kCnnMaxTensorFloats) return kCnnBadDescription;
  p->inPlane = static_cast<int32_t>(plane);
  p->inGroupSize = static_cast<int32_t>(p->channels * plane / p->group);
  p->weightsPerGroup = p->channels * p->colRows / p->group;
  p->colGroupSize = static_cast<int32_t>(columns);
  // Called from the wiring and from each reshape, because a larger input plane needs more column
  // space, and the forward pass itself cannot grow the buffer.
  return GrowScratch(mgr, p->colBuffer, columns * p->group);
}

int32_t DeconvolutionReshape(MemMgr mgr, CnnLayer* layer) {
  auto* p = ParamsOf<ConvLayerParam>(layer);
  int64_t dims[4];
  if (!DeconvolutionShape(p, layer->inputs[0], dims)) return kCnnBadDescription;
  const int32_t result = ResizeTensor(mgr, layer->outputs[0], 4, dims);
  if (result != kCnnOk) return result;
  return DeriveColumns(mgr, p, layer->inputs[0]);
}

int32_t DeconvolutionForward(CnnLayer* layer) {
  const auto* p = ParamsOf<ConvLayerParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  int64_t dims[4];
  const int64_t plane = int64_t{in->dims[2]} * in->dims[3];
  // Besides the shapes, this checks that the derived fields belong to the current input plane and
  // that the shared buffer holds the columns of all groups.
  if (!DeconvolutionShape(p, in, dims) || !Is4D(out) || out->dims[1] != dims[1] || out->dims[2] != dims[2] ||
      out->dims[3] != dims[3] || plane != p->inPlane || p->colBuffer->data == nullptr ||
      int64_t{p->colGroupSize} * p->group > p->colBuffer->capacity) {
    return kCnnBadDescription;
  }
  float* columns = p->colBuffer->data;
  const int32_t perGroup = p->channels / p->group;
  // The column stage multiplies the transposed weights of each group by its input channels. Row r
  // of a block collects, for every input position, what kernel entry r contributes, summed over
  // the channels of the group.
  for (int32_t g = 0; g < p->group; ++g) {
    float* block = columns + static_cast<size_t>(g) * static_cast<size_t>(p->colGroupSize);
    // The buffer still holds values from its last use, and the rows below are summed into.
    for (int32_t i = 0; i < p->colGroupSize; ++i) block[i] = 0.0f;
    for (int32_t r = 0; r < p->colRows; ++r) {
      float* row = block + static_cast<size_t>(r) * static_cast<size_t>(p->inPlane);
      for (int32_t k = 0; k < perGroup; ++k) {
        // Weights lie by group, then input channel, then column row. With 4 channels, 2 groups and
        // a 3 by 3 kernel, colRows is 18 and weightsPerGroup is 36, so g = 1, k = 1, r = 5 reads
        // weight 36 + 18 + 5 = 59.
        const float w =
            p->weights[static_cast<size_t>(g) * p->weightsPerGroup + static_cast<size_t>(k) * p->colRows + r];
        const float* src = in->data + static_cast<size_t>(g * perGroup + k) * static_cast<size_t>(in->rowStride);
        for (int32_t e = 0; e < p->inPlane; ++e) row[e] += w * src[e];
      }
    }
  }
  const int32_t outH = out->dims[2], outW = out->dims[3];
  for (int32_t o = 0; o < out->dims[1]; ++o) {
    float* dst = out->data + static_cast<size_t>(o) * static_cast<size_t>(out->rowStride);
    // Cleared first, because the scatter stage adds to the output and neighbouring windows overlap
    // whenever the kernel reaches beyond the stride.
    for (int32_t i = 0; i < outH * outW; ++i) dst[i] = 0.0f;
  }
  // The scatter stage reads the columns strictly in sequence, so the loop order of output, tap, y
  // and x must match the layout written above. As numOutput equals channels, numOutput * taps rows
  // are exactly the colRows * group rows produced.
  const float* v = columns;
  const int32_t taps = p->kernelH * p->kernelW;
  for (int32_t o = 0; o < p->numOutput; ++o) {
    float* dst = out->data + static_cast<size_t>(o) * static_cast<size_t>(out->rowStride);
    for (int32_t t = 0; t < taps; ++t) {
      // Splits the tap number into kernel row and column; with a width of 3, tap 5 is row 1,
      // column 2.
      const int32_t i = t / p->kernelW, j = t % p->kernelW;
      for (int32_t y = 0; y < in->dims[2]; ++y) {
        // The output row this value lands on. With pad 1, stride 2 and dilation 1, y = 0 and i = 0
        // give -1, which lies in the cropped padding.
        const int64_t row = int64_t{y} * p->strideH - p->padH + int64_t{i} * p->dilation;
        // v advances in the loop header and not in the condition below, so values that fall
        // outside the output are still consumed and the later ones stay aligned.
        for (int32_t x = 0; x < in->dims[3]; ++x, ++v) {
          const int64_t col = int64_t{x} * p->strideW - p->padW + int64_t{j} * p->dilation;
          if (row >= 0 && row < outH && col >= 0 && col < outW) dst[row * outW + col] += *v;
        }
      }
    }
  }
  // Added after all scattering, so each output value receives the bias once however many windows
  // overlap on it.
  if (p->biasTerm != 0) {
    for (int32_t o = 0; o < p->numOutput; ++o) {
      float* dst = out->data + static_cast<size_t>(o) * static_cast<size_t>(out->rowStride);
      for (int32_t i = 0; i < outH * outW; ++i) dst[i] += p->bias[o];
    }
  }
  return kCnnOk;
}

int32_t DeconvolutionRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  ConvLayerParam* p;
  const int32_t result = ReadConvWords(mgr, layer, desc, &p);
  layer->reshape = DeconvolutionReshape;
  layer->forward = DeconvolutionForward;
  return result;
}

int32_t DeconvolutionWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  int32_t result = ReadWiring(mgr, layer, ctx, desc, kOne, kOne, false);
  if (result != kCnnOk) return result;
  auto* p = ParamsOf<ConvLayerParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  // The scatter stage consumes as many column rows as the column stage makes
  // only when the layer keeps its channel count.
  if (!Is4D(in) || !ConvValuesValid(p, in->dims[1]) || p->numOutput != in->dims[1]) return kCnnBadDescription;
  p->channels = in->dims[1];
  p->colRows = p->channels * p->kernelH * p->kernelW / p->group;
  // Must be set before DeriveColumns, which grows this buffer to the size the layer needs.
  p->colBuffer = ctx.convScratch;
  int64_t dims[4];
  if (!DeconvolutionShape(p, in, dims)) return kCnnBadDescription;
  result = ShapeOutput(mgr, layer->outputs[0], 4, dims);
  if (result != kCnnOk) return result;
  return DeriveColumns(mgr, p, in);
}

// DepthwiseConvolution -----------------------------------------------------

bool DepthwiseShape(const DepthwiseParam* p, const CnnTensor* in, int64_t* dims) {
  // There is one kernel per channel, so an input with another channel count would not match the
  // weights.
  if (!Is4D(in) || in->dims[1] != p->channels) return false;
  dims[0] = 1;
  dims[1] = p->channels;
  dims[2] = ConvOutputSide(in->dims[2], p->padH, p->kernelH, p->strideH, p->dilation);
  dims[3] = ConvOutputSide(in->dims[3], p->padW, p->kernelW, p->strideW, p->dilation);
  return dims[2] >= 1 && dims[3] >= 1;
}

int32_t DepthwiseReshape(MemMgr mgr, CnnLayer* layer) {
  int64_t dims[4];
  if (!DepthwiseShape(ParamsOf<DepthwiseParam>(layer), layer->inputs[0], dims)) return kCnnBadDescription;
  return ResizeTensor(mgr, layer->outputs[0], 4, dims);
}

int32_t DepthwiseForward(CnnLayer* layer) {
  const auto* p = ParamsOf<DepthwiseParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  int64_t dims[4];
  // The output must already have the shape that follows from the current input, as nothing is
  // resized here.
  if (!DepthwiseShape(p, in, dims) || !Is4D(out) || out->dims[1] != dims[1] || out->dims[2] != dims[2] ||
      out->dims[3] != dims[3]) {
    return kCnnBadDescription;
  }
  const int32_t H = in->dims[2], W = in->dims[3], outH = out->dims[2], outW = out->dims[3];
  const int32_t taps = p->kernelH * p->kernelW;
  for (int32_t c = 0; c < p->channels; ++c) {
    const float* src = in->data + static_cast<size_t>(c) * static_cast<size_t>(in->rowStride);
    float* dst = out->data + static_cast<size_t>(c) * static_cast<size_t>(out->rowStride);
    // Each channel has its own run of taps; with a 3 by 3 kernel, channel 2 starts at weight 18.
    const float* w = p->weights + static_cast<size_t>(c) * static_cast<size_t>(taps);
    for (int32_t y = 0; y < outH; ++y) {
      for (int32_t x = 0; x < outW; ++x) {
        float sum = 0.0f;
        for (int32_t i = 0; i < p->kernelH; ++i) {
          // The input row under kernel row i. With pad 1, stride 2 and dilation 1, output row 0
          // starts at row -1 and output row 1 at row 1.
          const int64_t r = int64_t{y} * p->strideH - p->padH + int64_t{i} * p->dilation;
          // Taps outside the input add nothing, which has the effect of zero padding without a
          // padded copy. A row outside skips its whole line of taps.
          if (r < 0 || r >= H) continue;
          for (int32_t j = 0; j < p->kernelW; ++j) {
            const int64_t q = int64_t{x} * p->strideW - p->padW + int64_t{j} * p->dilation;
            // The column is tested for each tap, since a window may hang over the left or right
            // edge while its row is inside.
            if (q >= 0 && q < W) sum += w[i * p->kernelW + j] * src[r * W + q];
          }
        }
        dst[y * outW + x] = sum;
      }
    }
    if (p->bias != nullptr && p->biasTerm != 0) {
      for (int32_t i = 0; i < outH * outW; ++i) dst[i] += p->bias[c];
    }
  }
  return kCnnOk;
}

int32_t DepthwiseRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  DepthwiseParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = DepthwiseReshape;
  layer->forward = DepthwiseForward;
  // Reads eight words in this order; unlike ReadConvWords there is no group or output count in
  // front.
  int32_t* fields[] = {&p->kernelW, &p->kernelH, &p->padW,     &p->padH,
                       &p->strideW, &p->strideH, &p->dilation, &p->biasTerm};
  for (int32_t* f : fields) {
    if (!desc.Int(f)) return kCnnBadDescription;
  }
  return kCnnOk;
}

int32_t DepthwiseWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, kOne, kOne, false);
  if (result != kCnnOk) return result;
  auto* p = ParamsOf<DepthwiseParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  if (!Is4D(in) || !WindowValuesValid(p->kernelW, p->kernelH, p->padW, p->padH, p->strideW, p->strideH, p->dilation)) {
    return kCnnBadDescription;
  }
  // Set before DepthwiseShape, which compares against it; DepthwiseWeights later sizes both of its
  // runs by it.
  p->channels = in->dims[1];
  int64_t dims[4];
  if (!DepthwiseShape(p, in, dims)) return kCnnBadDescription;
  return ShapeOutput(mgr, layer->outputs[0], 4, dims);
}

int32_t DepthwiseWeights(CnnLayer* layer, WeightCursor& weights) {
  auto* p = ParamsOf<DepthwiseParam>(layer);
  // One kernel per channel: 16 channels with a 3 by 3 kernel take 144 floats, followed by 16 more
  // if there is a bias. The product is formed in 64 bits.
  p->weights = weights.Take(int64_t{p->channels} * p->kernelH * p->kernelW);
  if (p->weights == nullptr) return kCnnBadDescription;
  if (p->biasTerm != 0) {
    p->bias = weights.Take(p->channels);
    if (p->bias == nullptr) return kCnnBadDescription;
  }
  return kCnnOk;
}

}  // namespace

const CnnLayerKind& ConvolutionLayerKind() {
  static const CnnLayerKind kind = {ConvolutionRead, ConvolutionWire, TakeConvRun};
  return kind;
}

// Shares TakeConvRun with Convolution: both store numOutput * colRows weights followed by an
// optional bias per output, and only the forward pass reads them differently.
const CnnLayerKind& DeconvolutionLayerKind() {
  static const CnnLayerKind kind = {DeconvolutionRead, DeconvolutionWire, TakeConvRun};
  return kind;
}

const CnnLayerKind& DepthwiseConvolutionLayerKind() {
  static const CnnLayerKind kind = {DepthwiseRead, DepthwiseWire, DepthwiseWeights};
  return kind;
}
