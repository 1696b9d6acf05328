// The layers that only re-shape values: Permute (four axes reordered, written
// dense), Flatten (a run of axes merged) and Reshape (a new shape of the same
// values). Flatten and Reshape copy the values densely.
#include "face/cnn/cnn_layer_kinds.h"

namespace {

// Equals the number of axes a tensor can have, and sizes the entries array that ReshapeRead fills.
constexpr int32_t kMaxReshapeEntries = 4;

// Strides are derived from the current shapes at every forward pass.
struct PermuteParam {
  // PermuteRead accepts only 4, and the rest of the layer relies on that by using a literal 4.
  int32_t axisCount;
  int32_t order[4];  // order[k]: the input axis that becomes output axis k
};

struct FlattenParam {
  int32_t axis;
  int32_t endAxis;  // -1 (the last axis) becomes the input's last axis at wiring
};

struct ReshapeParam {
  // Input dims before this axis are kept; those from it onwards are all replaced by the entries.
  int32_t axis;
  int32_t entryCount;
  int32_t entries[kMaxReshapeEntries];  // 0 keep, -1 infer, other: the size
};

// The forward passes use this to refuse an output that was not resized after its input changed.
// Comparing in 64 bits keeps an oversized extent from matching a truncated one.
bool EqualDims(const CnnTensor* t, int32_t ndims, const int64_t* dims) {
  if (t->ndims != ndims) return false;
  for (int32_t d = 0; d < ndims; ++d) {
    if (t->dims[d] != dims[d]) return false;
  }
  return true;
}

// Permute --------------------------------------------------------------------

bool PermuteShape(const PermuteParam* p, const CnnTensor* in, int64_t* dims) {
  if (in->ndims != 4) return false;
  // PermuteRead has checked that order holds 0 .. 3 once each, so the index is in range. Order 0,
  // 2, 3, 1 turns (1, 3, 4, 5) into (1, 4, 5, 3).
  for (int32_t k = 0; k < 4; ++k) dims[k] = in->dims[p->order[k]];
  return true;
}

int32_t PermuteReshape(MemMgr mgr, CnnLayer* layer) {
  int64_t dims[4];
  if (!PermuteShape(ParamsOf<PermuteParam>(layer), layer->inputs[0], dims)) return kCnnBadDescription;
  return ResizeTensor(mgr, layer->outputs[0], 4, dims);
}

// Walks the output from front to back and computes, for each position, where its value lies in the
// input.
int32_t PermuteForward(CnnLayer* layer) {
  const auto* p = ParamsOf<PermuteParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  int64_t dims[4];
  if (!PermuteShape(p, in, dims) || !EqualDims(out, 4, dims)) return kCnnBadDescription;
  // Input planes may be padded, so a step along the channels is rowStride and not H * W; rows
  // inside a plane are packed.
  const int64_t inStrides[4] = {int64_t{in->rowStride} * in->dims[1], in->rowStride, in->dims[3], 1};
  const int64_t outStrides[4] = {dims[1] * dims[2] * dims[3], dims[2] * dims[3], dims[3], 1};
  const int64_t count = dims[0] * outStrides[0];
  // Dividing by the output strides splits i into coordinates. For the (1, 3, 4, 5) example with
  // rowStride 20, i = 17 is output (0, 1, 0, 2), which is input (0, 2, 1, 0) at 2 * 20 + 1 * 5 =
  // 45. A zero extent makes count 0, so no division by a zero stride takes place.
  for (int64_t i = 0; i < count; ++i) {
    int64_t r = i, source = 0;
    for (int32_t k = 0; k < 4; ++k) {
      const int64_t q = r / outStrides[k];
      r -= q * outStrides[k];
      source += inStrides[p->order[k]] * q;
    }
    out->data[i] = in->data[source];
  }
  return kCnnOk;
}

int32_t PermuteRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  PermuteParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = PermuteReshape;
  layer->forward = PermuteForward;
  if (!desc.Int(&p->axisCount) || p->axisCount != 4) return kCnnBadDescription;
  // A repeated axis would leave another one out and change the element count. The range test comes
  // before the lookup in seen, which would otherwise be read out of bounds.
  bool seen[4] = {false, false, false, false};
  for (int32_t k = 0; k < 4; ++k) {
    // Each of the four axes exactly once.
    if (!desc.Int(&p->order[k]) || p->order[k] < 0 || p->order[k] > 3 || seen[p->order[k]]) {
      return kCnnBadDescription;
    }
    seen[p->order[k]] = true;
  }
  return kCnnOk;
}

