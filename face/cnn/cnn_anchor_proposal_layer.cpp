// AnchorProposal: anchors placed on every cell of a region-proposal head's
// maps, kept when their objectness reaches 0.3, moved and resized by the
// predicted deltas, clipped to the image, thinned by overlap and written as
// rows (0, x1, y1, x2, y2) in input-image pixels.
#include <cmath>

#include "face/cnn/cnn_layer_kinds.h"

namespace {

constexpr int32_t kMaxScales = 10;
constexpr int32_t kMaxRatios = 10;
// Limits the product of scales and ratios, which their separate limits of 10 would let reach 100.
constexpr int32_t kMaxAnchors = 25;
// Candidates gathered per forward pass; further placements are not taken.
constexpr int32_t kMaxCandidates = 300;
constexpr float kScoreThreshold = 0.3f;
constexpr double kOverlapThreshold = 0.7;

// The counts, scales and ratios come from the description. The anchors are derived from them once,
// at read time, and the forward pass only reads them.
struct AnchorProposalParam {
  int32_t featStride;
  int32_t baseSize;
  int32_t scaleCount;
  float scales[kMaxScales];
  int32_t ratioCount;
  float ratios[kMaxRatios];
  int32_t maxProposals;
  int32_t anchorCount;
  float anchors[kMaxAnchors][4];
  int32_t ratioAnchorCount;
  float ratioAnchors[kMaxAnchors][4];
};

struct Extent {
  float cx, cy, w, h;
};

// Corners name the first and last pixel, so a width of w spans w - 1: a box of 16 about 7.5 runs
// from 0 to 15.
void BoxAbout(float cx, float cy, float w, float h, float* box) {
  box[0] = cx - 0.5f * (w - 1.0f);
  box[1] = cy - 0.5f * (h - 1.0f);
  box[2] = cx + 0.5f * (w - 1.0f);
  box[3] = cy + 0.5f * (h - 1.0f);
}

// The inverse of BoxAbout: corners 0 and 15 give width 16 and centre 7.5.
Extent ExtentOf(const float* box) {
  const float w = box[2] - box[0] + 1.0f, h = box[3] - box[1] + 1.0f;
  return {static_cast<float>(box[0] + 0.5 * (w - 1.0f)), static_cast<float>(box[1] + 0.5 * (h - 1.0f)), w, h};
}

// Builds one box per ratio with about the base area, then scales it about its centre. With
// baseSize 15 the side is 16; ratio 2 gives width round(sqrt(128)) = 11 and height 22. Scales vary
// fastest, so anchor r * scaleCount + t belongs to ratio r and scale t; the forward pass finds the
// map channels by this index, so the order must not change.
void MakeAnchors(AnchorProposalParam* p) {
  const float s = static_cast<float>(p->baseSize) + 1.0f;
  const float c = 0.5f * static_cast<float>(p->baseSize);
  p->ratioAnchorCount = p->ratioCount;
  p->anchorCount = 0;
  for (int32_t r = 0; r < p->ratioCount; ++r) {
    const float ratio = p->ratios[r];
    const float ws = static_cast<float>(std::round(std::sqrt(static_cast<double>(s * s / ratio))));
    const float hs = std::round(ws * ratio);
    BoxAbout(c, c, ws, hs, p->ratioAnchors[r]);
    const Extent e = ExtentOf(p->ratioAnchors[r]);
    for (int32_t t = 0; t < p->scaleCount; ++t) {
      BoxAbout(e.cx, e.cy, e.w * p->scales[t], e.h * p->scales[t], p->anchors[p->anchorCount++]);
    }
  }
}

struct Candidate {
  float score;
  float box[4];
};

float Area(const float* b) { return (b[2] - b[0] + 1.0f) * (b[3] - b[1] + 1.0f); }

// The output has a fixed number of rows set at wiring, so new input sizes do not alter it.
int32_t AnchorProposalReshape(MemMgr, CnnLayer*) { return kCnnOk; }

int32_t AnchorProposalForward(CnnLayer* layer) {
  const auto* p = ParamsOf<AnchorProposalParam>(layer);
  const CnnTensor* scores = layer->inputs[0];
  const CnnTensor* deltas = layer->inputs[1];
  const CnnTensor* image = layer->inputs[2];
  CnnTensor* out = layer->outputs[0];
  const int32_t A = p->anchorCount;
  // Each anchor needs two score channels and four delta channels, on maps of equal height and
  // width. The output must hold every row, since the zero fill below writes them all.
  if (scores->ndims != 4 || deltas->ndims != 4 || image->ndims != 4 || scores->dims[1] < 2 * A ||
      deltas->dims[1] < 4 * A || deltas->dims[2] != scores->dims[2] || deltas->dims[3] != scores->dims[3] ||
      CnnTensorElements(out) < int64_t{p->maxProposals} * 5) {
    return kCnnBadDescription;
  }
  // Channel planes are read at each tensor's plane stride, so that maps whose
  // planes are padded to four floats give their own values.
  const int64_t H = scores->dims[2], W = scores->dims[3];
  const int64_t scorePlane = scores->rowStride, deltaPlane = deltas->rowStride;
  const float imageW = static_cast<float>(image->dims[3]), imageH = static_cast<float>(image->dims[2]);
  Candidate found[kMaxCandidates];
  int32_t n = 0;
  // Candidates are gathered by anchor, then row, then column, not by score. Once 300 are found,
  // later placements are dropped however high they score.
  for (int32_t a = 0; a < A && n < kMaxCandidates; ++a) {
    const Extent e = ExtentOf(p->anchors[a]);
    for (int64_t y = 0; y < H && n < kMaxCandidates; ++y) {
      for (int64_t x = 0; x < W && n < kMaxCandidates; ++x) {
        // The first A channels are skipped; the objectness of anchor a is in channel A + a. With 9
        // anchors, anchor 2 reads channel 11.
        const float score = scores->data[(A + a) * scorePlane + y * W + x];
        // Written as a negated comparison so that a score that is not a number is skipped too.
        if (!(score >= kScoreThreshold)) continue;
        // Moves the anchor to its cell: with a stride of 16, column 3 shifts the centre by 48
        // pixels.
        const float cx = e.cx + static_cast<float>(int64_t{p->featStride} * x);
        const float cy = e.cy + static_cast<float>(int64_t{p->featStride} * y);
        // Anchor a owns the four consecutive channels from 4 * a on, so its deltas lie one plane
        // apart.
        const float* d = deltas->data + int64_t{4 * a} * deltaPlane + y * W + x;
        const float dx = d[0], dy = d[deltaPlane], dw = d[2 * deltaPlane], dh = d[3 * deltaPlane];
        // Size deltas are logarithmic: 0 keeps the anchor's size. Centre deltas, in contrast, are
        // fractions of the anchor's width and height.
        const float pw = static_cast<float>(std::exp(static_cast<double>(dw)) * e.w);
        const float ph = static_cast<float>(std::exp(static_cast<double>(dh)) * e.h);
        const float pcx = cx + dx * e.w, pcy = cy + dy * e.h;
        // Unlike in BoxAbout, the corners lie half of the full size from the centre: 16 about 7.5
        // gives -0.5 to 15.5, and clipping then raises the left edge to 0.
        float box[4] = {pcx - 0.5f * pw, static_cast<float>(pcy - 0.5 * ph), static_cast<float>(pcx + 0.5 * pw),
                        static_cast<float>(pcy + 0.5 * ph)};
        const float limit[4] = {imageW - 1.0f, imageH - 1.0f, imageW - 1.0f, imageH - 1.0f};
        for (int32_t k = 0; k < 4; ++k) {
          float v = box[k] > limit[k] ? limit[k] : box[k];
          box[k] = v < 0.0f ? 0.0f : v;
        }
        Candidate& c = found[n++];
        c.score = score;
        for (int32_t k = 0; k < 4; ++k) c.box[k] = box[k];
      }
    }
  }
  if (n >= 2) {
    // Compares each pair and removes the box with the lower score, so no sorting is needed.
    // Removal shortens n inside the loops, which therefore test it afresh.
    for (int32_t i = 0; i < n - 1; ++i) {
      int32_t j = i + 1;
      while (j < n) {
        const float* bi = found[i].box;
        const float* bj = found[j].box;
        const float iw = std::fmin(bi[2], bj[2]) - std::fmax(bi[0], bj[0]);
        const float ih = std::fmin(bi[3], bj[3]) - std::fmax(bi[1], bj[1]);
        // Both sides must be positive; two negative ones would otherwise multiply into a false
        // overlap.
        if (iw > 0.0f && ih > 0.0f) {
          const float inter = iw * ih;
          const float ratio = inter / (Area(bi) + Area(bj) - inter);
          if (static_cast<double>(ratio) > kOverlapThreshold) {
            --n;
            if (found[i].score >= found[j].score) {
              // On equal scores the earlier box stays. The last box fills the gap and j does not
              // advance, so the moved box is tested next: with 5 boxes and j at 2, box 4 moves to
              // slot 2 and n becomes 4.
              found[j] = found[n];
            } else {
              found[i] = found[n];
              // Slot i now holds a different box, which has not been compared with those behind
              // it, so the scan restarts. Slots before i need no second look, as they were already
              // compared with this box.
              j = i + 1;
            }
            continue;
          }
        }
        ++j;
      }
    }
  }
  const int64_t total = int64_t{p->maxProposals} * 5;
  // Rows beyond the boxes found stay zero, so the output keeps its full size even when nothing
  // passes the threshold.
  for (int64_t k = 0; k < total; ++k) out->data[k] = 0.0f;
  // Rows follow the order left by gathering and removal, not the score. Boxes beyond maxProposals
  // are dropped.
  for (int32_t k = 0; k < n && k < p->maxProposals; ++k) {
    float* row = out->data + int64_t{k} * 5;
    row[0] = 0.0f;
    for (int32_t e = 0; e < 4; ++e) row[1 + e] = found[k].box[e];
  }
  return kCnnOk;
}

int32_t AnchorProposalRead(MemMgr mgr, CnnLayer* layer, DescCursor& desc) {
  AnchorProposalParam* p;
  const int32_t result = NewParams(mgr, layer, &p);
  if (result != kCnnOk) return result;
  layer->reshape = AnchorProposalReshape;
  layer->forward = AnchorProposalForward;
  if (!desc.Int(&p->featStride) || !desc.Int(&p->baseSize) || !desc.Int(&p->scaleCount)) return kCnnBadDescription;
  // The counts are checked before the loops that fill the fixed-size arrays.
  if (p->scaleCount < 0 || p->scaleCount > kMaxScales) return kCnnBadDescription;
  for (int32_t k = 0; k < p->scaleCount; ++k) {
    if (!desc.Float(&p->scales[k])) return kCnnBadDescription;
  }
  if (!desc.Int(&p->ratioCount) || p->ratioCount < 0 || p->ratioCount > kMaxRatios) return kCnnBadDescription;
  for (int32_t k = 0; k < p->ratioCount; ++k) {
    if (!desc.Float(&p->ratios[k])) return kCnnBadDescription;
  }
  // Must come before MakeAnchors, which writes one anchor per ratio and scale without a bound of
  // its own. Three ratios with eight scales fit; three with nine make 27 and are refused.
  if (!desc.Int(&p->maxProposals) || p->ratioCount * p->scaleCount > kMaxAnchors) return kCnnBadDescription;
  MakeAnchors(p);
  return kCnnOk;
}

int32_t AnchorProposalWire(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc) {
  // Takes exactly three inputs, which the forward pass reads in the order scores, deltas, image.
  const int32_t result = ReadWiring(mgr, layer, ctx, desc, {3, 3}, kOne, false);
  if (result != kCnnOk) return result;
  const auto* p = ParamsOf<AnchorProposalParam>(layer);
  // The row count becomes a dimension of the output, so a description without at least one row is
  // refused.
  if (p->maxProposals < 1) return kCnnBadDescription;
  const int64_t dims[2] = {p->maxProposals, 5};
  return ShapeOutput(mgr, layer->outputs[0], 2, dims);
}

}  // namespace

const CnnLayerKind& AnchorProposalLayerKind() {
  static const CnnLayerKind kind = {AnchorProposalRead, AnchorProposalWire, nullptr};
  return kind;
}
