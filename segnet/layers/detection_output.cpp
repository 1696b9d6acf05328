/*
 * Turns raw box predictions into a short list of detections, best score first. Boxes are decoded
 * once and shared by the classes; each class except the background then filters its scores, sorts
 * them and drops boxes that overlap a stronger one already kept. The survivors are merged, sorted
 * again across classes and cut to the output limit. Scratch arrays are sized beforehand from the
 * prior count and the limits, which is what lets the appends go without bounds checks.
 */
#include "segnet/layers/detection_output.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

// Partitions around the middle score, recurses into the left part and loops on the right. For
// scores 0.2, 0.9, 0.5 the pivot is 0.9; one swap gives 0.9, 0.2, 0.5, and the next pass orders
// the last two. An empty range, such as hi = -1, returns at once.
void SortDetectionsByScore(float (*boxes)[4], int32_t* labels, float* scores, int32_t lo, int32_t hi) {
  // The second recursion of the quicksort runs as the next pass of the loop.
  while (lo < hi) {
    int32_t i = lo, j = hi;
    const float pivot = scores[(lo + hi) / 2];
    // Both scans stop at scores equal to the pivot, so the pivot itself, and later the swapped
    // elements, keep them inside the range.
    while (i <= j) {
      while (scores[i] > pivot) ++i;
      while (scores[j] < pivot) --j;
      if (i <= j) {
        std::swap(boxes[i][0], boxes[j][0]);
        std::swap(boxes[i][1], boxes[j][1]);
        std::swap(boxes[i][2], boxes[j][2]);
        std::swap(boxes[i][3], boxes[j][3]);
        std::swap(labels[i], labels[j]);
        std::swap(scores[i], scores[j]);
        ++i;
        --j;
      }
    }
    if (lo < j) SortDetectionsByScore(boxes, labels, scores, lo, j);
    lo = i;
  }
}

namespace {

// Owns three parallel arrays that share one index and one capacity. The destructor frees them, so
// a copied object would free them twice.
struct Detections {
  float (*boxes)[4] = nullptr;
  int32_t* labels = nullptr;
  float* scores = nullptr;
  int32_t count = 0;

  bool Allocate(size_t n) {
    // At least one slot is requested because malloc(0) may return null, which would look like a
    // failure.
    const size_t slots = n > 0 ? n : 1;
    // A box is the largest of the three element types, so this one overflow test covers all the
    // arrays.
    if (slots > SIZE_MAX / sizeof *boxes) return false;
    boxes = static_cast<float(*)[4]>(std::malloc(slots * sizeof *boxes));
    labels = static_cast<int32_t*>(std::malloc(slots * sizeof *labels));
    scores = static_cast<float*>(std::malloc(slots * sizeof *scores));
    return boxes != nullptr && labels != nullptr && scores != nullptr;
  }
  ~Detections() {
    std::free(boxes);
    std::free(labels);
    std::free(scores);
  }
  // The caller must keep count below the allocated capacity; nothing is checked here.
  void Append(const float* box, int32_t label, float score) {
    std::copy(box, box + 4, boxes[count]);
    labels[count] = label;
    scores[count] = score;
    ++count;
  }
  void Sort() { SortDetectionsByScore(boxes, labels, scores, 0, count - 1); }
};

float Area(const float* b) { return (b[2] - b[0]) * (b[3] - b[1]); }

// Intersection over union; boxes that do not meet, or that only touch (an
// intersection of zero width), overlap 0. Two boxes without area have no union
// and overlap 0 rather than 0 / 0.
float Overlap(const float* a, const float* b) {
  if (a[0] > b[2] || a[2] < b[0] || a[1] > b[3] || a[3] < b[1]) return 0.0f;
  const float inter = (std::min(a[2], b[2]) - std::max(a[0], b[0])) * (std::min(a[3], b[3]) - std::max(a[1], b[1]));
  const float unionArea = Area(a) + Area(b) - inter;
  return unionArea > 0.0f ? inter / unionArea : 0.0f;
}

// The centre moves by a fraction of the prior's size and the size scales exponentially. A prior
// from 0.2 to 0.6 with offset 1 and variance 0.1 moves its centre from 0.4 to 0.44; with a size
// offset of 0 the half width stays 0.2, giving 0.24 to 0.64.
void Decode(const float* prior, const float* variances, const float* loc, float* box) {
  const float w = prior[2] - prior[0], h = prior[3] - prior[1];
  const float cx = w * (variances[0] * loc[0]) + (prior[0] + prior[2]) * 0.5f;
  const float cy = h * (variances[1] * loc[1]) + (prior[1] + prior[3]) * 0.5f;
  const float hw =
      static_cast<float>(std::exp(static_cast<double>(variances[2] * loc[2])) * static_cast<double>(w)) * 0.5f;
  const float hh =
      static_cast<float>(std::exp(static_cast<double>(variances[3] * loc[3])) * static_cast<double>(h)) * 0.5f;
  box[0] = cx - hw;
  box[1] = cy - hh;
  box[2] = cx + hw;
  box[3] = cy + hh;
}

}  // namespace

