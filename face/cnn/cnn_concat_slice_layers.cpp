// Concat (inputs joined along one axis, dense) and Slice (one input cut into
// consecutive pieces along the axis directly above its rows or planes).
#include "face/cnn/cnn_layer_kinds.h"

namespace {

// Bounds the points array; a Slice layer therefore has at most 11 outputs.
constexpr int32_t kMaxSlicePoints = 10;

// The counts and steps the copies use are derived from the current shapes at
// every forward pass.
struct ConcatParam {
  int32_t axis;
};

// The points are positions along the axis where a new piece begins. Their order is not checked
// while reading but by SlicePieceShape, once the input's extent is known.
struct SliceParam {
  int32_t axis;
  int32_t points[kMaxSlicePoints];
  int32_t pointCount;
};

// Concat --------------------------------------------------------------------

// The output shape: every input has the first one's dims except along the
// axis, where the extents add up. False when they do not agree.
bool ConcatShape(const CnnLayer* layer, int32_t axis, int64_t* dims) {
  const CnnTensor* first = layer->inputs[0];
  // Must come first, because the axis is used as an index into dims right after.
  if (axis < 0 || axis >= first->ndims) return false;
  DimsOf(first, dims);
  // DimsOf has already put the first input's extent here, and the loop adds that input again, so
  // the sum has to start at zero.
  dims[axis] = 0;
  for (int32_t k = 0; k < layer->inputCount; ++k) {
    const CnnTensor* t = layer->inputs[k];
    if (t->ndims != first->ndims) return false;
    for (int32_t d = 0; d < first->ndims; ++d) {
      if (d != axis && t->dims[d] != first->dims[d]) return false;
    }
    // Inputs of 2 by 3 and 2 by 5 joined along axis 1 give 2 by 8; joined along axis 0 they are
    // refused, since 3 and 5 differ.
    dims[axis] += t->dims[axis];
  }
  return dims[axis] <= kCnnMaxTensorFloats;
}

int32_t ConcatReshape(MemMgr mgr, CnnLayer* layer) {
  const auto* p = ParamsOf<ConcatParam>(layer);
  int64_t dims[4];
  if (!ConcatShape(layer, p->axis, dims)) return kCnnBadDescription;
  return ResizeTensor(mgr, layer->outputs[0], layer->inputs[0]->ndims, dims);
}

template <CnnVersion V>
int32_t ConcatForward(CnnLayer* layer) {
  const auto* p = ParamsOf<ConcatParam>(layer);
  CnnTensor* out = layer->outputs[0];
  int64_t dims[4], have[4];
  // The rank is compared before the extents, so the loop below only looks at dimensions both
  // shapes have.
  if (!ConcatShape(layer, p->axis, dims) || out->ndims != layer->inputs[0]->ndims) return kCnnBadDescription;
  DimsOf(out, have);
  for (int32_t d = 0; d < out->ndims; ++d) {
    if (have[d] != dims[d]) return kCnnBadDescription;
  }
  // outer counts the runs to copy from each input, and inner is the number of floats in one step
  // along the axis. Both come from the dims and not from rowStride, so the tensors must be stored
  // without gaps.
  const int64_t outer = CnnTensorCountRange(out, 0, p->axis);
  const int64_t inner = CnnTensorCountRange(out, p->axis + 1, out->ndims);
  const int64_t total = out->dims[p->axis];
  int64_t offset = 0;
  for (int32_t i = 0; i < layer->inputCount; ++i) {
    const CnnTensor* in = layer->inputs[i];
    const int64_t d = in->dims[p->axis];
    for (int64_t o = 0; o < outer; ++o) {
      // With inputs 2 by 3 and 2 by 5 on axis 1, outer is 2, inner is 1 and total is 8. Row 1 of
      // the second input is read from float 5 and written at (1 * 8 + 3) * 1 = 11, for 5 floats.
      CopyFloats<V>(out->data + (o * total + offset) * inner, in->data + o * inner * d, inner * d);
    }
    // Moves on by this input's extent along the axis, so the next input starts where this one
    // ended in every run.
    offset += d;
  }
  return kCnnOk;
}

template <CnnVersion V>
int32_t ConcatRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  ConcatParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = ConcatReshape;
  layer->forward = ConcatForward<V>;
  return desc.Int(&p->axis) ? kCnnOk : kCnnBadDescription;
}

int32_t ConcatWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, kAtLeastOne, kOne, false);
  if (result != kCnnOk) return result;
  const auto* p = ParamsOf<ConcatParam>(layer);
  int64_t dims[4];
  // The axis can only be checked here, since the input ranks are not known while the parameters
  // are read.
  if (!ConcatShape(layer, p->axis, dims)) return kCnnBadDescription;
  return ShapeOutput(mgr, layer->outputs[0], layer->inputs[0]->ndims, dims);
}

// Slice ---------------------------------------------------------------------

// The axis a slice can cut: the one whose step is one row (two and three
// dimensions) or one plane (four dimensions).
int32_t SliceAxisOf(const CnnTensor* t) { return t->ndims == 2 ? 0 : 1; }

// With points 4 and 7 and a total of 10, the pieces are 4, 3 and 3 long. Points that are out of
// order or beyond the total give zero or a negative size, which SlicePieceShape relies on to
// refuse them.
int64_t PieceSize(const SliceParam* p, int32_t k, int64_t total) {
  const int64_t end = k < p->pointCount ? p->points[k] : total;
  const int64_t begin = k > 0 ? p->points[k - 1] : 0;
  return end - begin;
}

