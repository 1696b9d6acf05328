// The Pooling layer: square maximum or average windows with one stride, or
// one value per channel, through the CPU pooling kernel.
#include <cmath>

#include "face/cnn/cnn_layer_kinds.h"
#include "face/cnn/kernels/cpu_pooling.h"

namespace {

struct PoolingParam {
  int32_t kernelH;
  int32_t kernelW;
  int32_t padH;
  int32_t padW;
  int32_t strideH;
  int32_t strideW;
  int32_t global;  // 1: one value per channel over the whole plane
  int32_t method;  // 0 maximum, 1 average
};

// Rows (or columns) of the output: the ceiling rule (division and ceiling in
// single precision, the + 1 in double precision), less one when the last
// window would start in the border.
int64_t PooledSide(int64_t size, int32_t pad, int32_t kernel, int32_t stride) {
  const float steps = std::ceil(static_cast<float>(size + 2 * int64_t{pad} - kernel) / static_cast<float>(stride));
  int64_t out = static_cast<int64_t>(static_cast<double>(steps) + 1.0);
  if (pad > 0 && (out - 1) * stride >= size + pad) --out;
  return out;
}

// The output shape for the current input (the global switch first resets the
// window to the whole plane), or false when there is none.
bool PoolingShape(PoolingParam* p, const CnnTensor* in, int64_t* dims) {
  if (in->ndims != 4) return false;
  if (p->global == 1) {
    p->kernelH = in->dims[2];
    p->kernelW = in->dims[3];
    p->padH = p->padW = 0;
    p->strideH = p->strideW = 1;
  }
  dims[0] = in->dims[0];
  dims[1] = in->dims[1];
  dims[2] = PooledSide(in->dims[2], p->padH, p->kernelH, p->strideH);
  dims[3] = PooledSide(in->dims[3], p->padW, p->kernelW, p->strideW);
  return dims[2] >= 1 && dims[3] >= 1;
}

int32_t PoolingReshape(MemMgr mgr, CnnLayer* layer) {
  int64_t dims[4];
  if (!PoolingShape(ParamsOf<PoolingParam>(layer), layer->inputs[0], dims)) return kCnnBadDescription;
  return ResizeTensor(mgr, layer->outputs[0], 4, dims);
}

int32_t PoolingForward(CnnLayer* layer) {
  const auto* p = ParamsOf<PoolingParam>(layer);
  const CnnTensor* in = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  if (in->ndims != 4 || out->ndims != 4) return kCnnBadDescription;
  const int32_t outH = out->dims[2], outW = out->dims[3], H = in->dims[2], W = in->dims[3];
  PoolLayerArgs args = {};
  ConvPadding& b = args.params.border;
  b.top = p->padH;
  b.bottom = static_cast<int32_t>(int64_t{outH - 1} * p->strideH + p->kernelH - p->padH - H);
  b.left = p->padW;
  b.right = static_cast<int32_t>(int64_t{outW - 1} * p->strideW + p->kernelW - p->padW - W);
  b.borderMode = kBorderConstant;
  b.enabled = (b.top != 0 || b.bottom != 0 || b.left != 0 || b.right != 0) ? 1 : 0;
  b.value = 0.0f;
  args.params.stride = p->strideH;
  args.params.kernel = p->kernelH;
  args.params.global = p->global;
  args.params.vectorOutput = 0;
  args.params.method = p->method == 1 ? kPoolAverage : kPoolMax;
  args.input = MapOf(in);
  args.output = MapOf(out);
  args.globalOutput = args.output;
  CpuPoolingForward(&args);
  return kCnnOk;
}

int32_t PoolingRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  PoolingParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = PoolingReshape;
  layer->forward = PoolingForward;
  // The words come width first; the block holds each pair height first.
  int32_t* fields[] = {&p->kernelW, &p->kernelH, &p->padW, &p->padH, &p->strideW, &p->strideH, &p->global, &p->method};
  for (int32_t* f : fields) {
    if (!desc.Int(f)) return kCnnBadDescription;
  }
  return kCnnOk;
}

int32_t PoolingWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, kOne, kOne, false);
  if (result != kCnnOk) return result;
  auto* p = ParamsOf<PoolingParam>(layer);
  if (p->global != 1) {
    // The kernel pools square windows with one stride, no smaller than the stride.
    if (p->kernelH < 1 || p->strideH < 1 || p->padH < 0 || p->padH > 65536 || p->kernelH != p->kernelW ||
        p->strideH != p->strideW || p->padW < 0 || p->padW > 65536 || p->kernelH < p->strideH) {
      return kCnnBadDescription;
    }
  }
  int64_t dims[4];
  if (!PoolingShape(p, layer->inputs[0], dims)) return kCnnBadDescription;
  return ShapeOutput(mgr, layer->outputs[0], 4, dims);
}

}  // namespace

const CnnLayerKind& PoolingLayerKind() {
  static const CnnLayerKind kind = {PoolingRead, PoolingWire, nullptr};
  return kind;
}