int32_t DetectionOutputCpu(const DetectionHostBuffer* conf, const DetectionHostBuffer* loc,
                           const DetectionHostBuffer* prior, const DetectionOutputParams* params,
                           DetectionHostBuffer* out) {
  if (conf == nullptr || loc == nullptr || prior == nullptr || params == nullptr || out == nullptr) {
    return kDetectionMissingRecord;
  }
  const DetectionOutputParams& s = *params;
  if (conf->data == nullptr || loc->data == nullptr || prior->data == nullptr || out->data == nullptr) {
    return kDetectionBadInput;
  }
  // Written as a negated range test so that a NaN threshold is rejected too.
  if (!(s.nmsThreshold > 0.0f && s.nmsThreshold < 1.0f) || !(s.confThreshold > 0.0f && s.confThreshold < 1.0f)) {
    return kDetectionBadInput;
  }
  if (s.nmsTopK < 0 || s.keepTopK < 0 || s.numClasses < 0 || prior->count < 0) {
    return kDetectionBadInput;
  }
  const int32_t priors = prior->count / 4;
  float(*decoded)[4] =
      static_cast<float(*)[4]>(std::malloc(static_cast<size_t>(priors > 0 ? priors : 1) * sizeof *decoded));
  if (decoded == nullptr) return kDetectionBadInput;
  for (int32_t i = 0; i < priors; ++i) {
    // Variances lie prior->count floats after the boxes: with a count of 8, those of prior 1 start
    // at index 12.
    Decode(prior->data + 4 * i, prior->data + prior->count + 4 * i, loc->data + 4 * i, decoded[i]);
  }

  const size_t perClass = static_cast<size_t>(s.nmsTopK);
  // Each class adds at most nmsTopK boxes, so this capacity is enough for the merge.
  const size_t keptCapacity = static_cast<size_t>(s.numClasses) * perClass;
  Detections candidates, kept, merged;
  int32_t result = 0;
  // On failure, result skips both the class loop and the output, while the decoded boxes are still
  // freed below.
  if (!candidates.Allocate(static_cast<size_t>(priors)) || !kept.Allocate(perClass) || !merged.Allocate(keptCapacity)) {
    result = kDetectionBadInput;
  }
  for (int32_t c = 0; result == 0 && c < s.numClasses; ++c) {
    if (c == s.backgroundLabel) continue;
    candidates.count = 0;
    // Scores are grouped by prior: class 5 of 21 for prior 2 is at index 47. The strict comparison
    // also drops NaN scores, which the sort could not order.
    for (int32_t i = 0; i < priors; ++i) {
      const float score =
          conf->data[static_cast<size_t>(i) * static_cast<size_t>(s.numClasses) + static_cast<size_t>(c)];
      if (score > s.confThreshold) candidates.Append(decoded[i], c, score);
    }
    candidates.Sort();
    // The limit applies before suppression: with 1000 candidates and nmsTopK = 400, the weakest
    // 600 are not considered even if many of the others get suppressed.
    const int32_t entering = std::min(s.nmsTopK, candidates.count);
    kept.count = 0;
    // Candidates come in falling score order and are compared with kept boxes only, so a
    // suppressed box cannot suppress another.
    for (int32_t k = 0; k < entering; ++k) {
      bool suppressed = false;
      for (int32_t m = 0; m < kept.count; ++m) {
        suppressed = suppressed || Overlap(candidates.boxes[k], kept.boxes[m]) > s.nmsThreshold;
      }
      if (!suppressed) kept.Append(candidates.boxes[k], c, candidates.scores[k]);
    }
    for (int32_t m = 0; m < kept.count; ++m) merged.Append(kept.boxes[m], c, kept.scores[m]);
  }
  if (result == 0) {
    // The merged list is still grouped by class, so it needs its own sort before the cut to
    // keepTopK.
    merged.Sort();
    const int32_t rows = std::min(s.keepTopK, merged.count);
    for (int32_t r = 0; r < rows; ++r) {
      float* row = out->data + 6 * static_cast<size_t>(r);
      row[0] = static_cast<float>(merged.labels[r]);
      row[1] = merged.scores[r];
      std::copy(merged.boxes[r], merged.boxes[r] + 4, row + 2);
    }
  }
  std::free(decoded);
  return result;
}
