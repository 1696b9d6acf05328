// The InnerProduct layer: every output is a weighted sum of all the input's
// values, through the CPU inner-product kernel. Its weights fit the input
// shape of the build only, so the layer never reshapes.
#include "face/cnn/cnn_layer_kinds.h"
#include "face/cnn/kernels/cpu_inner_product.h"

namespace {

struct InnerProductParam {
  int32_t numOutput;
  int32_t biasTerm;
  const float* weights;
  const float* bias;
  int32_t inputCount;  // K: the input's element count at build
};

int32_t InnerProductReshape(MemMgr, CnnLayer*) { return kCnnOk; }

// Version A passes every input as planes; version B passes two- and
// three-dimensional inputs as flat vectors (their storage is dense) and
// four-dimensional ones as planes, which keeps the channels' plane strides.
template <CnnVersion V>
int32_t InnerProductForward(CnnLayer* layer) {
  const auto* p = ParamsOf<InnerProductParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  if (CnnTensorElements(in) != p->inputCount || CnnTensorStorage(out) < p->numOutput) return kCnnBadDescription;
  InnerProductArgs args = {};
  args.biasTerm = p->biasTerm;
  if (V == CnnVersion::kB && in->ndims < 4) {
    args.form = kInnerProductFlat;
    args.inputVector = ReadOnlyVector(p->inputCount, in->data);
  } else {
    if (in->ndims != 4) return kCnnBadDescription;
    args.form = kInnerProductPlanar;
    args.input = MapOf(in);
  }
  args.weights = {p->numOutput, p->inputCount, p->weights};
  args.bias = ReadOnlyVector(p->numOutput, p->bias);
  args.output = {p->numOutput, out->data};
  CpuInnerProductForward(&args);
  return kCnnOk;
}

template <CnnVersion V>
int32_t InnerProductRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  InnerProductParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = InnerProductReshape;
  layer->forward = InnerProductForward<V>;
  if (!desc.Int(&p->numOutput) || !desc.Int(&p->biasTerm)) return kCnnBadDescription;
  return kCnnOk;
}

template <CnnVersion V>
int32_t InnerProductWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, kOne, kOne, false);
  if (result != kCnnOk) return result;
  auto* p = ParamsOf<InnerProductParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  // A four-dimensional input in version A: it passes only the planar form.
  if ((V == CnnVersion::kA && in->ndims != 4) || p->numOutput < 1) return kCnnBadDescription;
  p->inputCount = CnnTensorCount(in);
  const int64_t dims[2] = {in->dims[0], p->numOutput};
  return ShapeOutput(mgr, layer->outputs[0], 2, dims);
}

int32_t InnerProductWeights(CnnLayer* layer, WeightCursor& weights) {
  auto* p = ParamsOf<InnerProductParam>(layer);
  p->weights = weights.Take(int64_t{p->numOutput} * p->inputCount);
  if (p->weights == nullptr) return kCnnBadDescription;
  if (p->biasTerm != 0) {
    p->bias = weights.Take(p->numOutput);
    if (p->bias == nullptr) return kCnnBadDescription;
  }
  return kCnnOk;
}

}  // namespace

const CnnLayerKind& InnerProductLayerKind(CnnVersion version) {
  static const CnnLayerKind kA = {InnerProductRead<CnnVersion::kA>, InnerProductWire<CnnVersion::kA>,
                                  InnerProductWeights};
  static const CnnLayerKind kB = {InnerProductRead<CnnVersion::kB>, InnerProductWire<CnnVersion::kB>,
                                  InnerProductWeights};
  return version == CnnVersion::kA ? kA : kB;
}
