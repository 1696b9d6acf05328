// Layers that move whole channel planes or repeat values: ChannelShuffle
// (channels interleaved group by group), Upsample (nearest neighbour by an
// integer factor, times a scale) and ShuffleSplit (version A: the channels of
// all inputs joined, shuffled and cut into pieces). They work on the first
// batch entry of four-dimensional tensors.
#include "face/cnn/cnn_layer_kinds.h"

namespace {

// Sets the size of the points array, so a ShuffleSplit layer has at most 11 outputs, one more than
// its cuts.
constexpr int32_t kMaxSplitPoints = 10;

struct ChannelShuffleParam {
  // Must be at least 1 and divide the input's channel count; ShuffleFits tests this in the wiring,
  // the reshape and the forward pass.
  int32_t groups;
};

struct UpsampleParam {
  int32_t factor;
  int32_t scale;
};

// The points are cut positions in the shuffled channel order, not in the joined input order.
// Output k holds the channels from points[k - 1] up to but not including points[k]; the first
// starts at 0 and the last ends at totalChannels.
struct ShuffleSplitParam {
  int32_t groups;
  int32_t points[kMaxSplitPoints];
  int32_t pointCount;
  int32_t totalChannels;  // sum of the inputs' channels
};

// In a four-dimensional tensor rowStride is the step in floats from one channel plane to the next.
// The 64-bit index keeps the product from overflowing for large tensors.
float* PlaneAt(const CnnTensor* t, int64_t c) { return t->data + c * t->rowStride; }

// ChannelShuffle ---------------------------------------------------------------

bool ShuffleFits(const ChannelShuffleParam* p, const CnnTensor* in) {
  // The test for groups >= 1 has to come before the remainder, which would otherwise divide by
  // zero.
  return in->ndims == 4 && p->groups >= 1 && in->dims[1] % p->groups == 0;
}

int32_t ChannelShuffleReshape(MemMgr mgr, CnnLayer* layer) {
  const CnnTensor* in = layer->inputs[0];
  if (!ShuffleFits(ParamsOf<ChannelShuffleParam>(layer), in)) return kCnnBadDescription;
  int64_t dims[4];
  DimsOf(in, dims);
  return ResizeTensor(mgr, layer->outputs[0], 4, dims);
}

template <CnnVersion V>
int32_t ChannelShuffleForward(CnnLayer* layer) {
  const auto* p = ParamsOf<ChannelShuffleParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  // The forward pass has no memory manager and cannot resize, so an output that no longer matches
  // the input is an error here.
  if (!ShuffleFits(p, in) || !SameShape(in, out)) return kCnnBadDescription;
  const int32_t per = in->dims[1] / p->groups;
  for (int32_t i = 0; i < p->groups; ++i) {
    for (int32_t j = 0; j < per; ++j) {
      // Input channel i * per + j moves to j * groups + i. With 6 channels in 3 groups, per is 2
      // and input channel 3 (i = 1, j = 1) lands at 1 * 3 + 1 = 4; the output order is 0, 2, 4, 1,
      // 3, 5. The input must not share its data with the output, or planes would be overwritten
      // before they are read.
      CopyFloats<V>(PlaneAt(out, int64_t{j} * p->groups + i), PlaneAt(in, int64_t{i} * per + j), in->rowStride);
    }
  }
  return kCnnOk;
}

template <CnnVersion V>
int32_t ChannelShuffleRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  ChannelShuffleParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = ChannelShuffleReshape;
  layer->forward = ChannelShuffleForward<V>;
  return desc.Int(&p->groups) ? kCnnOk : kCnnBadDescription;
}

// Relies on groups, so the layer's parameters must have been read before it is wired.
int32_t ChannelShuffleWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, kOne, kOne, false);
  if (result != kCnnOk) return result;
  const CnnTensor* in = layer->inputs[0];
  if (!ShuffleFits(ParamsOf<ChannelShuffleParam>(layer), in)) return kCnnBadDescription;
  int64_t dims[4];
  DimsOf(in, dims);
  return ShapeOutput(mgr, layer->outputs[0], 4, dims);
}

// Upsample ---------------------------------------------------------------------

bool UpsampleShape(const UpsampleParam* p, const CnnTensor* in, int64_t* dims) {
  // Rejecting a factor below 1 also protects the divisions by the factor in UpsampleForward.
  if (in->ndims != 4 || p->factor < 1) return false;
  dims[0] = in->dims[0];
  dims[1] = in->dims[1];
  // Widened before multiplying, so a large factor cannot overflow 32 bits. A factor of 2 turns a 3
  // by 5 plane into 6 by 10.
  dims[2] = int64_t{p->factor} * in->dims[2];
  dims[3] = int64_t{p->factor} * in->dims[3];
  return true;
}

