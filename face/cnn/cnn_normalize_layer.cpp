// The Normalize layer (version B): each position's values across the
// channels, or the whole tensor, divided by their L2 norm, then scaled per
// channel or by one shared scale.
#include <cmath>

#include "face/cnn/cnn_layer_kinds.h"

namespace {

// Owns none of its pointers: scale points into the caller's weights, and both tensors are shared
// with the network's other Normalize layers, so their contents last only for one forward call.
struct NormalizeParam {
  int32_t acrossSpatial;
  int32_t channelShared;
  float eps;
  const float* scale;
  CnnTensor* buffer;   // the network's normBuffer: the squares
  CnnTensor* norms;    // the network's normValues: the norms
  int32_t scaleCount;  // 1, or C at build
};

// Positions per channel: the product of the dims from the third on.
int64_t Positions(const CnnTensor* t) { return CnnTensorCountFrom(t, 2); }

// The squares need one float per element. The norms need one per position, or a single one across
// the whole tensor: a 20 x 30 plane needs 600, or 1 with acrossSpatial set.
int32_t GrowNormScratch(MemMgr mgr, NormalizeParam* p, const CnnTensor* in) {
  const int32_t result = GrowScratch(mgr, p->buffer, CnnTensorElements(in));
  if (result != kCnnOk) return result;
  return GrowScratch(mgr, p->norms, p->acrossSpatial != 0 ? 1 : Positions(in));
}

// Scratch is grown here because NormalizeForward has no MemMgr and can only check capacities.
// scaleCount keeps its build value.
int32_t NormalizeReshape(MemMgr mgr, CnnLayer* layer) {
  const CnnTensor* in = layer->inputs[0];
  int64_t dims[4];
  DimsOf(in, dims);
  const int32_t result = ResizeTensor(mgr, layer->outputs[0], in->ndims, dims);
  if (result != kCnnOk) return result;
  return GrowNormScratch(mgr, ParamsOf<NormalizeParam>(layer), in);
}

int32_t NormalizeForward(CnnLayer* layer) {
  const auto* p = ParamsOf<NormalizeParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  const int64_t channels = in->dims[1], positions = Positions(in);
  // A reshape may have changed the channel count, while the per-channel scales were taken for the
  // count at build; a mismatch would read the wrong weights, so it is refused.
  if (!SameShape(in, out) || (p->channelShared == 0 && channels != p->scaleCount) || p->buffer->data == nullptr ||
      p->norms->data == nullptr || channels * positions > p->buffer->capacity ||
      (p->acrossSpatial != 0 ? 1 : positions) > p->norms->capacity) {
    return kCnnBadDescription;
  }
  // Channel planes lie at the plane stride in four dimensions, densely otherwise.
  const int64_t plane = in->ndims == 4 ? in->rowStride : positions;
  float* squares = p->buffer->data;
  float* norms = p->norms->data;
  // Squares are packed without the plane padding, so the sums below see only real values. With 6
  // positions and a plane stride of 8, value 1 of channel 2 is read at 17 and its square stored at
  // 13.
  for (int64_t c = 0; c < channels; ++c) {
    const float* x = in->data + c * plane;
    for (int64_t i = 0; i < positions; ++i) squares[c * positions + i] = x[i] * x[i];
  }
  if (p->acrossSpatial != 0) {
    float sum = 0.0f;
    for (int64_t e = 0; e < channels * positions; ++e) sum += squares[e];
    // eps goes under the root, so a positive eps keeps an all-zero tensor from dividing by zero.
    norms[0] = std::sqrt(p->eps + sum);
    const float reciprocal = 1.0f / norms[0];
    for (int64_t c = 0; c < channels; ++c) {
      for (int64_t i = 0; i < positions; ++i) out->data[c * plane + i] = in->data[c * plane + i] * reciprocal;
    }
  } else {
    // One norm per position, over the channels: values 3 and 4 with eps 0 give the norm 5 and
    // outputs 0.6 and 0.8. A scale of 20 then makes them 12 and 16.
    for (int64_t i = 0; i < positions; ++i) {
      float q = 0.0f;
      for (int64_t c = 0; c < channels; ++c) q += squares[c * positions + i];
      norms[i] = std::sqrt(q + p->eps);
    }
    for (int64_t c = 0; c < channels; ++c) {
      for (int64_t i = 0; i < positions; ++i) out->data[c * plane + i] = in->data[c * plane + i] / norms[i];
    }
  }
  for (int64_t c = 0; c < channels; ++c) {
    const float s = p->channelShared != 0 ? p->scale[0] : p->scale[c];
    for (int64_t i = 0; i < positions; ++i) out->data[c * plane + i] *= s;
  }
  return kCnnOk;
}

int32_t NormalizeRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  NormalizeParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = NormalizeReshape;
  layer->forward = NormalizeForward;
  if (!desc.Int(&p->acrossSpatial) || !desc.Int(&p->channelShared) || !desc.Float(&p->eps)) {
    return kCnnBadDescription;
  }
  return kCnnOk;
}

int32_t NormalizeWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  int32_t result = ReadWiring(mgr, layer, ctx, desc, kOne, kOne, false);
  if (result != kCnnOk) return result;
  auto* p = ParamsOf<NormalizeParam>(layer);
  p->buffer = ctx.normBuffer;
  p->norms = ctx.normValues;
  const CnnTensor* in = layer->inputs[0];
  // Must be set before NormalizeWeights runs, which takes exactly this many floats.
  p->scaleCount = p->channelShared != 0 ? 1 : in->dims[1];
  int64_t dims[4];
  DimsOf(in, dims);
  result = ShapeOutput(mgr, layer->outputs[0], in->ndims, dims);
  if (result != kCnnOk) return result;
  return GrowNormScratch(mgr, p, in);
}

// A null run, when the weights cannot supply scaleCount floats, fails the build.
int32_t NormalizeWeights(CnnLayer* layer, WeightCursor& weights) {
  auto* p = ParamsOf<NormalizeParam>(layer);
  p->scale = weights.Take(p->scaleCount);
  return p->scale != nullptr ? kCnnOk : kCnnBadDescription;
}

}  // namespace

// The record is a function-local static, so the pointer FindLayerKind hands out stays valid.
const CnnLayerKind& NormalizeLayerKind() {
  static const CnnLayerKind kind = {NormalizeRead, NormalizeWire, NormalizeWeights};
  return kind;
}
