// The CPU detection output on hand-made priors, locations and scores: the
// thresholds, suppression of equal and touching boxes, the top-k limits, the
// merge of classes, and the order of equal scores.
#include "segnet/layers/detection_output.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Boxes {
  std::vector<float> prior;  // box row, then variance row
  std::vector<float> loc;
  std::vector<float> conf;  // numClasses per prior
  std::vector<float> out;

  explicit Boxes(const std::vector<std::vector<float>>& boxes, int classes, int rows)
      : loc(4 * boxes.size(), 0.0f),
        conf(boxes.size() * static_cast<size_t>(classes), 0.0f),
        out(6 * static_cast<size_t>(rows), -7.0f) {
    for (const auto& b : boxes) prior.insert(prior.end(), b.begin(), b.end());
    for (size_t i = 0; i < boxes.size(); ++i) prior.insert(prior.end(), {0.1f, 0.1f, 0.2f, 0.2f});
  }

  int32_t Run(const DetectionOutputParams& p) {
    DetectionHostBuffer c{0, static_cast<int32_t>(conf.size()), conf.data()};
    DetectionHostBuffer l{0, static_cast<int32_t>(loc.size()), loc.data()};
    DetectionHostBuffer pr{0, static_cast<int32_t>(prior.size() / 2), prior.data()};
    DetectionHostBuffer o{0, static_cast<int32_t>(out.size()), out.data()};
    return DetectionOutputCpu(&c, &l, &pr, &p, &o);
  }
  std::vector<float> Row(int r) const { return {out.begin() + 6 * r, out.begin() + 6 * r + 6}; }
};

// Decoding rounds in single precision: equal to within a few units in the last place.
void ExpectRow(const std::vector<float>& row, const std::vector<float>& want) {
  ASSERT_EQ(row.size(), want.size());
  for (size_t i = 0; i < row.size(); ++i) EXPECT_FLOAT_EQ(row[i], want[i]) << "element " << i;
}

DetectionOutputParams Settings(int classes, float nms, float conf, int nmsTopK = 10, int keepTopK = 10) {
  return DetectionOutputParams{classes, nmsTopK, keepTopK, nms, conf, 0};
}

TEST(DetectionOutputCpu, ThresholdsOutOfRangeAndMissingRecords) {
  Boxes b({{0, 0, 1, 1}}, 2, 1);
  for (const DetectionOutputParams& p : {Settings(2, 1.0f, 0.5f), Settings(2, 0.0f, 0.5f), Settings(2, 0.5f, 1.0f),
                                         Settings(2, 0.5f, 0.0f), Settings(2, 0.5f, 0.5f, -1)}) {
    EXPECT_EQ(b.Run(p), kDetectionBadInput);
  }
  DetectionHostBuffer noData{0, 4, nullptr};
  const DetectionOutputParams p = Settings(2, 0.5f, 0.5f);
  EXPECT_EQ(DetectionOutputCpu(&noData, &noData, &noData, &p, &noData), kDetectionBadInput);
  EXPECT_EQ(DetectionOutputCpu(nullptr, &noData, &noData, &p, &noData), kDetectionMissingRecord);
  EXPECT_EQ(b.out, std::vector<float>(6, -7.0f));
}

TEST(DetectionOutputCpu, ZeroOffsetsDecodeToThePriorAndScoresAtTheThresholdAreNoCandidates) {
  Boxes b({{0.1f, 0.2f, 0.5f, 0.7f}, {0.3f, 0.3f, 0.4f, 0.4f}}, 2, 2);
  b.conf = {0.1f, 0.8f, 0.0f, 0.5f};  // prior 1's class-1 score equals the threshold
  ASSERT_EQ(b.Run(Settings(2, 0.5f, 0.5f)), 0);
  ExpectRow(b.Row(0), {1, 0.8f, 0.1f, 0.2f, 0.5f, 0.7f});
  EXPECT_EQ(b.Row(1), std::vector<float>(6, -7.0f));  // one detection: one row written
}