int32_t UpsampleReshape(MemMgr mgr, CnnLayer* layer) {
  int64_t dims[4];
  if (!UpsampleShape(ParamsOf<UpsampleParam>(layer), layer->inputs[0], dims)) return kCnnBadDescription;
  return ResizeTensor(mgr, layer->outputs[0], 4, dims);
}

int32_t UpsampleForward(CnnLayer* layer) {
  const auto* p = ParamsOf<UpsampleParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  int64_t dims[4];
  if (!UpsampleShape(p, in, dims) || out->ndims != 4 || out->dims[1] != dims[1] || out->dims[2] != dims[2] ||
      out->dims[3] != dims[3]) {
    return kCnnBadDescription;
  }
  const float scale = static_cast<float>(p->scale);
  const int32_t w = in->dims[3], outH = out->dims[2], outW = out->dims[3];
  for (int32_t c = 0; c < in->dims[1]; ++c) {
    const float* src = PlaneAt(in, c);
    float* dst = PlaneAt(out, c);
    for (int32_t y = 0; y < outH; ++y) {
      // Integer division repeats each source row factor times: with factor 2, output rows 0 and 1
      // both read source row 0. Rows lie w floats apart inside a plane.
      const float* row = src + static_cast<size_t>(y / p->factor) * w;
      // With factor 2 and scale 3, the source row 1, 4 becomes 3, 3, 12, 12.
      for (int32_t x = 0; x < outW; ++x) dst[static_cast<size_t>(y) * outW + x] = row[x / p->factor] * scale;
    }
  }
  return kCnnOk;
}

int32_t UpsampleRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  UpsampleParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = UpsampleReshape;
  layer->forward = UpsampleForward;
  // The factor comes before the scale in the description, and && keeps that reading order.
  return desc.Int(&p->factor) && desc.Int(&p->scale) ? kCnnOk : kCnnBadDescription;
}

int32_t UpsampleWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, kOne, kOne, false);
  if (result != kCnnOk) return result;
  int64_t dims[4];
  if (!UpsampleShape(ParamsOf<UpsampleParam>(layer), layer->inputs[0], dims)) return kCnnBadDescription;
  return ShapeOutput(mgr, layer->outputs[0], 4, dims);
}

// ShuffleSplit -----------------------------------------------------------------

// totalChannels for the current inputs, which must all be four-dimensional
// with the first one's planes; false otherwise, or when the groups or the
// points do not fit the joined channels.
bool PlanShuffleSplit(ShuffleSplitParam* p, const CnnLayer* layer) {
  const CnnTensor* first = layer->inputs[0];
  int64_t total = 0;
  for (int32_t k = 0; k < layer->inputCount; ++k) {
    const CnnTensor* t = layer->inputs[k];
    // The strides must agree too, because ShuffleSplitForward copies every plane with the first
    // input's stride as its length.
    if (t->ndims != 4 || t->dims[0] != first->dims[0] || t->dims[2] != first->dims[2] || t->dims[3] != first->dims[3] ||
        t->rowStride != first->rowStride) {
      return false;
    }
    total += t->dims[1];
  }
  // Limiting the 64-bit total here comes before it is narrowed to int32_t below.
  if (p->groups < 1 || total > kCnnMaxTensorFloats || total % p->groups != 0) return false;
  int64_t previous = 0;
  for (int32_t k = 0; k < p->pointCount; ++k) {
    // Starting from 0 and demanding strict growth means no piece before the last can be empty, and
    // a first point of 0 is refused.
    if (p->points[k] <= previous) return false;
    previous = p->points[k];
  }
  // Leaves at least one channel for the last piece. It also refuses a total of 0, so per in the
  // forward pass is never 0.
  if (previous >= total) return false;
  p->totalChannels = static_cast<int32_t>(total);
  return true;
}

void PieceDims(const ShuffleSplitParam* p, const CnnTensor* first, int32_t k, int64_t* dims) {
  DimsOf(first, dims);
  const int64_t end = k < p->pointCount ? p->points[k] : p->totalChannels;
  // With points 3 and 5 and 8 channels in total, the pieces have 3, 2 and 3 channels.
  // PlanShuffleSplit must have succeeded first, since totalChannels closes the last piece.
  dims[1] = end - (k > 0 ? p->points[k - 1] : 0);
}

int32_t ShuffleSplitReshape(MemMgr mgr, CnnLayer* layer) {
  auto* p = ParamsOf<ShuffleSplitParam>(layer);
  if (!PlanShuffleSplit(p, layer)) return kCnnBadDescription;
  for (int32_t k = 0; k < layer->outputCount; ++k) {
    int64_t dims[4];
    PieceDims(p, layer->inputs[0], k, dims);
    const int32_t result = ResizeTensor(mgr, layer->outputs[k], 4, dims);
    if (result != kCnnOk) return result;
  }
  return kCnnOk;
}

