/*
 * Decides which GPU image each tensor of a network uses, then creates those images and buffers.
 * Planning walks the layers in order: PlanLayer checks shapes and hands out allocation ids for
 * outputs and temporaries, and AfterLayer frees the ids of inputs that no later layer reads and
 * copies output ids into later inputs. Ids refer to slots of a temporary list whose capacities may
 * still grow, so no object is created until all layers are planned and the total has passed the
 * budget. The results stay in the context, while the list is freed at the end of every call.
 */
#include "segnet/tensor_planner.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "segnet/cl_wrappers.h"
#include "segnet/gpu_errors.h"
#include "segnet/gpu_memory.h"
#include "segnet/layer_params.h"
#include "segnet/layers/inner_product_layer.h"
#include "segnet/net_description.h"
#include "segnet/size_checks.h"

namespace {

// Every side the planner handles is at most kGpuDescMaxSide, so this stays
// far inside int64.
int64_t Bytes(int64_t h, int64_t w, int64_t c) { return h * w * c * 4; }

// Zero is accepted. The check comes before sizes are multiplied or narrowed to 32 bits.
bool SideFits(int64_t v) { return v >= 0 && v <= kGpuDescMaxSide; }

// Adds a slot that is in use from the start and sized exactly to the tensor. Appending at the tail
// keeps creation order, which the first-fit search and the pool creation both follow. Running out
// of ids or host memory refuses the network.
int32_t AppendSlot(AllocPlan* plan, GpuTensorDesc* t) {
  if (plan->lastId >= kGpuMaxAllocIds) return kGpuErrBadNetwork;
  auto* s = static_cast<AllocSlot*>(std::calloc(1, sizeof(AllocSlot)));
  if (s == nullptr) return kGpuErrBadNetwork;
  *s = {1, t->rank, plan->lastId + 1, t->height, t->width, t->channels, nullptr};
  if (plan->tail == nullptr) {
    plan->head = s;
  } else {
    plan->tail->next = s;
  }
  plan->tail = s;
  plan->lastId += 1;
  plan->slotCount += 1;
  // Only the allocation bits change; the blob and class bits keep naming the tensor.
  t->packedId = (t->packedId & ~kGpuAllocMask) | (static_cast<uint32_t>(s->allocId) << kGpuAllocShift);
  return kGpuOk;
}

void Take(AllocSlot* s, GpuTensorDesc* t) {
  s->inUse = 1;
  t->packedId = (t->packedId & ~kGpuAllocMask) | (static_cast<uint32_t>(s->allocId) << kGpuAllocShift);
}

}  // namespace

// Chooses a slot in a fixed order: a free one that already covers the tensor, then one worth
// growing, then a new one. The chosen id is written into the tensor's packed id, and the slot
// stays taken until GpuNetReleaseAllocId.
int32_t GpuNetAssignAllocIds(GpuTensorDesc* t, AllocPlan* plan) {
  if (!SideFits(t->height) || !SideFits(t->width) || !SideFits(t->channels)) return kGpuErrBadNetwork;
  // The first two tensors always get slots of their own.
  if (plan->slotCount < 2) return AppendSlot(plan, t);
  // First fit in creation order, not best fit: a 10 x 10 x 4 tensor takes a free 20 x 20 x 8 slot
  // even when an exact one follows. Each side must fit by itself, since equal volume does not make
  // an image usable.
  for (AllocSlot* s = plan->head; s != nullptr; s = s->next) {
    if (s->inUse == 0 && s->rank == t->rank && s->height >= t->height && s->width >= t->width &&
        s->channels >= t->channels) {
      Take(s, t);
      return kGpuOk;
    }
  }
  if (t->rank == 1) return AppendSlot(plan, t);

  // Grow the free image slot that grows least, when that costs no more than a
  // new image of the tensor's size.
  AllocSlot* best = nullptr;
  int64_t bestGrowth = 0, bestWaste = 0;
  const int64_t own = Bytes(t->height, t->width, t->channels);
  for (AllocSlot* s = plan->head; s != nullptr; s = s->next) {
    // Ranks need not match here as long as neither is 1, so a slot of another rank may already
    // cover the tensor and have a growth of 0.
    if (s->inUse != 0 || s->rank == 1) continue;
    const int64_t grown =
        Bytes(s->height > t->height ? s->height : t->height, s->width > t->width ? s->width : t->width,
              s->channels > t->channels ? s->channels : t->channels);
    const int64_t growth = grown - Bytes(s->height, s->width, s->channels);
    const int64_t waste = grown - own;
    // The first candidate is taken as it comes. Later ones must need less growth or, once the best
    // needs none, leave less unused space.
    const bool better =
        best == nullptr || (bestGrowth != 0 && growth < bestGrowth) || (bestGrowth == 0 && waste < bestWaste);
    if (better) {
      best = s;
      bestGrowth = growth;
      bestWaste = waste;
    }
  }
  // For a 12 x 8 x 4 tensor (1536 bytes), a 10 x 10 x 4 slot would grow to 12 x 10 x 4, which is
  // 320 bytes more, and an 8 x 8 x 4 slot would grow by 512. The first wins, and 320 <= 1536 makes
  // growing it cheaper than a new image. Growth is possible because no image exists yet, and since
  // sides only increase, earlier tensors on this id still fit.
  if (best != nullptr && bestGrowth <= own) {
    if (t->height > best->height) best->height = t->height;
    if (t->width > best->width) best->width = t->width;
    if (t->channels > best->channels) best->channels = t->channels;
    Take(best, t);
    return kGpuOk;
  }
  return AppendSlot(plan, t);
}

