// The Eltwise layer: product, weighted sum or maximum of inputs of one shape.
#include "face/cnn/cnn_layer_kinds.h"

namespace {

// Combines inputs of one shape element by element into a single output. The read step takes the
// operation and its optional coefficients, and wiring and reshaping give the output the first
// input's shape. The forward step copies the first input to the output and folds the others in one
// after another. Shape agreement is tested again on each run, because the loops index all inputs
// with one counter.
constexpr int32_t kMaxCoefficients = 10;

struct EltwiseParam {
  int32_t coeffCount;
  float coeffs[kMaxCoefficients];
  int32_t operation;  // 0 product, 1 sum, any other value maximum
};

bool InputsAgree(const CnnLayer* layer) {
  for (int32_t k = 1; k < layer->inputCount; ++k) {
    if (!SameShape(layer->inputs[0], layer->inputs[k])) return false;
  }
  return true;
}

int32_t EltwiseReshape(MemMgr mgr, CnnLayer* layer) {
  if (!InputsAgree(layer)) return kCnnBadDescription;
  int64_t dims[4];
  DimsOf(layer->inputs[0], dims);
  return ResizeTensor(mgr, layer->outputs[0], layer->inputs[0]->ndims, dims);
}

int32_t EltwiseForward(CnnLayer* layer) {
  const auto* p = ParamsOf<EltwiseParam>(layer);
  CnnTensor* out = layer->outputs[0];
  if (!InputsAgree(layer) || !SameShape(layer->inputs[0], out)) return kCnnBadDescription;
  // One flat run over the whole storage, row padding included, serves every number of dimensions.
  const int64_t n = CnnTensorStorage(out);
  float* v = out->data;
  const float* first = layer->inputs[0]->data;
  for (int64_t i = 0; i < n; ++i) v[i] = first[i];
  // The first input gets its weight here because the loop below starts at input 1. With
  // coefficients 2 and 3 and values 1 and 4, the element goes from 1 to 2 and then to 2 + 4 * 3 =
  // 14.
  if (p->operation == 1 && p->coeffCount != 0) {
    for (int64_t i = 0; i < n; ++i) v[i] *= p->coeffs[0];
  }
  for (int32_t j = 1; j < layer->inputCount; ++j) {
    const float* x = layer->inputs[j]->data;
    if (p->operation == 0) {
      for (int64_t i = 0; i < n; ++i) v[i] = v[i] * x[i];
    } else if (p->operation == 1) {
      // Without coefficients each input weighs 1. If there are fewer coefficients than inputs, the
      // rest weigh 0, since the parameter block starts zeroed.
      const float w = p->coeffCount != 0 ? p->coeffs[j] : 1.0f;
      for (int64_t i = 0; i < n; ++i) v[i] = v[i] + x[i] * w;
    } else {
      // When the comparison is false the later input's value is taken, which includes a NaN on
      // either side.
      for (int64_t i = 0; i < n; ++i) v[i] = v[i] > x[i] ? v[i] : x[i];
    }
  }
  return kCnnOk;
}

int32_t EltwiseRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  EltwiseParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = EltwiseReshape;
  layer->forward = EltwiseForward;
  if (!desc.Int(&p->operation) || !desc.Int(&p->coeffCount)) return kCnnBadDescription;
  // Has to come before the loop, which would otherwise write past coeffs.
  if (p->coeffCount < 0 || p->coeffCount > kMaxCoefficients) return kCnnBadDescription;
  for (int32_t k = 0; k < p->coeffCount; ++k) {
    if (!desc.Float(&p->coeffs[k])) return kCnnBadDescription;
  }
  return kCnnOk;
}

int32_t EltwiseWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, kAtLeastOne, kOne, false);
  if (result != kCnnOk) return result;
  const auto* p = ParamsOf<EltwiseParam>(layer);
  // With coefficients, input j is weighted by coefficient j: there are ten.
  if (!InputsAgree(layer) || (p->coeffCount != 0 && layer->inputCount > kMaxCoefficients)) return kCnnBadDescription;
  // Holds four entries whatever the input's ndims, because DimsOf fills all four.
  int64_t dims[4];
  DimsOf(layer->inputs[0], dims);
  return ShapeOutput(mgr, layer->outputs[0], layer->inputs[0]->ndims, dims);
}

}  // namespace

const CnnLayerKind& EltwiseLayerKind() {
  static const CnnLayerKind kind = {EltwiseRead, EltwiseWire, nullptr};
  return kind;
}
