// PriorBox and PriorBoxInner: the prior boxes of a single-shot detector's box
// head, normalised to the network's input image, followed by four variances
// per box. PriorBoxInner covers the inner cells only.
#include <cmath>

#include "face/cnn/cnn_layer_kinds.h"

namespace {

constexpr int32_t kMaxSizes = 10;
constexpr int32_t kMaxGivenRatios = 5;
// The fixed 1 plus each given ratio and its inverse: 1 + 2 * 5 = 11.
constexpr int32_t kMaxRatios = 1 + 2 * kMaxGivenRatios;

// A flat block with fixed arrays, so the counts must be checked against their limits before values
// are stored. PriorBoxRead fills it; only the image size can change afterwards.
struct PriorBoxParam {
  int32_t minCount;
  int32_t maxCount;
  int32_t minSizes[kMaxSizes];
  int32_t maxSizes[kMaxSizes];
  int32_t flip;
  int32_t ratioCount;
  float ratios[kMaxRatios];  // ratios[0] is 1
  int32_t imageWidth;
  int32_t imageHeight;
  int32_t varianceCount;  // version B PriorBox only: 1 or 4
  float variances[4];     // version B PriorBox only
  int32_t priorsPerCell;  // minCount * ratioCount + maxCount
};

// kInner leaves out the outermost ring of feature cells.
enum class Cells { kAll, kInner };

// Version B's PriorBox has variances of its own and takes the image size from
// the network's input tensor.
template <CnnVersion V, Cells C>
constexpr bool kOwnVariances = V == CnnVersion::kB&& C == Cells::kAll;

// Floats in one half of the output: the boxes fill the first half and the variances the second.
// With 4 priors per cell on a 20 x 30 map it is 4 * 20 * 30 * 4 = 9600. The length counts all
// cells for kInner too, so the variances start at the same offset in both modes.
int64_t OutputLength(const PriorBoxParam* p, const CnnTensor* feature) {
  return int64_t{p->priorsPerCell} * feature->dims[2] * feature->dims[3] * 4;
}

template <CnnVersion V, Cells C>
void TakeImageSize(PriorBoxParam* p, const CnnTensor* image) {
  if constexpr (kOwnVariances<V, C>) {
    p->imageWidth = image->dims[3];
    p->imageHeight = image->dims[2];
  }
}

template <CnnVersion V, Cells C>
int32_t PriorBoxReshape(MemMgr mgr, CnnLayer* layer) {
  auto* p = ParamsOf<PriorBoxParam>(layer);
  const CnnTensor* feature = layer->inputs[0];
  if (feature->ndims != 4) return kCnnBadDescription;
  const int64_t dims[3] = {1, 2, OutputLength(p, feature)};
  const int32_t result = ResizeTensor(mgr, layer->outputs[0], 3, dims);
  // For version B's PriorBox a reshaping pass takes the image size from the second input even if
  // the description gave one; wiring does so only when a described size is 0.
  if (layer->inputs[1]->ndims == 4) TakeImageSize<V, C>(p, layer->inputs[1]);
  return result;
}

template <CnnVersion V, Cells C>
int32_t PriorBoxForward(CnnLayer* layer) {
  const auto* p = ParamsOf<PriorBoxParam>(layer);
  const CnnTensor* feature = layer->inputs[0];
  CnnTensor* out = layer->outputs[0];
  const int64_t length = OutputLength(p, feature);
  // put writes through bare pointers with no bounds check, so the output shape must match the
  // computed length before the loops start.
  if (feature->ndims != 4 || out->ndims != 3 || out->dims[1] != 2 || out->dims[2] != length || p->imageWidth < 1 ||
      p->imageHeight < 1) {
    return kCnnBadDescription;
  }
  const int32_t H = feature->dims[2], W = feature->dims[3];
  const float imageW = static_cast<float>(p->imageWidth), imageH = static_cast<float>(p->imageHeight);
  // Image pixels per feature cell: an image 300 wide over 30 columns gives a step of 10, so column
  // 2 has its centre at 10 * 2.5 = 25.
  const float stepY = imageH / static_cast<float>(H), stepX = imageW / static_cast<float>(W);
  float variance[4] = {0.1f, 0.1f, 0.2f, 0.2f};
  if constexpr (kOwnVariances<V, C>) {
    // A single variance is repeated for all four box values.
    for (int32_t k = 0; k < 4; ++k) variance[k] = p->variances[p->varianceCount == 4 ? k : 0];
  }
  float* box = out->data;
  float* var = out->data + length;
  // Writes one box as left, top, right, bottom fractions of the image, with its variances at the
  // matching place in the second half. Values are not clipped: centre 5 and half width 15 in an
  // image 300 wide give about -0.033 and 0.067.
  auto put = [&](float cx, float cy, float halfW, float halfH) {
    box[0] = (cx - halfW) / imageW;
    box[1] = (cy - halfH) / imageH;
    box[2] = (cx + halfW) / imageW;
    box[3] = (cy + halfH) / imageH;
    box += 4;
    for (int32_t k = 0; k < 4; ++k) var[k] = variance[k];
    var += 4;
  };
  // For kInner a height of 5 gives rows 1 to 3; a side below 3 gives no cells, because the last
  // index falls below the first.
  const int32_t first = C == Cells::kInner ? 1 : 0;
  const int32_t lastRow = C == Cells::kInner ? H - 2 : H - 1, lastCol = C == Cells::kInner ? W - 2 : W - 1;
  for (int32_t h = first; h <= lastRow; ++h) {
    const float cy = stepY * (static_cast<float>(h) + 0.5f);
    for (int32_t w = first; w <= lastCol; ++w) {
      const float cx = stepX * (static_cast<float>(w) + 0.5f);
      // The order per minimum size is square, maximum-size square, then the other ratios. The
      // number of put calls must agree with priorsPerCell, which sized the output.
      for (int32_t k = 0; k < p->minCount; ++k) {
        const float m = static_cast<float>(p->minSizes[k]);
        put(cx, cy, m * 0.5f, m * 0.5f);
        if (p->maxCount != 0) {
          // The side is the geometric mean of both sizes: 30 and 60 give sqrt(1800), about 42.4,
          // so half is about 21.2. PriorBoxRead makes the counts equal when there are maximum
          // sizes, so index k is valid in both arrays.
          const float half = std::sqrt(m * static_cast<float>(p->maxSizes[k])) * 0.5f;
          put(cx, cy, half, half);
        }
        for (int32_t r = 0; r < p->ratioCount; ++r) {
          const float ratio = p->ratios[r];
          // Ratio 1 is the square already written above; ratios[0] is 1, so without this skip that
          // box would appear twice.
          if (std::fabs(ratio - 1.0f) < 1e-10f) continue;
          const float root = std::sqrt(ratio);
          // Keeps the area at m * m while changing the shape: m = 30 and ratio 2 give about 42.4
          // by 21.2, which is 900 again.
          put(cx, cy, root * m * 0.5f, (m / root) * 0.5f);
        }
      }
    }
  }
  return kCnnOk;
}

// The count is checked before any value is stored, since both target arrays hold kMaxSizes
// entries. A count of 0 is accepted.
bool ReadCounted(DescCursor& desc, int32_t* count, int32_t* values) {
  if (!desc.Int(count) || *count < 0 || *count > kMaxSizes) return false;
  for (int32_t k = 0; k < *count; ++k) {
    if (!desc.Int(&values[k])) return false;
  }
  return true;
}

template <CnnVersion V, Cells C>
int32_t PriorBoxRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  PriorBoxParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = PriorBoxReshape<V, C>;
  layer->forward = PriorBoxForward<V, C>;
  if (!ReadCounted(desc, &p->minCount, p->minSizes) || !ReadCounted(desc, &p->maxCount, p->maxSizes)) {
    return kCnnBadDescription;
  }
  if (p->maxCount != 0 && p->maxCount != p->minCount) return kCnnBadDescription;
  int32_t given;
  if (!desc.Int(&p->flip) || !desc.Int(&given) || given < 0 || given > kMaxGivenRatios) return kCnnBadDescription;
  p->ratios[0] = 1.0f;
  p->ratioCount = 1;
  for (int32_t k = 0; k < given; ++k) {
    float r;
    if (!desc.Float(&r)) return kCnnBadDescription;
    bool known = false;
    // Ratios already listed are dropped by exact comparison, including inverses added by flip.
    // Given 2 and 0.5 with flip set, 2 adds both 2 and 0.5, and the second is skipped, leaving 1,
    // 2, 0.5.
    for (int32_t j = 0; j < p->ratioCount; ++j) known = known || p->ratios[j] == r;
    if (known) continue;
    p->ratios[p->ratioCount++] = r;
    if (p->flip != 0) p->ratios[p->ratioCount++] = 1.0f / r;
  }
  if (!desc.Int(&p->imageWidth) || !desc.Int(&p->imageHeight)) return kCnnBadDescription;
  if constexpr (kOwnVariances<V, C>) {
    if (!desc.Int(&p->varianceCount) || (p->varianceCount != 1 && p->varianceCount != 4)) return kCnnBadDescription;
    for (int32_t k = 0; k < p->varianceCount; ++k) {
      if (!desc.Float(&p->variances[k])) return kCnnBadDescription;
    }
  }
  // ratioCount includes the 1, which stands for the plain square. One minimum size, one maximum
  // size and the ratios 1, 2, 0.5 make 1 * 3 + 1 = 4 boxes.
  p->priorsPerCell = p->minCount * p->ratioCount + p->maxCount;
  return kCnnOk;
}