// Marks the slot free but keeps it in the list with its capacity. Releasing an id twice in a row
// has no further effect, which matters when a layer reads one blob through two inputs. An unknown
// id returns the code chosen by the caller.
int32_t GpuNetReleaseAllocId(AllocPlan* plan, uint32_t allocId, int32_t missing) {
  for (AllocSlot* s = plan->head; s != nullptr; s = s->next) {
    if (static_cast<uint32_t>(s->allocId) == allocId) {
      s->inUse = 0;
      return kGpuOk;
    }
  }
  return missing;
}

void GpuNetFreeAllocPlan(AllocPlan* plan) {
  for (AllocSlot* s = plan->head; s != nullptr;) {
    // The link is read before its slot is freed. Resetting the plan afterwards leaves no dangling
    // head or tail.
    AllocSlot* next = s->next;
    std::free(s);
    s = next;
  }
  *plan = AllocPlan{};
}

// A row holds kernel height and width, stride height and width, then dilation height and width,
// and all six must match. A 3 x 3 kernel with stride 1 and dilation 2 is listed; a 5 x 5 kernel
// with stride 1 is not.
bool GpuConvFusable(int32_t kh, int32_t kw, int32_t sh, int32_t sw, int32_t dh, int32_t dw) {
  static const int32_t kConfigs[12][6] = {{1, 1, 1, 1, 1, 1}, {1, 1, 2, 2, 1, 1}, {1, 3, 1, 1, 1, 1},
                                          {3, 1, 1, 1, 1, 1}, {3, 3, 1, 1, 1, 1}, {3, 3, 1, 1, 2, 2},
                                          {3, 3, 1, 1, 4, 4}, {3, 3, 1, 1, 8, 8}, {3, 3, 2, 2, 1, 1},
                                          {5, 5, 2, 2, 1, 1}, {7, 7, 1, 1, 1, 1}, {7, 7, 2, 2, 1, 1}};
  for (const auto& c : kConfigs) {
    if (c[0] == kh && c[1] == kw && c[2] == sh && c[3] == sw && c[4] == dh && c[5] == dw) {
      return true;
    }
  }
  return false;
}

bool GpuNetFusedPairAt(const GpuNet* net, int32_t i) {
  if (i + 1 >= net->layerCount) return false;
  const GpuLayerRecord& a = net->layers[i];
  const GpuLayerRecord& b = net->layers[i + 1];
  // The type is tested before the cast below, because params has the convolution layout only for
  // that layer type.
  if (a.type != kLayerConvolution || b.type != kLayerReLU) return false;
  const ConvParams& c = static_cast<const ConvLayerParams*>(a.params)->conv;
  return GpuConvFusable(c.kernelH, c.kernelW, c.strideH, c.strideW, c.dilationH, c.dilationW);
}

namespace {

// Host pitches of a tensor; false when its plane would not fit the 32-bit
// plane size that host copies and buffers are sized from.
bool SetPitches(GpuTensorDesc* t) {
  if (!SideFits(t->width) || !SideFits(t->height)) return false;
  // Rounds the row up to a multiple of 4: a width of 113 gets a pitch of 116, and 112 stays 112.
  // The plane is computed in 64 bits and compared before narrowing, and a refused tensor keeps its
  // old pitches.
  const int64_t rowPitch = (static_cast<int64_t>(t->width) + 3) & ~int64_t{3};
  const int64_t planeSize = rowPitch * t->height;
  if (planeSize > INT32_MAX) return false;
  t->rowPitch = static_cast<int32_t>(rowPitch);
  t->planeSize = static_cast<int32_t>(planeSize);
  return true;
}

// Compares the three sides only. Rank, ids and pitches may differ.
bool Same(const GpuTensorDesc& a, const GpuTensorDesc& b) {
  return a.height == b.height && a.width == b.width && a.channels == b.channels;
}

// Holds the state of one planning run: the layer records it edits in place, the context that
// collects counts and descriptors, and the slot list. The layers have to be planned before the
// budget check and the creation steps, which read what planning left behind.
struct Planner {
  GpuNet* net;
  GpuNetContext* ctx;
  AllocPlan plan;

