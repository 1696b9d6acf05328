// DetectionOutput (version B): prior boxes decoded with predicted offsets,
// the confident ones kept, sorted by score and suppressed class by class.
#include <cmath>
#include <utility>

#include "face/cnn/cnn_layer_kinds.h"

namespace {

// Turns box offsets and class scores, given per prior box, into rows of label, score and corners.
// The read step fills this block and installs the operations, and the wiring step sizes the output
// to twice topK rows. The forward step then uses that tensor as its own workspace: candidates
// gather from row topK on, are sorted and suppressed there, and the survivors are copied to the
// front. It leaves the number of kept rows in dims[0], which therefore changes from run to run
// while the capacity stays.
struct DetectionOutputParam {
  int32_t numClasses;
  int32_t shareLocation;
  float nmsThreshold;
  int32_t keepTopK;
  int32_t topK;
  float objectnessThreshold;
  float confidenceThreshold;
  int32_t noBackground;  // non-zero: class 0 is a real class and labels are class + 1
};

constexpr int32_t kRowFloats = 6;  // label, score, x1, y1, x2, y2

struct Box {
  float x1, y1, x2, y2;
};

// Offsets (dx, dy, dw, dh) against a box with its variances.
Box Decode(const float* d, const Box& b, const float* v) {
  // The centre moves by a share of the box's size and the size scales by an exponential. For x1 =
  // 0, x2 = 10, v[0] = 0.1, d[0] = 1 and d[2] = 0, cx is 1 + 5 = 6 and halfW is 5, so the result
  // spans 1 to 11.
  const float w = b.x2 - b.x1, h = b.y2 - b.y1;
  const float cx = w * v[0] * d[0] + (b.x1 + b.x2) * 0.5f;
  const float cy = h * v[1] * d[1] + (b.y1 + b.y2) * 0.5f;
  const float halfW = static_cast<float>(std::exp(static_cast<double>(v[2] * d[2])) * w) * 0.5f;
  const float halfH = static_cast<float>(std::exp(static_cast<double>(v[3] * d[3])) * h) * 0.5f;
  return {cx - halfW, cy - halfH, cx + halfW, cy + halfH};
}

void SwapRows(float* a, float* b) {
  for (int32_t k = 0; k < kRowFloats; ++k) std::swap(a[k], b[k]);
}

// Quicksort of rows lo .. hi by score, largest first: the last row of a range
// is the pivot and every row with a strictly greater score moves in front of
// it. The smaller side is sorted by recursion and the larger one in the loop,
// which bounds the depth and gives the same order.
void SortByScore(float* rows, int64_t lo, int64_t hi) {
  while (lo < hi) {
    const float pivot = rows[hi * kRowFloats + 1];
    int64_t i = lo;
    for (int64_t j = lo; j < hi; ++j) {
      if (rows[j * kRowFloats + 1] > pivot) {
        SwapRows(rows + i * kRowFloats, rows + j * kRowFloats);
        ++i;
      }
    }
    // Puts the pivot at its final place i: rows before it score strictly more and rows after it do
    // not, so both sides leave i out. Rows of equal score can change their relative order.
    SwapRows(rows + i * kRowFloats, rows + hi * kRowFloats);
    // With lo = 0, hi = 9 and i = 2 the sides hold 2 and 7 rows, so rows 0 to 1 go to the
    // recursion and the loop goes on with 3 to 9. An empty side ends at once on lo < hi.
    if (i - lo < hi - i) {
      SortByScore(rows, lo, i - 1);
      lo = i + 1;
    } else {
      SortByScore(rows, i + 1, hi);
      hi = i - 1;
    }
  }
}

// Intersection over union of two rows. Clamping each extent at 0 keeps two negative extents of
// disjoint boxes from multiplying into a positive area. Two 10 by 10 boxes shifted by 5 in x share
// 50, which gives 50 / (100 + 100 - 50), or one third.
float Overlap(const float* a, const float* b) {
  const float iw = std::fmax(0.0f, std::fmin(a[4], b[4]) - std::fmax(a[2], b[2]));
  const float ih = std::fmax(0.0f, std::fmin(a[5], b[5]) - std::fmax(a[3], b[3]));
  const float inter = iw * ih;
  return inter / ((b[4] - b[2]) * (b[5] - b[3]) + (a[4] - a[2]) * (a[5] - a[3]) - inter);
}

// Nothing to recompute: the output's size depends on topK alone, not on the input shapes.
int32_t DetectionOutputReshape(MemMgr, CnnLayer*) { return kCnnOk; }

int32_t DetectionOutputForward(CnnLayer* layer) {
  const auto* p = ParamsOf<DetectionOutputParam>(layer);
  const CnnTensor* loc = layer->inputs[0];
  const CnnTensor* conf = layer->inputs[1];
  const CnnTensor* prior = layer->inputs[2];
  const bool twoStage = layer->inputCount == 5;
  CnnTensor* out = layer->outputs[0];
  // The room is checked through the capacity because dims[0] still holds the row count of the
  // previous run.
  if (prior->ndims != 3 || prior->dims[1] != 2 || out->ndims != 2 || out->dims[1] != kRowFloats ||
      out->capacity < int64_t{2} * p->topK * kRowFloats) {
    return kCnnBadDescription;
  }
  // The first priors * 4 floats are the boxes and the next priors * 4 their variances: a dims[2]
  // of 8 means 2 priors, with boxes at 0 to 7 and variances at 8 to 15.
  const int64_t priors = prior->dims[2] / 4;
  const int64_t perPrior = p->shareLocation != 0 ? 1 : p->numClasses;
  const int64_t offsets = priors * perPrior * 4;
  if (CnnTensorElements(loc) < offsets || CnnTensorElements(conf) < priors * p->numClasses ||
      (twoStage &&
       (CnnTensorElements(layer->inputs[3]) < priors * 2 || CnnTensorElements(layer->inputs[4]) < offsets))) {
    return kCnnBadDescription;
  }
  const float* boxes = prior->data;
  const float* variances = prior->data + priors * 4;
  // At most topK candidates are written from here on, and at most as many rows are kept, so
  // copying results to the front cannot overwrite a candidate still to be read.
  float* candidates = out->data + int64_t{p->topK} * kRowFloats;
  int64_t count = 0;
  // The count tests in both loops keep the writes inside the candidate half. The cap applies in
  // prior order, before sorting, so entries after it are not looked at whatever their score.
  for (int64_t q = 0; q < priors && count < p->topK; ++q) {
    for (int32_t k = p->noBackground != 0 ? 0 : 1; k < p->numClasses && count < p->topK; ++k) {
      // The objectness score belongs to the prior, not to a class, so a low one rules out every
      // class of that prior.
      if (twoStage && layer->inputs[3]->data[2 * q + 1] < p->objectnessThreshold) continue;
      const float score = conf->data[q * p->numClasses + k];
      if (score < p->confidenceThreshold) continue;
      // Shared offsets hold one set of four per prior, the others one set per class: with 3
      // classes, q = 2 and k = 1 the index is 8 when shared and (2 * 3 + 1) * 4 = 28 otherwise.
      const int64_t at = (p->shareLocation != 0 ? q : q * p->numClasses + k) * 4;
      const Box priorBox = {boxes[q * 4], boxes[q * 4 + 1], boxes[q * 4 + 2], boxes[q * 4 + 3]};
      Box b = Decode((twoStage ? layer->inputs[4]->data : loc->data) + at, priorBox, variances + q * 4);
      // The second stage decodes against the box refined by the first, with the same variances, so
      // the order of the two calls matters.
      if (twoStage) b = Decode(loc->data + at, b, variances + q * 4);
      float* row = candidates + count * kRowFloats;
      // A stored label is never 0, which leaves 0 free to mark suppressed rows below.
      row[0] = static_cast<float>(p->noBackground != 0 ? k + 1 : k);
      row[1] = score;
      row[2] = b.x1;
      row[3] = b.y1;
      row[4] = b.x2;
      row[5] = b.y2;
      ++count;
    }
  }
  if (count == 0) {
    out->dims[0] = 0;
    return kCnnOk;
  }
  SortByScore(candidates, 0, count - 1);
  // Rows are in falling score order, so a row can only suppress later ones of its own label. A
  // suppressed row is skipped here and suppresses nothing itself.
  for (int64_t i = 0; i + 1 < count; ++i) {
    const float* a = candidates + i * kRowFloats;
    if (a[0] == 0.0f) continue;
    for (int64_t j = i + 1; j < count; ++j) {
      float* b = candidates + j * kRowFloats;
      if (b[0] == a[0] && Overlap(a, b) > p->nmsThreshold) b[0] = 0.0f;
    }
  }
  int32_t kept = 0;
  for (int64_t i = 0; i < count && kept < p->keepTopK; ++i) {
    const float* row = candidates + i * kRowFloats;
    if (row[0] == 0.0f) continue;
    for (int32_t k = 0; k < kRowFloats; ++k) out->data[int64_t{kept} * kRowFloats + k] = row[k];
    ++kept;
  }
  out->dims[0] = kept;
  return kCnnOk;
}

int32_t DetectionOutputRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  DetectionOutputParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = DetectionOutputReshape;
  layer->forward = DetectionOutputForward;
  // The chain reads one word per field in the order of the description and stops at the first
  // failure; changing the order would assign words to the wrong fields.
  const bool read = desc.Int(&p->numClasses) && desc.Int(&p->shareLocation) && desc.Float(&p->nmsThreshold) &&
                    desc.Int(&p->keepTopK) && desc.Int(&p->topK) && desc.Float(&p->objectnessThreshold) &&
                    desc.Float(&p->confidenceThreshold) && desc.Int(&p->noBackground);
  return read ? kCnnOk : kCnnBadDescription;
}

int32_t DetectionOutputWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, {3, 5}, kOne, false);
  if (result != kCnnOk) return result;
  const auto* p = ParamsOf<DetectionOutputParam>(layer);
  // The count rule of 3 to 5 also lets 4 through, so it is refused here. The size is computed in
  // 64 bits, so a large topK is rejected instead of wrapping.
  if (layer->inputCount == 4 || p->numClasses < 1 || p->topK < 1 || p->keepTopK < 0 ||
      int64_t{p->topK} * 2 * kRowFloats > kCnnMaxTensorFloats) {
    return kCnnBadDescription;
  }
  const int64_t dims[2] = {int64_t{2} * p->topK, kRowFloats};
  return ShapeOutput(mgr, layer->outputs[0], 2, dims);
}

}  // namespace

// The null entry says that the layer takes no weights. The kind is a static object, so the
// reference stays valid.
const CnnLayerKind& DetectionOutputLayerKind() {
  static const CnnLayerKind kind = {DetectionOutputRead, DetectionOutputWire, nullptr};
  return kind;
}