int32_t PermuteWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, kOne, kOne, false);
  if (result != kCnnOk) return result;
  int64_t dims[4];
  if (!PermuteShape(ParamsOf<PermuteParam>(layer), layer->inputs[0], dims)) return kCnnBadDescription;
  return ShapeOutput(mgr, layer->outputs[0], 4, dims);
}

// Flatten --------------------------------------------------------------------

// The output shape; its ndims, or 0 when the axes do not fit the input.
int32_t FlattenShape(const FlattenParam* p, const CnnTensor* in, int64_t* dims) {
  // Also refuses a negative endAxis that wiring did not replace. Since the output never has more
  // dims than the input, four entries in dims are enough.
  if (p->axis < 0 || p->axis > p->endAxis || p->endAxis >= in->ndims) return 0;
  int32_t n = 0;
  for (int32_t d = 0; d < p->axis; ++d) dims[n++] = in->dims[d];
  // The range end is exclusive, hence the + 1. Axis 1 to 3 of (2, 3, 4, 5) gives (2, 60); axis
  // equal to endAxis leaves the shape unchanged.
  dims[n++] = CnnTensorCountRange(in, p->axis, p->endAxis + 1);
  for (int32_t d = p->endAxis + 1; d < in->ndims; ++d) dims[n++] = in->dims[d];
  return n;
}

int32_t FlattenReshape(MemMgr mgr, CnnLayer* layer) {
  int64_t dims[4];
  const int32_t n = FlattenShape(ParamsOf<FlattenParam>(layer), layer->inputs[0], dims);
  return n == 0 ? kCnnBadDescription : ResizeTensor(mgr, layer->outputs[0], n, dims);
}

// V only selects the copy routine; the shape rules are the same for both versions.
template <CnnVersion V>
int32_t FlattenForward(CnnLayer* layer) {
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  int64_t dims[4];
  const int32_t n = FlattenShape(ParamsOf<FlattenParam>(layer), in, dims);
  // The shape is worked out again from the current input, so a stale output is refused before
  // anything is copied.
  if (n == 0 || !EqualDims(out, n, dims)) return kCnnBadDescription;
  CopyFloats<V>(out->data, in->data, CnnTensorElements(out));
  return kCnnOk;
}

template <CnnVersion V>
int32_t FlattenRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  FlattenParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = FlattenReshape;
  layer->forward = FlattenForward<V>;
  return desc.Int(&p->axis) && desc.Int(&p->endAxis) ? kCnnOk : kCnnBadDescription;
}

int32_t FlattenWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, kOne, kOne, false);
  if (result != kCnnOk) return result;
  auto* p = ParamsOf<FlattenParam>(layer);
  // Only possible now that the input is attached. The resolved value is stored, so later reshapes
  // use it even if the input's ndims changes.
  if (p->endAxis == -1) p->endAxis = layer->inputs[0]->ndims - 1;
  int64_t dims[4];
  const int32_t n = FlattenShape(p, layer->inputs[0], dims);
  return n == 0 ? kCnnBadDescription : ShapeOutput(mgr, layer->outputs[0], n, dims);
}

// Reshape --------------------------------------------------------------------