  // Reserves launches of one run in the kernel-instance table; a network that
  // would need more than the table's limit is refused.
  int32_t CountLaunches(int64_t launches) {
    // The sum is formed in 64 bits, so a huge group count from the description cannot wrap past
    // the limit. The stored count changes only when the total is accepted.
    const int64_t total = ctx->kernelInstanceCount + launches;
    if (launches < 0 || total > kGpuMaxKernelInstances) return kGpuErrBadNetwork;
    ctx->kernelInstanceCount = static_cast<int32_t>(total);
    return kGpuOk;
  }

  // Gives a per-layer temporary an id and gives it back at once; the packed id
  // goes to `field`. Its sides come from pads, strides and kernel sizes, so
  // they are bounded like the description's own sides before they are used.
  int32_t Temporary(int32_t rank, uint32_t blob, int64_t h, int64_t w, int64_t c, uint32_t* field) {
    if (!SideFits(h) || !SideFits(w) || !SideFits(c)) return kGpuErrBadNetwork;
    GpuTensorDesc t{};
    t.rank = rank;
    // Only the blob bits are kept, so neither a class nor an old allocation id carries over into
    // the temporary.
    t.packedId = blob & kGpuBlobMask;
    t.height = static_cast<int32_t>(h);
    t.width = static_cast<int32_t>(w);
    t.channels = static_cast<int32_t>(c);
    const int32_t err = GpuNetAssignAllocIds(&t, &plan);
    if (err != kGpuOk) return err;
    *field = t.packedId;
    // The layer's inputs are still taken at this point, so the temporary cannot land on one of
    // them. Its contents matter only during this layer, which is why later tensors may share its
    // image.
    return GpuNetReleaseAllocId(&plan, GpuAllocOf(t.packedId), kGpuErrNoAllocSlot);
  }

  // The two-stage inner product's intermediate lives in one slot of the
  // context, made once for every such layer: its capacity grows to the
  // largest of their shapes.
  int32_t PlanInnerProductIntermediate(const GpuTensorDesc& in, const GpuTensorDesc& out) {
    int64_t outputs;
    if (!GpuCheckedProduct({out.channels, out.height, out.width}, &outputs) || !SideFits(outputs)) {
      return kGpuErrBadNetwork;
    }
    const GpuTensorDesc need = InnerProductIntermediate(in, outputs);
    GpuTensorDesc& slot = ctx->innerProductSlot;
    slot.rank = need.rank;
    // Each side takes its own maximum: needs of 1 x 10 x 4 and 2 x 5 x 4 give a slot of 2 x 10 x
    // 4. The slot stays outside the pooled list and is never handed to another tensor.
    if (need.height > slot.height) slot.height = need.height;
    if (need.width > slot.width) slot.width = need.width;
    if (need.channels > slot.channels) slot.channels = need.channels;
    return kGpuOk;
  }

  // The two temporaries of a chain are live together (a launch reads one and
  // writes the other), so the second is given an id before the first is given
  // back: they never share a pooled image.
  int32_t TwoTemporaries(const GpuTensorDesc& shape, uint32_t* a, uint32_t* b) {
    GpuTensorDesc first{shape.rank, shape.packedId & kGpuBlobMask, shape.height, shape.width, shape.channels, 0, 0,
                        nullptr};
    GpuTensorDesc second = first;
    int32_t err = GpuNetAssignAllocIds(&first, &plan);
    if (err == kGpuOk) err = GpuNetAssignAllocIds(&second, &plan);
    // A failure here may leave the first temporary taken. That does no harm, because an error ends
    // planning and the whole list is freed.
    if (err != kGpuOk) return err;
    *a = first.packedId;
    *b = second.packedId;
    err = GpuNetReleaseAllocId(&plan, GpuAllocOf(first.packedId), kGpuErrNoAllocSlot);
    if (err != kGpuOk) return err;
    return GpuNetReleaseAllocId(&plan, GpuAllocOf(second.packedId), kGpuErrNoAllocSlot);
  }

  // Pitches are set before the id, so a plane too large for 32 bits is refused without taking a
  // slot. The inputs are still in use, so an output gets a different image from them.
  int32_t Outputs(GpuLayerRecord& layer) {
    for (int32_t k = 0; k < layer.outputCount; ++k) {
      if (!SetPitches(&layer.outputs[k])) return kGpuErrBadNetwork;
      const int32_t err = GpuNetAssignAllocIds(&layer.outputs[k], &plan);
      if (err != kGpuOk) return err;
    }
    return kGpuOk;
  }