TEST(DetectionOutputCpu, EqualBoxesAreSuppressedAndTouchingOnesKept) {
  for (float nms : {0.01f, 0.5f, 0.99f}) {
    SCOPED_TRACE(nms);
    // Priors 0 and 1 are equal, prior 2 touches them at x = 0.5.
    Boxes b({{0.0f, 0.0f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.5f, 0.5f}, {0.5f, 0.0f, 1.0f, 0.5f}}, 2, 3);
    b.conf = {0, 0.7f, 0, 0.9f, 0, 0.8f};
    ASSERT_EQ(b.Run(Settings(2, nms, 0.5f)), 0);
    EXPECT_EQ(b.Row(0)[1], 0.9f);  // the higher of the equal boxes
    EXPECT_EQ(b.Row(1)[1], 0.8f);  // the touching box: overlap 0
    EXPECT_EQ(b.Row(2), std::vector<float>(6, -7.0f));
  }
}

TEST(DetectionOutputCpu, ClassesMergeAndTheTopKLimits) {
  // Four disjoint priors, three classes, background 0.
  const std::vector<std::vector<float>> boxes = {
      {0.0f, 0.0f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.3f, 0.3f}, {0.4f, 0.4f, 0.5f, 0.5f}, {0.6f, 0.6f, 0.7f, 0.7f}};
  Boxes b(boxes, 3, 8);
  b.conf = {0.99f, 0.6f,  0.9f,  //
            0.99f, 0.95f, 0.7f,  //
            0.99f, 0.3f,  0.8f,  //
            0.99f, 0.65f, 0.55f};
  ASSERT_EQ(b.Run(Settings(3, 0.5f, 0.5f)), 0);
  const std::vector<float> labels = {1, 2, 2, 2, 1, 1, 2};
  const std::vector<float> scores = {0.95f, 0.9f, 0.8f, 0.7f, 0.65f, 0.6f, 0.55f};
  for (int r = 0; r < 7; ++r) {
    EXPECT_EQ(b.Row(r)[0], labels[static_cast<size_t>(r)]) << r;
    EXPECT_EQ(b.Row(r)[1], scores[static_cast<size_t>(r)]) << r;
  }
  EXPECT_EQ(b.Row(7), std::vector<float>(6, -7.0f));

  // At most two candidates per class enter suppression, at most three rows out.
  Boxes limited(boxes, 3, 8);
  limited.conf = b.conf;
  ASSERT_EQ(limited.Run(Settings(3, 0.5f, 0.5f, 2, 3)), 0);
  EXPECT_EQ(limited.Row(0)[1], 0.95f);
  EXPECT_EQ(limited.Row(1)[1], 0.9f);
  EXPECT_EQ(limited.Row(2)[1], 0.8f);
  EXPECT_EQ(limited.Row(3), std::vector<float>(6, -7.0f));
  Boxes none(boxes, 3, 2);
  none.conf = b.conf;
  ASSERT_EQ(none.Run(Settings(3, 0.5f, 0.5f, 0, 2)), 0);
  EXPECT_EQ(none.Row(0), std::vector<float>(6, -7.0f));
}

// The quicksort with the middle element as pivot fixes the order of equal
// scores (here 4, 0, 2 for the three scores of 0.5, where a stable sort
// would give 0, 2, 4).
TEST(SortDetectionsByScore, OrderOfEqualScores) {
  float boxes[5][4] = {};
  int32_t labels[5] = {0, 1, 2, 3, 4};
  float scores[5] = {0.5f, 0.9f, 0.5f, 0.7f, 0.5f};
  for (int i = 0; i < 5; ++i) boxes[i][0] = static_cast<float>(i);
  SortDetectionsByScore(boxes, labels, scores, 0, 4);
  EXPECT_EQ(std::vector<int32_t>(labels, labels + 5), (std::vector<int32_t>{1, 3, 4, 0, 2}));
  EXPECT_EQ(std::vector<float>(scores, scores + 5), (std::vector<float>{0.9f, 0.7f, 0.5f, 0.5f, 0.5f}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(boxes[i][0], static_cast<float>(labels[i]));  // boxes move along
  SortDetectionsByScore(boxes, labels, scores, 3, 2);                                 // an empty range does nothing
  EXPECT_EQ(labels[3], 0);
}

}  // namespace
