// The Input layer: output = scale * (input - mean of the channel), from the
// network's dense input planes into the output's aligned planes.
#include "face/cnn/cnn_layer_kinds.h"

namespace {

// Means the parameter block holds: 3 in version A, 100 in version B. The
// layer handles at most that many channels unless one mean serves them all.
template <CnnVersion V>
constexpr int32_t kMeanSlots = V == CnnVersion::kA ? 3 : 100;

// Normalizes the network's input by subtracting a channel mean and multiplying by a scale, on the
// way from densely packed planes to padded ones. The read step fills this block, whose mean array
// differs in length by version. The wiring step binds the layer to the network's input tensor
// instead of an entry of the tensor table. The forward step checks the shapes again before it
// copies, so after a change of input size the reshape operation has to run first.
template <CnnVersion V>
struct InputParam {
  float scale;
  int32_t meanCount;
  float means[kMeanSlots<V>];
};

// Keeps means[ch] inside the array: with 3 slots, 4 channels pass only if a single mean serves
// them all. Slots the description did not fill stay 0 and subtract nothing.
template <CnnVersion V>
bool ChannelsServed(const InputParam<V>* p, int32_t channels) {
  return p->meanCount == 1 || channels <= kMeanSlots<V>;
}

template <CnnVersion V>
int32_t InputReshape(MemMgr mgr, CnnLayer* layer) {
  const CnnTensor* in = layer->inputs[0];
  const int64_t dims[4] = {in->dims[0], in->dims[1], in->dims[2], in->dims[3]};
  return ResizeTensor(mgr, layer->outputs[0], 4, dims);
}

template <CnnVersion V>
int32_t InputForward(CnnLayer* layer) {
  const auto* p = ParamsOf<InputParam<V>>(layer);
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  const int32_t c = in->dims[1], h = in->dims[2], w = in->dims[3];
  const int64_t plane = int64_t{h} * w;
  // Guards both sides of the copy: the input block has to hold all c planes, and the output has to
  // have been shaped for these same dims.
  if (in->data == nullptr || plane * c > in->capacity || !ChannelsServed(p, c) || out->ndims != 4 ||
      out->dims[1] != c || out->dims[2] != h || out->dims[3] != w) {
    return kCnnBadDescription;
  }
  for (int32_t ch = 0; ch < c; ++ch) {
    const float mean = p->meanCount == 1 ? p->means[0] : p->means[ch];
    // Source planes follow each other directly while output planes start every rowStride floats.
    // For a 3 by 5 plane and a stride of 16, channel 2 is read from 30 and written from 32.
    const float* src = in->data + static_cast<size_t>(ch) * static_cast<size_t>(plane);
    float* dst = out->data + static_cast<size_t>(ch) * static_cast<size_t>(out->rowStride);
    for (int64_t i = 0; i < plane; ++i) dst[i] = p->scale * (src[i] - mean);
  }
  return kCnnOk;
}

template <CnnVersion V>
int32_t InputRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  InputParam<V>* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = InputReshape<V>;
  layer->forward = InputForward<V>;
  int32_t n;
  // The count is checked before it is stored or used as a loop bound, so the writes stay inside
  // means.
  if (!desc.Float(&p->scale) || !desc.Int(&n) || n < 0 || n > kMeanSlots<V>) return kCnnBadDescription;
  p->meanCount = n;
  for (int32_t k = 0; k < n; ++k) {
    if (!desc.Float(&p->means[k])) return kCnnBadDescription;
  }
  return kCnnOk;
}

template <CnnVersion V>
int32_t InputWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  int32_t m, id;
  // This wiring has no input ids: one word is passed over, then come the output count, which has
  // to be 1, and the output's id.
  if (!desc.Skip(1) || !desc.Int(&m) || m != 1 || !desc.Int(&id)) return kCnnBadDescription;
  // Output ids start at 20000, so 20003 is table entry 3. The 64-bit subtraction cannot overflow
  // for a very negative id.
  const int64_t index = int64_t{id} - 20000;
  if (index < 0 || index >= ctx.tensorCount) return kCnnBadDescription;
  layer->inputs = static_cast<CnnTensor**>(NuMemAlloc(mgr, sizeof(CnnTensor*)));
  if (layer->inputs == nullptr) return kCnnNoMemory;
  layer->inputCount = 1;
  // The layer points at the network's own input tensor, so it sees later changes to that tensor's
  // shape and data.
  layer->inputs[0] = ctx.input;
  layer->outputs = static_cast<CnnTensor**>(NuMemAlloc(mgr, sizeof(CnnTensor*)));
  if (layer->outputs == nullptr) return kCnnNoMemory;
  layer->outputCount = 1;
  layer->outputs[0] = &ctx.tensors[index];
  // Relies on the parameters having been read before the wiring, and refuses the channel count
  // before the output is sized.
  if (!ChannelsServed(ParamsOf<InputParam<V>>(layer), ctx.input->dims[1])) return kCnnBadDescription;
  const int64_t dims[4] = {ctx.input->dims[0], ctx.input->dims[1], ctx.input->dims[2], ctx.input->dims[3]};
  return ShapeOutput(mgr, layer->outputs[0], 4, dims);
}

}  // namespace

// Both kinds are static objects, so the returned reference stays valid and can be kept.
const CnnLayerKind& InputLayerKind(CnnVersion version) {
  static const CnnLayerKind kA = {InputRead<CnnVersion::kA>, InputWire<CnnVersion::kA>, nullptr};
  static const CnnLayerKind kB = {InputRead<CnnVersion::kB>, InputWire<CnnVersion::kB>, nullptr};
  return version == CnnVersion::kA ? kA : kB;
}