  int32_t ConvShape(const ConvParams& c, const PadParams& p, const GpuTensorDesc& in, const GpuTensorDesc& out,
                    uint32_t* paddedId) {
    if (c.strideH < 1 || c.strideW < 1 || c.dilationH < 1 || c.dilationW < 1 || c.kernelH < 1 || c.kernelW < 1) {
      return kGpuErrBadNetwork;
    }
    // Integer division rounds down. A height of 192 with padding 1 and 1, kernel 3, stride 2 and
    // dilation 1 gives ph = 194 and (194 - 2 - 1) / 2 + 1 = 96. Strides are checked above because
    // they are divisors here.
    const int64_t ph = static_cast<int64_t>(in.height) + p.padTop + p.padBottom;
    const int64_t pw = static_cast<int64_t>(in.width) + p.padLeft + p.padRight;
    const int64_t h = (ph - static_cast<int64_t>(c.dilationH) * (c.kernelH - 1) - 1) / c.strideH + 1;
    const int64_t w = (pw - static_cast<int64_t>(c.dilationW) * (c.kernelW - 1) - 1) / c.strideW + 1;
    // A full-depth convolution with a rank 1 output is exempt, since its output is a vector and
    // not a spatial plane.
    if ((h != out.height || w != out.width) && !(c.fullDepth == 1 && out.rank == 1)) {
      return kGpuErrBadNetwork;
    }
    // Only an input that padding makes larger needs a padded copy. Otherwise paddedId is left as
    // it was.
    if (ph > in.height || pw > in.width) return Temporary(in.rank, in.packedId, ph, pw, in.channels, paddedId);
    return kGpuOk;
  }

  int32_t PoolShape(PoolingLayerParams* p, const GpuTensorDesc& in, const GpuTensorDesc& out) {
    const PoolParams& q = p->pool;
    // Global pooling returns before the window checks, so its window fields and output sides are
    // not tested here and it gets no temporary.
    if (q.global == 1) return kGpuOk;
    if (q.strideH < 1 || q.strideW < 1 || q.kernelH < 1 || q.kernelW < 1) return kGpuErrBadNetwork;
    const int64_t ph = static_cast<int64_t>(in.height) + q.padTop + q.padBottom;
    const int64_t pw = static_cast<int64_t>(in.width) + q.padLeft + q.padRight;
    // Pooling rounds up where convolution rounds down, so the last window may reach past the
    // padded input. Height 8 with kernel 3, stride 2 and no padding gives ceil(5 / 2) + 1 = 4
    // rows, whose windows cover 3 x 2 + 3 = 9.
    const auto h =
        static_cast<int64_t>(std::ceil(static_cast<float>(ph - q.kernelH) / static_cast<float>(q.strideH))) + 1;
    const auto w =
        static_cast<int64_t>(std::ceil(static_cast<float>(pw - q.kernelW) / static_cast<float>(q.strideW))) + 1;
    if (h != out.height || w != out.width) return kGpuErrBadNetwork;
    int64_t eh = (h - 1) * q.strideH + q.kernelH;
    int64_t ew = (w - 1) * q.strideW + q.kernelW;
    // When the windows stay inside the padded input in both directions, the padded size is used
    // instead, so the temporary holds the whole padding.
    if (eh <= ph && ew <= pw) {
      eh = ph;
      ew = pw;
    }
    // The layer extends its input whenever a window leaves it in either direction.
    if (eh > in.height || ew > in.width) return Temporary(in.rank, in.packedId, eh, ew, in.channels, &p->tempId);
    return kGpuOk;
  }

  int32_t DeconvShape(DeconvLayerParams* p, const GpuTensorDesc& in, const GpuTensorDesc& out) {
    const DeconvParams& d = p->deconv;
    if (d.strideH < 1 || d.strideW < 1 || d.dilationH < 1 || d.dilationW < 1) {
      return kGpuErrBadNetwork;
    }
    // The full extent before any trimming: 10 rows with stride 2, kernel 4 and dilation 1 give 9 x
    // 2 + 3 + 1 = 22.
    const int64_t hf =
        static_cast<int64_t>(in.height - 1) * d.strideH + static_cast<int64_t>(d.dilationH) * (d.kernelH - 1) + 1;
    const int64_t wf =
        static_cast<int64_t>(in.width - 1) * d.strideW + static_cast<int64_t>(d.dilationW) * (d.kernelW - 1) + 1;
    // An output of exactly the full extent is written directly. One that is larger in some
    // direction and smaller in none is refused. An output smaller in at least one direction needs
    // a temporary of the full extent, with the output's channels because it holds the result.
    if (out.height == hf && out.width == wf) return kGpuOk;
    if (out.height >= hf && out.width >= wf) return kGpuErrBadNetwork;
    if (hf < 1 || wf < 1) return kGpuErrBadNetwork;
    return Temporary(out.rank, in.packedId, hf, wf, out.channels, &p->tempId);
  }

