// The Softmax layer along one axis, with the per-position maxima and sums in
// the network's shared softmax scratch.
#include <cmath>

#include "face/cnn/cnn_layer_kinds.h"

namespace {

struct SoftmaxParam {
  int32_t axis;
  int32_t outerCount;  // product of the dims before the axis
  int32_t innerCount;  // product of the dims after the axis
  CnnTensor* scratch;
};

// outerCount and innerCount for the current input, and the scratch shaped
// for one value per position across the axis. 2 for an axis outside the
// input's dims; 4 when the scratch has no block.
int32_t PlanSoftmax(MemMgr mgr, SoftmaxParam* p, const CnnTensor* in) {
  if (p->axis < 0 || p->axis >= in->ndims) return kCnnBadDescription;
  p->outerCount = CnnTensorCountRange(in, 0, p->axis);
  p->innerCount = CnnTensorCountRange(in, p->axis + 1, in->ndims);
  int64_t dims[4];
  DimsOf(in, dims);
  dims[p->axis] = 1;
  return ResizeTensor(mgr, p->scratch, in->ndims, dims);
}

int32_t SoftmaxReshape(MemMgr mgr, CnnLayer* layer) {
  auto* p = ParamsOf<SoftmaxParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  int64_t dims[4];
  DimsOf(in, dims);
  const int32_t result = ResizeTensor(mgr, layer->outputs[0], in->ndims, dims);
  if (result != kCnnOk) return result;
  return PlanSoftmax(mgr, p, in);
}

int32_t SoftmaxForward(CnnLayer* layer) {
  const auto* p = ParamsOf<SoftmaxParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  if (!SameShape(in, out) || p->axis < 0 || p->axis >= in->ndims) return kCnnBadDescription;
  const int64_t outer = p->outerCount;
  const int64_t n = in->dims[p->axis];
  // Successive values along the axis: one plane apart for the channels of a
  // four-dimensional tensor, else the product of the dims after the axis.
  const int64_t step = (p->axis == 1 && in->ndims == 4) ? in->rowStride : p->innerCount;
  const int64_t length = CnnTensorStorage(in);
  float* scratch = p->scratch->data;
  if (scratch == nullptr || outer < 0 || step < 0 || outer * step > p->scratch->capacity || outer * n * step > length) {
    return kCnnBadDescription;
  }
  float* v = out->data;
  for (int64_t i = 0; i < length; ++i) v[i] = in->data[i];
  for (int64_t o = 0; o < outer; ++o) {
    float* slice = v + o * n * step;
    for (int64_t i = 0; i < step; ++i) {
      float m = -3.4028235e38f;
      for (int64_t k = 0; k < n; ++k) m = slice[k * step + i] > m ? slice[k * step + i] : m;
      scratch[o * step + i] = m;
      for (int64_t k = 0; k < n; ++k) slice[k * step + i] -= m;
    }
  }
  for (int64_t i = 0; i < length; ++i) v[i] = static_cast<float>(std::exp(static_cast<double>(v[i])));
  for (int64_t o = 0; o < outer; ++o) {
    float* slice = v + o * n * step;
    for (int64_t i = 0; i < step; ++i) {
      float s = 0.0f;
      for (int64_t k = 0; k < n; ++k) s += slice[k * step + i];
      scratch[o * step + i] = s;
      for (int64_t k = 0; k < n; ++k) slice[k * step + i] /= s;
    }
  }
  return kCnnOk;
}

int32_t SoftmaxRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  SoftmaxParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = SoftmaxReshape;
  layer->forward = SoftmaxForward;
  return desc.Int(&p->axis) ? kCnnOk : kCnnBadDescription;
}

int32_t SoftmaxWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  int32_t result = ReadWiring(mgr, layer, ctx, desc, kOne, kOne, false);
  if (result != kCnnOk) return result;
  auto* p = ParamsOf<SoftmaxParam>(layer);
  p->scratch = ctx.softmaxScratch;
  const CnnTensor* in = layer->inputs[0];
  int64_t dims[4];
  DimsOf(in, dims);
  result = ShapeOutput(mgr, layer->outputs[0], in->ndims, dims);
  if (result != kCnnOk) return result;
  result = PlanSoftmax(mgr, p, in);
  if (result != kCnnOk) return result;
  NuMemSet(p->scratch->data, 0, static_cast<size_t>(CnnTensorStorage(p->scratch)) * sizeof(float));
  return kCnnOk;
}

}  // namespace

const CnnLayerKind& SoftmaxLayerKind() {
  static const CnnLayerKind kind = {SoftmaxRead, SoftmaxWire, nullptr};
  return kind;
}