// The shape of output k for the current input; false when the pieces do not fit it.
bool SlicePieceShape(const SliceParam* p, const CnnTensor* in, int32_t k, int64_t* dims) {
  // The second test catches a one-dimensional input, for which SliceAxisOf returns 1 although only
  // axis 0 exists.
  if (p->axis != SliceAxisOf(in) || p->axis >= in->ndims) return false;
  const int64_t total = in->dims[p->axis];
  // Every piece is checked, not just piece k. Sizes of at least 1 throughout mean the points rise
  // strictly and stay between 0 and total.
  for (int32_t j = 0; j <= p->pointCount; ++j) {
    if (PieceSize(p, j, total) < 1) return false;
  }
  DimsOf(in, dims);
  dims[p->axis] = PieceSize(p, k, total);
  return true;
}

int32_t SliceReshape(MemMgr mgr, CnnLayer* layer) {
  const auto* p = ParamsOf<SliceParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  for (int32_t k = 0; k < layer->outputCount; ++k) {
    int64_t dims[4];
    if (!SlicePieceShape(p, in, k, dims)) return kCnnBadDescription;
    const int32_t result = ResizeTensor(mgr, layer->outputs[k], in->ndims, dims);
    if (result != kCnnOk) return result;
  }
  return kCnnOk;
}

template <CnnVersion V>
int32_t SliceForward(CnnLayer* layer) {
  const auto* p = ParamsOf<SliceParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  for (int32_t k = 0; k < layer->outputCount; ++k) {
    int64_t dims[4];
    const CnnTensor* out = layer->outputs[k];
    // The strides must match because a single unit is used to step through both the input and the
    // outputs. All outputs pass these checks before any data is copied.
    if (!SlicePieceShape(p, in, k, dims) || out->ndims != in->ndims || out->rowStride != in->rowStride) {
      return kCnnBadDescription;
    }
    for (int32_t d = 0; d < in->ndims; ++d) {
      if (out->dims[d] != dims[d]) return kCnnBadDescription;
    }
  }
  const int64_t outer = CnnTensorCountRange(in, 0, p->axis);
  const int64_t unit = in->rowStride;  // one step along the axis
  const int64_t total = in->dims[p->axis];
  int64_t offset = 0;
  for (int32_t k = 0; k < layer->outputCount; ++k) {
    const int64_t size = PieceSize(p, k, total);
    for (int64_t o = 0; o < outer; ++o) {
      // With an extent of 10, points 4 and 7 and k = 1, run o = 1 reads from step 1 * 10 + 4 = 14
      // and writes at step 1 * 3 = 3, for 3 steps of unit floats each.
      CopyFloats<V>(layer->outputs[k]->data + o * size * unit, in->data + (o * total + offset) * unit, size * unit);
    }
    offset += size;
  }
  return kCnnOk;
}

template <CnnVersion V>
int32_t SliceRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  SliceParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = SliceReshape;
  layer->forward = SliceForward<V>;
  if (!desc.Int(&p->axis) || !desc.Int(&p->pointCount)) return kCnnBadDescription;
  // Has to precede the loop, which stores pointCount values in a fixed array.
  if (p->pointCount < 1 || p->pointCount > kMaxSlicePoints) return kCnnBadDescription;
  for (int32_t k = 0; k < p->pointCount; ++k) {
    if (!desc.Int(&p->points[k])) return kCnnBadDescription;
  }
  return kCnnOk;
}

int32_t SliceWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  auto* p = ParamsOf<SliceParam>(layer);
  // Requires exactly one output more than there are points, so pointCount must already have been
  // read.
  const CountRule pieces = {p->pointCount + 1, p->pointCount + 1};
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, kOne, pieces, false);
  if (result != kCnnOk) return result;
  const CnnTensor* in = layer->inputs[0];
  for (int32_t k = 0; k < layer->outputCount; ++k) {
    int64_t dims[4];
    // Run for each output against the same input, so points that do not fit are already refused
    // for output 0, before any output is shaped.
    if (!SlicePieceShape(p, in, k, dims)) return kCnnBadDescription;
    const int32_t shaped = ShapeOutput(mgr, layer->outputs[k], in->ndims, dims);
    if (shaped != kCnnOk) return shaped;
  }
  return kCnnOk;
}

}  // namespace

const CnnLayerKind& ConcatLayerKind(CnnVersion version) {
  static const CnnLayerKind kA = {ConcatRead<CnnVersion::kA>, ConcatWire, nullptr};
  static const CnnLayerKind kB = {ConcatRead<CnnVersion::kB>, ConcatWire, nullptr};
  return version == CnnVersion::kA ? kA : kB;
}

// Both versions share the wiring and differ only in the copy routine used by the forward pass.
// Slice has no weights, hence the null last entry.
const CnnLayerKind& SliceLayerKind(CnnVersion version) {
  static const CnnLayerKind kA = {SliceRead<CnnVersion::kA>, SliceWire, nullptr};
  static const CnnLayerKind kB = {SliceRead<CnnVersion::kB>, SliceWire, nullptr};
  return version == CnnVersion::kA ? kA : kB;
}