  // Shape check, ids, temporaries and launch count of one layer.
  int32_t PlanLayer(GpuLayerRecord& layer) {
    // Most cases below read the first output, so a layer must have one. A slice is let through
    // because it works from its input and loops over its outputs.
    if (layer.outputCount < 1 && layer.type != kLayerSlice) return kGpuErrLayerType;
    GpuTensorDesc* in = layer.inputCount > 0 ? layer.inputs : nullptr;
    GpuTensorDesc* out = layer.outputs;
    const int32_t type = layer.type;
    const bool needsInput = type != kLayerInput;
    if (needsInput && in == nullptr) return kGpuErrBadNetwork;
    // 64 bits: a group count is one launch each, and counts come from the
    // description.
    int64_t launches = 1;
    int32_t err = kGpuOk;
    void* params = layer.params;
    switch (type) {
      case kLayerBatchNorm:
      case kLayerReLU:
      case kLayerSoftmax:
      case kLayerSigmoid:
      case kLayerNormalize:
      case kLayerChannelShuffle:
      case kLayerScale:
      case kLayerInstanceNorm:
        // These layers keep the shape, so the output must match the input on every side. They
        // still get an image of their own, as the input's slot is not yet released.
        if (!Same(*in, *out)) return kGpuErrBadNetwork;
        if (type == kLayerInstanceNorm) launches = 3;
        err = Outputs(layer);
        break;
      case kLayerConvolution:
      case kLayerConvEltSum: {
        const bool conv = type == kLayerConvolution;
        // Both pointers view the same params block; only the one that matches the layer type is
        // read.
        auto* c = static_cast<ConvLayerParams*>(params);
        auto* e = static_cast<ConvEltSumParams*>(params);
        const ConvParams& cp = conv ? c->conv : e->conv;
        // Outputs before temporaries: a temporary's id is given back at once,
        // and an output given it would be written while the layer reads it.
        err = Outputs(layer);
        if (err == kGpuOk) {
          err = ConvShape(cp, conv ? c->pad : e->pad, *in, *out, conv ? &c->paddedId : &e->paddedId);
        }
        // One launch per group plus one: 4 groups reserve 5 launches. A negative group count is
        // treated as 0.
        launches = 1 + static_cast<int64_t>(cp.groups > 0 ? cp.groups : 0);
        break;
      }
      case kLayerDropout:
        launches = layer.inputCount;
        if (Same(*in, *out)) err = Outputs(layer);
        break;
      case kLayerEltwise:
      case kLayerConcat: {
        // An elementwise layer needs matching height and width, while a concat is not checked
        // here.
        if (type == kLayerEltwise && (out->height != in->height || out->width != in->width)) {
          return kGpuErrBadNetwork;
        }
        launches = layer.inputCount;
        err = Outputs(layer);
        // From three inputs on, a chain of launches needs two temporaries to alternate between.
        // Both take the output's shape.
        if (err == kGpuOk && layer.inputCount >= 3) {
          uint32_t* a = type == kLayerEltwise ? &static_cast<EltwiseParams*>(params)->tempA
                                              : &static_cast<ConcatParams*>(params)->tempA;
          uint32_t* b = type == kLayerEltwise ? &static_cast<EltwiseParams*>(params)->tempB
                                              : &static_cast<ConcatParams*>(params)->tempB;
          err = TwoTemporaries(*out, a, b);
        }
        break;
      }
      case kLayerInnerProduct:
        if (out->rank != 1) return kGpuErrBadNetwork;
        err = Outputs(layer);
        // The input alone decides between one stage and two. Only the two-stage form enlarges the
        // shared intermediate.
        if (err == kGpuOk && InnerProductTakesTwoStages(*in)) {
          launches = 2;
          err = PlanInnerProductIntermediate(*in, *out);
        }
        break;
      case kLayerLRN:
        if (!Same(*in, *out)) return kGpuErrBadNetwork;
        launches = 2;
        err = Outputs(layer);
        if (err == kGpuOk) {
          err = Temporary(in->rank, in->packedId, in->height, in->width, in->channels,
                          &static_cast<LrnParams*>(params)->tempId);
        }
        break;
      case kLayerPooling:
        launches = 2;
        err = Outputs(layer);
        if (err == kGpuOk) err = PoolShape(static_cast<PoolingLayerParams*>(params), *in, *out);
        break;
      case kLayerDeconvolution: {
        auto* d = static_cast<DeconvLayerParams*>(params);
        launches = 1 + static_cast<int64_t>(d->deconv.groups > 0 ? d->deconv.groups : 0);
        err = Outputs(layer);
        if (err == kGpuOk) err = DeconvShape(d, *in, *out);
        break;
      }
      case kLayerInput: {
        auto* p = static_cast<InputLayerParams*>(params);
        launches = 4;
        err = Outputs(layer);
        // The temporary is planned only when a mean or a scale is applied, and it has the output's
        // shape and rank.
        if (err == kGpuOk && (p->subtractMean == 1 || p->applyScale == 1)) {
          err = Temporary(out->rank, out->packedId, out->height, out->width, out->channels, &p->tempId);
        }
        break;
      }
      case kLayerUpsample:
      case kLayerResize:
        // Height and width may change in these layers, so only the channel count is compared.
        if (out->channels != in->channels) return kGpuErrBadNetwork;
        err = Outputs(layer);
        break;
      case kLayerSlice: {
        auto* p = static_cast<SliceParams*>(params);
        if (!SetPitches(in)) return kGpuErrBadNetwork;
        launches = layer.outputCount;
        if (layer.outputCount >= 2) err = Outputs(layer);
        // The temporaries take the input's shape here, not an output's as in a concat.
        if (err == kGpuOk && layer.outputCount >= 3) err = TwoTemporaries(*in, &p->tempA, &p->tempB);
        break;
      }
      case kLayerFlatten:
      case kLayerReshape:
        // Only the element count has to survive, so 4 x 5 x 8 may become 1 x 1 x 160. The products
        // are formed in 64 bits.
        if (static_cast<int64_t>(out->height) * out->width * out->channels !=
            static_cast<int64_t>(in->height) * in->width * in->channels) {
          return kGpuErrBadNetwork;
        }
        err = Outputs(layer);
        break;
      case kLayerDetectionOutput:
        if (out->width != 6 || out->channels != 1) return kGpuErrBadNetwork;
        err = Outputs(layer);
        out->rowPitch = 8;
        out->planeSize = 8 * out->height;
        break;
      case kLayerIntegral:
        if (static_cast<int64_t>(out->width) != 2 * static_cast<int64_t>(in->channels)) {
          return kGpuErrBadNetwork;
        }
        err = Outputs(layer);
        break;
      case kLayerPriorBox:
        if (out->height != 2 || out->channels != 1) return kGpuErrBadNetwork;
        err = Outputs(layer);
        break;
      case kLayerPermute: {
        const int32_t W = in->width, H = in->height, C = in->channels;
        // Each row lists which input side (0 width, 1 height, 2 channels) becomes the output's
        // width, height and channels. Mode 3 turns width 20, height 10 and 5 channels into width
        // 5, height 20 and 10 channels. The mode is range-checked before it indexes the table.
        static const int kOrders[6][3] = {{0, 1, 2}, {1, 0, 2}, {0, 2, 1}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}};
        const int32_t mode = static_cast<PermuteParams*>(params)->permutation;
        if (mode < 0 || mode > 5) return kGpuErrBadNetwork;
        const int32_t dims[3] = {W, H, C};
        if (out->width != dims[kOrders[mode][0]] || out->height != dims[kOrders[mode][1]] ||
            out->channels != dims[kOrders[mode][2]]) {
          return kGpuErrBadNetwork;
        }
        err = Outputs(layer);
        break;
      }
      case kLayerMVN:
        if (!Same(*in, *out)) return kGpuErrBadNetwork;
        launches = 5;
        err = Outputs(layer);
        if (err == kGpuOk) {
          // The scratch has a quarter of each side, rounded up: a side of 10 needs 3 and a side of
          // 192 needs 48.
          err = Temporary(in->rank, in->packedId, (in->height + 3) / 4, (in->width + 3) / 4, in->channels,
                          &static_cast<MvnParams*>(params)->scratchId);
        }
        break;
      case kLayerOutputConvert: {
        const int32_t mode = static_cast<OutputConvertParams*>(params)->mode;
        const int64_t inSize = static_cast<int64_t>(in->height) * in->width * in->channels;
        const int64_t outSize = static_cast<int64_t>(out->height) * out->width * out->channels;
        const int64_t yuv = static_cast<int64_t>(in->height) * in->width * 3;
        // Modes 1 and 2 hold one and a half elements per input pixel: 192 x 192 needs 55296.
        // Comparing doubled values avoids a division that would hide an odd remainder.
        if (!((mode == 0 && outSize == inSize) || ((mode == 1 || mode == 2) && 2 * outSize == yuv))) {
          return kGpuErrBadNetwork;
        }
        if (!SetPitches(out)) return kGpuErrBadNetwork;
        GpuTensorDesc* slot = nullptr;
        // This output goes to a buffer of the context and takes no pooled image, so it needs no
        // allocation id. The first entry with a packed id of 0 is free, and the network is refused
        // when none is left.
        for (GpuTensorDesc& s : ctx->outputBuffers) {
          if (slot == nullptr && s.packedId == 0) slot = &s;
        }
        if (slot == nullptr) return kGpuErrBadNetwork;
        *slot = *out;
        slot->memory = nullptr;
        break;
      }
      case kLayerBlend:
        err = Outputs(layer);
        break;
      default:
        return kGpuErrLayerType;
    }
    if (err != kGpuOk) return err;
    // Launches are reserved last, once the layer's shapes and ids have been accepted.
    return CountLaunches(launches);
  }