// The output shape; its ndims, or 0 when the entries do not give a shape of
// the input's element count.
int32_t ReshapeShape(const ReshapeParam* p, const CnnTensor* in, int64_t* dims) {
  // An axis equal to ndims is allowed and appends the entries after the existing dims. The last
  // test keeps writes inside the caller's four-entry array.
  if (p->axis < 0 || p->axis > in->ndims || p->axis + p->entryCount > 4) return 0;
  int32_t inferred = -1;
  int64_t known = 1;
  for (int32_t d = 0; d < p->axis; ++d) dims[d] = in->dims[d];
  for (int32_t i = 0; i < p->entryCount; ++i) {
    const int32_t e = p->entries[i];
    int64_t size = e;
    if (e == -1) {
      // Two unknown sizes could not be told apart from one product, so a second -1 is refused.
      if (inferred >= 0) return 0;
      inferred = i;
      continue;
    }
    if (e == 0) {
      // A 0 copies the input extent at the same position, so that position has to exist.
      if (p->axis + i >= in->ndims) return 0;
      size = in->dims[p->axis + i];
    }
    // Refuses other negative entries and kept extents of zero. This leaves known at 1 or more, so
    // it can serve as a divisor below.
    if (size < 1) return 0;
    dims[p->axis + i] = size;
    known *= size;
    // Checked after each factor, so the product stays far below the 64-bit limit.
    if (known > kCnnMaxTensorFloats) return 0;
  }
  const int64_t count = CnnTensorElements(in);
  const int64_t before = CnnTensorCountRange(in, 0, p->axis);
  // For input (2, 3, 4, 5), axis 0 and entries 0, -1, known is 2 and count is 120, so the inferred
  // size is 60 and the output is (2, 60).
  if (inferred >= 0) {
    if (count % known != 0) return 0;
    dims[p->axis + inferred] = count / known;
    known *= count / known;
  }
  // The forward pass copies by the output's element count, so both counts have to agree.
  if (before * known != count) return 0;
  // Axis 0 without entries also yields 0 and is therefore refused by the callers.
  return p->axis + p->entryCount;
}

// Repeats the inference for the current input, so a -1 entry follows changes in input size.
int32_t ReshapeReshape(MemMgr mgr, CnnLayer* layer) {
  int64_t dims[4];
  const int32_t n = ReshapeShape(ParamsOf<ReshapeParam>(layer), layer->inputs[0], dims);
  return n == 0 ? kCnnBadDescription : ResizeTensor(mgr, layer->outputs[0], n, dims);
}

template <CnnVersion V>
int32_t ReshapeForward(CnnLayer* layer) {
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  int64_t dims[4];
  const int32_t n = ReshapeShape(ParamsOf<ReshapeParam>(layer), in, dims);
  if (n == 0 || !EqualDims(out, n, dims)) return kCnnBadDescription;
  CopyFloats<V>(out->data, in->data, CnnTensorElements(out));
  return kCnnOk;
}

template <CnnVersion V>
int32_t ReshapeRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  ReshapeParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = ReshapeReshape;
  layer->forward = ReshapeForward<V>;
  if (!desc.Int(&p->axis) || !desc.Int(&p->entryCount)) return kCnnBadDescription;
  // Has to precede the loop, which writes into a fixed array.
  if (p->entryCount < 0 || p->entryCount > kMaxReshapeEntries) return kCnnBadDescription;
  for (int32_t i = 0; i < p->entryCount; ++i) {
    // The values are not judged here, because 0 and -1 only get a meaning once ReshapeShape sees
    // the input.
    if (!desc.Int(&p->entries[i])) return kCnnBadDescription;
  }
  return kCnnOk;
}

int32_t ReshapeWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, kOne, kOne, false);
  if (result != kCnnOk) return result;
  int64_t dims[4];
  const int32_t n = ReshapeShape(ParamsOf<ReshapeParam>(layer), layer->inputs[0], dims);
  return n == 0 ? kCnnBadDescription : ShapeOutput(mgr, layer->outputs[0], n, dims);
}

}  // namespace

const CnnLayerKind& PermuteLayerKind() {
  static const CnnLayerKind kind = {PermuteRead, PermuteWire, nullptr};
  return kind;
}

// Each version has its own table, built on the first call and kept for the life of the program.
// Any version other than kA gets the kB table.
const CnnLayerKind& FlattenLayerKind(CnnVersion version) {
  static const CnnLayerKind kA = {FlattenRead<CnnVersion::kA>, FlattenWire, nullptr};
  static const CnnLayerKind kB = {FlattenRead<CnnVersion::kB>, FlattenWire, nullptr};
  return version == CnnVersion::kA ? kA : kB;
}

const CnnLayerKind& ReshapeLayerKind(CnnVersion version) {
  static const CnnLayerKind kA = {ReshapeRead<CnnVersion::kA>, ReshapeWire, nullptr};
  static const CnnLayerKind kB = {ReshapeRead<CnnVersion::kB>, ReshapeWire, nullptr};
  return version == CnnVersion::kA ? kA : kB;
}