template <CnnVersion V, Cells C>
int32_t PriorBoxWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, {2, 2}, kOne, false);
  if (result != kCnnOk) return result;
  auto* p = ParamsOf<PriorBoxParam>(layer);
  const CnnTensor* feature = layer->inputs[0];
  const CnnTensor* image = layer->inputs[1];
  if (feature->ndims != 4) return kCnnBadDescription;
  // Only version B's PriorBox can fall back to the image tensor, and if either size is 0 both are
  // replaced. The other variants need both sizes in the description, or the check below rejects
  // them.
  if (kOwnVariances<V, C> && (p->imageWidth == 0 || p->imageHeight == 0)) {
    if (image->ndims != 4) return kCnnBadDescription;
    p->imageWidth = image->dims[3];
    p->imageHeight = image->dims[2];
  }
  if (p->imageWidth < 1 || p->imageHeight < 1) return kCnnBadDescription;
  const int64_t dims[3] = {1, 2, OutputLength(p, feature)};
  return ShapeOutput(mgr, layer->outputs[0], 3, dims);
}

}  // namespace

// The third entry is null because prior boxes use no weights, so BuildLayers leaves the weight
// cursor where it is.
const CnnLayerKind& PriorBoxLayerKind(CnnVersion version) {
  static const CnnLayerKind kA = {PriorBoxRead<CnnVersion::kA, Cells::kAll>, PriorBoxWire<CnnVersion::kA, Cells::kAll>,
                                  nullptr};
  static const CnnLayerKind kB = {PriorBoxRead<CnnVersion::kB, Cells::kAll>, PriorBoxWire<CnnVersion::kB, Cells::kAll>,
                                  nullptr};
  return version == CnnVersion::kA ? kA : kB;
}

// Both records behave alike: the version matters only through kOwnVariances, which is false for
// kInner in either version.
const CnnLayerKind& PriorBoxInnerLayerKind(CnnVersion version) {
  static const CnnLayerKind kA = {PriorBoxRead<CnnVersion::kA, Cells::kInner>,
                                  PriorBoxWire<CnnVersion::kA, Cells::kInner>, nullptr};
  static const CnnLayerKind kB = {PriorBoxRead<CnnVersion::kB, Cells::kInner>,
                                  PriorBoxWire<CnnVersion::kB, Cells::kInner>, nullptr};
  return version == CnnVersion::kA ? kA : kB;
}