  // Looks for the blob among the inputs of every layer after the given one. For a fused pair the
  // search starts behind the activation, whose own read therefore does not keep the blob alive.
  bool ReadLater(uint32_t blob, int32_t after) const {
    for (int32_t j = after + 1; j < net->layerCount; ++j) {
      const GpuLayerRecord& l = net->layers[j];
      for (int32_t k = 0; k < l.inputCount; ++k) {
        if (GpuBlobOf(l.inputs[k].packedId) == blob) return true;
      }
    }
    return false;
  }

  bool IsOutputName(uint32_t blob) const {
    for (int32_t k = 0; k < ctx->outputBlobCount; ++k) {
      if (GpuBlobOf(ctx->outputNames[k].value) == blob) return true;
    }
    return false;
  }

  // Copies the finished descriptor, with its id and pitches, into the next output entry. With
  // precision 1 it also fills a staging descriptor, and there are three of those for outputs, so a
  // fourth output is refused.
  int32_t Register(const GpuTensorDesc& t) {
    if (ctx->outputDescCount >= ctx->outputBlobCount) return kGpuErrBadNetwork;
    ctx->outputDescs[ctx->outputDescCount++] = t;
    if (ctx->cache.precision == 1) {
      const int32_t n = ctx->outputDescCount - 1;
      if (n >= 3) return kGpuErrBadNetwork;
      GpuTensorDesc& s = ctx->staging[kGpuStagingOutputs + n];
      s.rank = t.rank;
      s.height = t.height;
      s.width = t.width;
      s.channels = t.channels;
      const int32_t err = CountLaunches(1);  // the read-back converts it from half
      if (err != kGpuOk) return err;
    }
    return kGpuOk;
  }

