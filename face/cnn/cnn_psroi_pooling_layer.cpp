// PSROIPooling: average pooling of each region of interest over
// position-sensitive channel groups (channel (t * g + gy) * g + gx serves
// output channel t at bin (gy, gx)).
#include <cmath>

#include "face/cnn/cnn_layer_kinds.h"

namespace {

// Filled in two steps: reading the description sets the scale, outputDim, groupSize and the pooled
// sizes, and wiring copies the feature map's shape. The forward pass compares that copy with the
// live tensor before it uses it for indexing.
struct PSROIPoolingParam {
  float spatialScale;
  int32_t outputDim;
  int32_t groupSize;
  int32_t channels;  // the feature map's C, H and W at build
  int32_t height;
  int32_t width;
  int32_t pooledH;  // both equal to groupSize
  int32_t pooledW;
};

// v clamped to lo .. hi and converted to an integer (not-a-number gives lo).
int32_t ClampToInt(float v, int32_t lo, int32_t hi) {
  // The negated test is also true for not-a-number, so the cast at the end sees only values within
  // lo .. hi; casting a float outside the integer range is undefined.
  if (!(v >= static_cast<float>(lo))) return lo;
  if (!(v <= static_cast<float>(hi))) return hi;
  return static_cast<int32_t>(v);
}

// A region is a row of five floats: batch index, left, top, right, bottom, in the order the
// forward pass reads them.
bool RegionsFit(const CnnTensor* regions) { return regions->ndims == 2 && regions->dims[1] == 5; }

// Nothing is resized here, so the output keeps the region count it had at wiring and the forward
// pass has to cope with a different one.
int32_t PSROIPoolingReshape(MemMgr, CnnLayer*) { return kCnnOk; }

int32_t PSROIPoolingForward(CnnLayer* layer) {
  const auto* p = ParamsOf<PSROIPoolingParam>(layer);
  const CnnTensor* feature = layer->inputs[0];
  const CnnTensor* regions = layer->inputs[1];
  CnnTensor* out = layer->outputs[0];
  // The sizes copied at build stay in force; a feature map of another shape is not read.
  if (feature->ndims != 4 || feature->dims[1] != p->channels || feature->dims[2] != p->height ||
      feature->dims[3] != p->width || !RegionsFit(regions) || out->ndims != 4 || out->dims[1] != p->outputDim ||
      out->dims[2] != p->pooledH || out->dims[3] != p->pooledW) {
    return kCnnBadDescription;
  }
  // Surplus regions are ignored; with fewer regions than output rows, the rows beyond count keep
  // their old values.
  const int32_t count = regions->dims[0] < out->dims[0] ? regions->dims[0] : out->dims[0];
  for (int32_t r = 0; r < count; ++r) {
    const float* roi = regions->data + static_cast<size_t>(r) * 5;
    // Corners are rounded to whole input units before scaling, and the right and bottom ones are
    // inclusive, hence the added 1. With scale 0.0625, left 16 and right 47 give startW 1 and endW
    // 3.
    const float startW = std::round(roi[1]) * p->spatialScale;
    const float startH = std::round(roi[2]) * p->spatialScale;
    const float endW = (std::round(roi[3]) + 1.0f) * p->spatialScale;
    const float endH = (std::round(roi[4]) + 1.0f) * p->spatialScale;
    // The floor of 0.1 keeps the bin sizes positive for empty or inverted regions.
    const float roiW = std::fmax(endW - startW, 0.1f), roiH = std::fmax(endH - startH, 0.1f);
    const float binH = roiH / static_cast<float>(p->pooledH), binW = roiW / static_cast<float>(p->pooledW);
    // A batch index outside the feature map gives empty bins.
    const bool batchValid = roi[0] > -1.0f && roi[0] < static_cast<float>(feature->dims[0]);
    // Zero stands in for an unusable index so that the cast and the plane offset stay in range;
    // batchValid keeps that plane from being read.
    const int64_t batch = batchValid ? static_cast<int64_t>(roi[0]) : 0;
    for (int32_t t = 0; t < p->outputDim; ++t) {
      for (int32_t gy = 0; gy < p->pooledH; ++gy) {
        for (int32_t gx = 0; gx < p->pooledW; ++gx) {
          // Starts round down and ends round up, so neighbouring bins can share cells. With startW
          // 1, roiW 2 and three bins, bin 0 covers column 1, bin 1 columns 1 and 2, and bin 2
          // column 2.
          const int32_t hStart = ClampToInt(std::floor(static_cast<float>(gy) * binH + startH), 0, p->height);
          const int32_t hEnd = ClampToInt(std::ceil(static_cast<float>(gy + 1) * binH + startH), 0, p->height);
          const int32_t wStart = ClampToInt(std::floor(static_cast<float>(gx) * binW + startW), 0, p->width);
          const int32_t wEnd = ClampToInt(std::ceil(static_cast<float>(gx + 1) * binW + startW), 0, p->width);
          // With groupSize 3, t 1, gy 2 and gx 0 this is channel (1 * 3 + 2) * 3 + 0 = 15.
          const int64_t c = (int64_t{t} * p->groupSize + gy) * p->groupSize + gx;
          const float* plane = feature->data + (batch * p->channels + c) * feature->rowStride;
          float value = 0.0f;
          // A bin wholly outside the map clamps to an empty range and stays 0, which also avoids a
          // division by zero.
          if (batchValid && hEnd > hStart && wEnd > wStart) {
            float sum = 0.0f;
            for (int32_t y = hStart; y < hEnd; ++y) {
              for (int32_t x = wStart; x < wEnd; ++x) sum += plane[static_cast<size_t>(y) * p->width + x];
            }
            value = sum / static_cast<float>((hEnd - hStart) * (wEnd - wStart));
          }
          // Output planes are padded too: a 3 by 3 plane holds 9 floats but takes a stride of 12.
          float* dst = out->data + (int64_t{r} * p->outputDim + t) * out->rowStride;
          dst[gy * p->pooledW + gx] = value;
        }
      }
    }
  }
  return kCnnOk;
}

int32_t PSROIPoolingRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  PSROIPoolingParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = PSROIPoolingReshape;
  layer->forward = PSROIPoolingForward;
  if (!desc.Float(&p->spatialScale) || !desc.Int(&p->outputDim) || !desc.Int(&p->groupSize)) {
    return kCnnBadDescription;
  }
  p->pooledH = p->pooledW = p->groupSize;
  return kCnnOk;
}

// ReadWiring has to come first, since the checks need the attached inputs. With outputDim 2 and
// groupSize 7 the feature map needs at least 98 channels; further ones are not read.
int32_t PSROIPoolingWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, {2, 2}, kOne, false);
  if (result != kCnnOk) return result;
  auto* p = ParamsOf<PSROIPoolingParam>(layer);
  const CnnTensor* feature = layer->inputs[0];
  const CnnTensor* regions = layer->inputs[1];
  // Every output channel and bin needs its own feature channel.
  if (feature->ndims != 4 || !RegionsFit(regions) || p->outputDim < 1 || p->groupSize < 1 ||
      int64_t{p->outputDim} * p->groupSize * p->groupSize > feature->dims[1]) {
    return kCnnBadDescription;
  }
  p->channels = feature->dims[1];
  p->height = feature->dims[2];
  p->width = feature->dims[3];
  const int64_t dims[4] = {regions->dims[0], p->outputDim, p->groupSize, p->groupSize};
  return ShapeOutput(mgr, layer->outputs[0], 4, dims);
}

}  // namespace

const CnnLayerKind& PSROIPoolingLayerKind() {
  static const CnnLayerKind kind = {PSROIPoolingRead, PSROIPoolingWire, nullptr};
  return kind;
}
