// The activation layers: ReLU with one negative slope and PReLU with shared
// or per-channel slopes (through the CPU activation kernel), and Sigmoid. All
// three may work in place.
#include <cmath>

#include "face/cnn/cnn_layer_kinds.h"
#include "face/cnn/kernels/cpu_activation.h"

namespace {

struct ReluParam {
  float negativeSlope;
};

struct PReluParam {
  int32_t channelShared;
  const float* slopes;
  int32_t slopeCount;  // 1, or C at build
};

struct SigmoidParam {
  int32_t unused;
};

// The output takes the input's shape, unless the layer works in place.
int32_t SameShapeReshape(MemMgr mgr, CnnLayer* layer) {
  if (IsInPlace(layer)) return kCnnOk;
  int64_t dims[4];
  DimsOf(layer->inputs[0], dims);
  return ResizeTensor(mgr, layer->outputs[0], layer->inputs[0]->ndims, dims);
}

// Reads the wiring first, since the input tensor is examined only after that has succeeded. With
// planesOnly, an input that is not four-dimensional fails here at build, before the output is
// shaped.
int32_t SameShapeWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc, bool planesOnly) {
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, kOne, kOne, true);
  if (result != kCnnOk) return result;
  if (planesOnly && layer->inputs[0]->ndims != 4) return kCnnBadDescription;
  if (IsInPlace(layer)) return kCnnOk;
  int64_t dims[4];
  DimsOf(layer->inputs[0], dims);
  return ShapeOutput(mgr, layer->outputs[0], layer->inputs[0]->ndims, dims);
}

// Runs the kernel on whole maps. SameShapeReshape accepts any number of dimensions, so the
// four-dimensional rule is tested again on each pass rather than relied on from wiring.
int32_t PlanarActivation(CnnLayer* layer, CnnVector slopes) {
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  if (in->ndims != 4 || !SameShape(in, out)) return kCnnBadDescription;
  ActivationArgs args = {};
  args.form = 0;
  args.slopes = slopes;
  args.input = MapOf(in);
  args.output = MapOf(out);
  CpuActivationForward(&args);
  return kCnnOk;
}

// ReLU ---------------------------------------------------------------------

int32_t ReluForward(CnnLayer* layer) {
  auto* p = ParamsOf<ReluParam>(layer);
  // ReLU runs as a PReLU with a single slope. The vector points into the layer's own parameters,
  // so nothing is copied.
  return PlanarActivation(layer, {1, &p->negativeSlope});
}

int32_t ReluRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  ReluParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = SameShapeReshape;
  layer->forward = ReluForward;
  return desc.Float(&p->negativeSlope) ? kCnnOk : kCnnBadDescription;
}

int32_t ReluWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  return SameShapeWire(mgr, layer, ctx, desc, true);
}

// PReLU --------------------------------------------------------------------

template <CnnVersion V>
int32_t PReluForward(CnnLayer* layer) {
  const auto* p = ParamsOf<PReluParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  // The slope count was fixed at wiring, but a reshape may change the channels since. A layer with
  // 64 slopes given 32 channels is refused instead of being run with mismatched slopes.
  if (p->channelShared == 0 && in->dims[1] != p->slopeCount) return kCnnBadDescription;
  const CnnVector slopes = ReadOnlyVector(p->slopeCount, p->slopes);
  // Version B runs inputs of two and three dimensions (dense storage) as flat
  // vectors; four-dimensional inputs always as planes.
  if (V == CnnVersion::kB && in->ndims < 4) {
    if (!SameShape(in, out)) return kCnnBadDescription;
    ActivationArgs args = {};
    // Form 1 goes with the vector fields, as form 0 goes with the maps in PlanarActivation; the
    // form and the fields filled must change together.
    args.form = 1;
    args.slopes = slopes;
    args.inputVector = {CnnTensorCount(in), in->data};
    args.outputVector = {CnnTensorCount(out), out->data};
    CpuActivationForward(&args);
    return kCnnOk;
  }
  return PlanarActivation(layer, slopes);
}

template <CnnVersion V>
int32_t PReluRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  PReluParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = SameShapeReshape;
  layer->forward = PReluForward<V>;
  return desc.Int(&p->channelShared) ? kCnnOk : kCnnBadDescription;
}

template <CnnVersion V>
int32_t PReluWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  // The two versions differ here as in the forward pass: A insists on four dimensions, B lets flat
  // inputs through.
  const int32_t result = SameShapeWire(mgr, layer, ctx, desc, V == CnnVersion::kA);
  if (result != kCnnOk) return result;
  auto* p = ParamsOf<PReluParam>(layer);
  // The count comes from the input's shape, so it can be set only after wiring. An input of 1 by
  // 256 without a shared slope needs 256 slopes.
  p->slopeCount = p->channelShared != 0 ? 1 : layer->inputs[0]->dims[1];
  return kCnnOk;
}

// Must run after PReluWire, which sets the number of slopes to take. Being handed no slopes fails
// the build.
int32_t PReluWeights(CnnLayer* layer, WeightCursor& weights) {
  auto* p = ParamsOf<PReluParam>(layer);
  p->slopes = weights.Take(p->slopeCount);
  return p->slopes != nullptr ? kCnnOk : kCnnBadDescription;
}

// Sigmoid ------------------------------------------------------------------

int32_t SigmoidForward(CnnLayer* layer) {
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  if (!SameShape(in, out)) return kCnnBadDescription;
  // The loop covers the tensor's storage count, not the element count that the PReLU vectors use,
  // so the input and output must have the same layout.
  const int64_t n = CnnTensorStorage(in);
  for (int64_t i = 0; i < n; ++i) {
    // Computed in double and narrowed at the end. Zero gives 1 / (1 + 1) = 0.5; for -1000 the
    // exponential becomes infinite and the result is 0. Each element is read before its own slot
    // is written, so working in place is fine.
    out->data[i] = static_cast<float>(1.0 / (std::exp(-static_cast<double>(in->data[i])) + 1.0));
  }
  return kCnnOk;
}

// Takes nothing from the description. The hooks are set without touching the parameters, so the
// allocation result can be returned last.
int32_t SigmoidRead(MemMgr mgr, CnnLayer* layer, DescCursor&) {
  SigmoidParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  layer->reshape = SameShapeReshape;
  layer->forward = SigmoidForward;
  return result;
}

int32_t SigmoidWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  return SameShapeWire(mgr, layer, ctx, desc, false);
}

}  // namespace

// The null entry stands where PReLU has its weights hook; this layer's slope comes from the
// description instead.
const CnnLayerKind& ReluLayerKind() {
  static const CnnLayerKind kind = {ReluRead, ReluWire, nullptr};
  return kind;
}

// One table per version, because the version is a template argument of the hooks. Any version
// other than A gets B's table. The tables are static, so the returned reference stays valid.
const CnnLayerKind& PReluLayerKind(CnnVersion version) {
  static const CnnLayerKind kA = {PReluRead<CnnVersion::kA>, PReluWire<CnnVersion::kA>, PReluWeights};
  static const CnnLayerKind kB = {PReluRead<CnnVersion::kB>, PReluWire<CnnVersion::kB>, PReluWeights};
  return version == CnnVersion::kA ? kA : kB;
}

const CnnLayerKind& SigmoidLayerKind() {
  static const CnnLayerKind kind = {SigmoidRead, SigmoidWire, nullptr};
  return kind;
}