  // Steps c to e after layer i (`last` is the last layer planned with it).
  int32_t AfterLayer(GpuLayerRecord& layer, int32_t last) {
    const bool lastLayer = last == net->layerCount - 1;
    for (int32_t k = 0; k < layer.inputCount; ++k) {
      const GpuTensorDesc& t = layer.inputs[k];
      // Tensors of the output class are never released, so their image keeps the result until the
      // end of the run.
      if (GpuClassOf(t.packedId) == kGpuClassOutput) continue;
      if (lastLayer || !ReadLater(GpuBlobOf(t.packedId), last)) {
        const int32_t err = GpuNetReleaseAllocId(&plan, GpuAllocOf(t.packedId), kGpuErrNoAllocSlot);
        if (err != kGpuOk) return err;
      }
    }
    for (int32_t k = 0; k < layer.outputCount; ++k) {
      const GpuTensorDesc& o = layer.outputs[k];
      const uint32_t blob = GpuBlobOf(o.packedId);
      if (!lastLayer) {
        for (int32_t j = last + 1; j < net->layerCount; ++j) {
          GpuLayerRecord& l = net->layers[j];
          for (int32_t m = 0; m < l.inputCount; ++m) {
            GpuTensorDesc& d = l.inputs[m];
            // Later inputs learn their id, rank and pitches here, before their own layer is
            // planned and later releases them by that id. An input with the same blob but another
            // shape is skipped.
            if (GpuBlobOf(d.packedId) != blob || !Same(d, o)) continue;
            d.rank = o.rank;
            d.packedId = o.packedId;
            d.rowPitch = o.rowPitch;
            d.planeSize = o.planeSize;
          }
        }
      }
      // An output is registered once no later layer reads it and its blob is among the requested
      // names.
      if (GpuClassOf(o.packedId) == kGpuClassOutput && (lastLayer || !ReadLater(blob, last)) && IsOutputName(blob)) {
        const int32_t err = Register(o);
        if (err != kGpuOk) return err;
      }
    }
    return kGpuOk;
  }

  int32_t PlanLayers() {
    for (int32_t i = 0; i < net->layerCount;) {
      GpuLayerRecord& layer = net->layers[i];
      const bool fused = GpuNetFusedPairAt(net, i);
      if (fused) {
        GpuLayerRecord& relu = net->layers[i + 1];
        if (relu.outputCount < 1 || layer.outputCount < 1) return kGpuErrBadNetwork;
        const uint32_t keep = kGpuBlobMask | kGpuClassMask;
        // The convolution writes the activation's result directly, so its output takes over that
        // blob and class and keeps the other bits. If it writes blob 7 and the activation turns 7
        // into 8, later layers find the pair's result under 8.
        layer.outputs[0].packedId = (layer.outputs[0].packedId & ~keep) | (relu.outputs[0].packedId & keep);
      }
      int32_t err = PlanLayer(layer);
      if (err == kGpuOk) err = AfterLayer(layer, fused ? i + 1 : i);
      if (err != kGpuOk) return err;
      i += fused ? 2 : 1;
    }
    return kGpuOk;
  }