int32_t ShuffleSplitForward(CnnLayer* layer) {
  // Planning writes totalChannels, so the forward pass works on a local copy and leaves the
  // layer's parameters alone.
  ShuffleSplitParam plan = *ParamsOf<ShuffleSplitParam>(layer);
  if (!PlanShuffleSplit(&plan, layer)) return kCnnBadDescription;
  const CnnTensor* first = layer->inputs[0];
  // All outputs are checked before the first plane is copied, so a mismatch leaves none of them
  // half written.
  for (int32_t k = 0; k < layer->outputCount; ++k) {
    int64_t dims[4];
    PieceDims(&plan, first, k, dims);
    const CnnTensor* out = layer->outputs[k];
    if (out->ndims != 4 || out->dims[1] != dims[1] || out->rowStride != first->rowStride) return kCnnBadDescription;
  }
  const int64_t per = plan.totalChannels / plan.groups;
  const int64_t planeFloats = first->rowStride;
  // Counts channels across all inputs and is not reset between them, which joins the inputs
  // without an intermediate buffer.
  int64_t c = 0;
  for (int32_t i = 0; i < layer->inputCount; ++i) {
    const CnnTensor* in = layer->inputs[i];
    for (int32_t ch = 0; ch < in->dims[1]; ++ch, ++c) {
      // The same interleaving as ChannelShuffle, computed from the joined index. With 8 channels,
      // 2 groups and points 3 and 5, per is 4 and channel 5 goes to 5 / 4 + (5 % 4) * 2 = 3. Point
      // 3 is not above 3, so it becomes plane 0 of output 1.
      int64_t s = c / per + (c % per) * plan.groups;
      int32_t k = 0;
      while (k < plan.pointCount && plan.points[k] <= s) ++k;
      if (k > 0) s -= plan.points[k - 1];
      CopyFloats<CnnVersion::kA>(PlaneAt(layer->outputs[k], s), PlaneAt(in, ch), planeFloats);
    }
  }
  return kCnnOk;
}

int32_t ShuffleSplitRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  ShuffleSplitParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = ShuffleSplitReshape;
  layer->forward = ShuffleSplitForward;
  if (!desc.Int(&p->groups) || !desc.Int(&p->pointCount)) return kCnnBadDescription;
  // Checked before the loop, which would otherwise write past the end of the points array.
  if (p->pointCount < 1 || p->pointCount > kMaxSplitPoints) return kCnnBadDescription;
  for (int32_t k = 0; k < p->pointCount; ++k) {
    if (!desc.Int(&p->points[k])) return kCnnBadDescription;
  }
  return kCnnOk;
}

int32_t ShuffleSplitWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  auto* p = ParamsOf<ShuffleSplitParam>(layer);
  // The lower and upper limits are equal: n cuts need exactly n + 1 outputs. The count comes from
  // the parameters, so they must be read first.
  const CountRule pieces = {p->pointCount + 1, p->pointCount + 1};
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, kAtLeastOne, pieces, false);
  if (result != kCnnOk) return result;
  // Stores totalChannels in the layer, where PieceDims needs it for the last output.
  if (!PlanShuffleSplit(p, layer)) return kCnnBadDescription;
  for (int32_t k = 0; k < layer->outputCount; ++k) {
    int64_t dims[4];
    PieceDims(p, layer->inputs[0], k, dims);
    const int32_t shaped = ShapeOutput(mgr, layer->outputs[k], 4, dims);
    if (shaped != kCnnOk) return shaped;
  }
  return kCnnOk;
}

}  // namespace

// The version only picks the copy routine inside the forward pass; the wiring is shared. The null
// third entry is the place where layers with weights put their weight reader. The static tables
// are built once and outlive every layer that refers to them.
const CnnLayerKind& ChannelShuffleLayerKind(CnnVersion version) {
  static const CnnLayerKind kA = {ChannelShuffleRead<CnnVersion::kA>, ChannelShuffleWire, nullptr};
  static const CnnLayerKind kB = {ChannelShuffleRead<CnnVersion::kB>, ChannelShuffleWire, nullptr};
  return version == CnnVersion::kA ? kA : kB;
}

const CnnLayerKind& UpsampleLayerKind() {
  static const CnnLayerKind kind = {UpsampleRead, UpsampleWire, nullptr};
  return kind;
}

const CnnLayerKind& ShuffleSplitLayerKind() {
  static const CnnLayerKind kind = {ShuffleSplitRead, ShuffleSplitWire, nullptr};
  return kind;
}