  // The device memory the plan takes, checked against the budget before any
  // object is created. Each term is far inside int64 (sides of at most 2^20),
  // and the sum stops as soon as it passes the budget.
  int32_t CheckBudget() const {
    const bool halves = ctx->cache.precision == 1;
    int64_t total = 0;
    auto add = [&total](int64_t bytes) {
      // Adds first and compares afterwards; a false result makes the caller return at once.
      total += bytes;
      return total <= kGpuPlanBudgetBytes;
    };
    for (const AllocSlot* s = plan.head; s != nullptr; s = s->next) {
      if (!add(GpuPoolImageBytes(s->rank, s->height, s->width, s->channels, halves))) return kGpuErrGpuMemory;
    }
    for (const GpuTensorDesc& s : ctx->staging) {
      if (s.height == 0 || s.width == 0 || s.channels == 0 || s.rank == 1) continue;
      if (!add(GpuPoolImageBytes(s.rank, s.height, s.width, s.channels, false))) return kGpuErrGpuMemory;
    }
    for (const GpuTensorDesc& s : ctx->outputBuffers) {
      if (s.packedId == 0) continue;
      if (!add(static_cast<int64_t>(s.height) * s.width * s.channels)) return kGpuErrGpuMemory;
    }
    const GpuTensorDesc& ip = ctx->innerProductSlot;
    if (ip.rank != 0 && !add(GpuPoolImageBytes(ip.rank, ip.height, ip.width, ip.channels, false))) {
      return kGpuErrGpuMemory;
    }
    return kGpuOk;
  }

  int32_t CreatePool() {
    if (plan.slotCount == 0) return kGpuOk;
    ctx->pool = static_cast<GpuMemRecord*>(std::calloc(static_cast<size_t>(plan.slotCount), sizeof(GpuMemRecord)));
    if (ctx->pool == nullptr) return kGpuErrGpuMemory;
    for (AllocSlot* s = plan.head; s != nullptr; s = s->next) {
      // The record is counted before its image is created, so one whose creation fails is still
      // within poolCount. The id copied below ties the image to every tensor that carries it.
      GpuMemRecord& r = ctx->pool[ctx->poolCount++];
      r.allocId = s->allocId;
      const int32_t err = GpuCreatePoolImage(&ctx->cache, s->rank, s->height, s->width, s->channels, false, &r);
      if (err != kGpuOk) return err;
    }
    return kGpuOk;
  }

  int32_t CreateStaging() {
    for (GpuTensorDesc& s : ctx->staging) {
      // Entries with an empty side are unused, and rank 1 entries get no staging image.
      if (s.height == 0 || s.width == 0 || s.channels == 0 || s.rank == 1) continue;
      s.memory = static_cast<GpuMemRecord*>(std::calloc(1, sizeof(GpuMemRecord)));
      if (s.memory == nullptr) return kGpuErrGpuMemory;
      const int32_t err = GpuCreatePoolImage(&ctx->cache, s.rank, s.height, s.width, s.channels, true, s.memory);
      if (err != kGpuOk) return err;
    }
    GpuTensorDesc& ip = ctx->innerProductSlot;
    if (ip.rank != 0) {
      // Float whatever the network's precision: the stages run in float and
      // the count texel must hold its number exactly.
      ip.memory = static_cast<GpuMemRecord*>(std::calloc(1, sizeof(GpuMemRecord)));
      if (ip.memory == nullptr) return kGpuErrGpuMemory;
      const int32_t err = GpuCreatePoolImage(&ctx->cache, ip.rank, ip.height, ip.width, ip.channels, true, ip.memory);
      if (err != kGpuOk) return err;
    }
    for (GpuTensorDesc& s : ctx->outputBuffers) {
      if (s.packedId == 0) continue;
      s.memory = static_cast<GpuMemRecord*>(std::calloc(1, sizeof(GpuMemRecord)));
      if (s.memory == nullptr) return kGpuErrGpuMemory;
      s.memory->storageKind = kGpuStorageBuffer;
      const int64_t bytes = static_cast<int64_t>(s.height) * s.width * s.channels;
      // An empty buffer is refused, and the upper bound keeps the size within the 32-bit byteSize
      // field.
      if (bytes < 1 || bytes > 0x7FFFFFFF) return kGpuErrGpuMemory;
      s.memory->byteSize = static_cast<int32_t>(bytes);
      if (ClCreateBufferChecked(&ctx->cache, &s.memory->mem, static_cast<size_t>(bytes)) != CL_SUCCESS) {
        return kGpuErrGpuMemory;
      }
    }
    return kGpuOk;
  }
};

}  // namespace

// Runs planning, budget check and creation in this order and skips the rest after the first error.
// The list is freed on every path, but objects already created stay attached to the context after
// a failure.
int32_t GpuNetAllocTensors(GpuNet* net) {
  GpuNetContext* ctx = net->context;
  ctx->flushPeriod = net->layerCount;
  Planner p{net, ctx, AllocPlan{}};
  int32_t err = p.PlanLayers();
  if (err == kGpuOk) err = p.CheckBudget();
  if (err == kGpuOk) err = p.CreatePool();
  if (err == kGpuOk) err = p.CreateStaging();
  GpuNetFreeAllocPlan(&p.plan);
  return err;
}
