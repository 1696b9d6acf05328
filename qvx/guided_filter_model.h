// The guided filter and the fast guided filter, shared by both copies of the
// edge-aware filters (namespaces qvx and qvx_test). A copy supplies its
// interface and a Variant: the lines of its checks, its check of a source,
// its 3 x 3 inverse and whether the fast filter reduces the source.
//
// Notation: I_k the guide planes the statistics are built from, p a source
// plane, mean() the box mean over boxSize_ with reflected borders. The local
// model is q = b + sum of a_k * I_k, fitted by regularised least squares in
// every window and averaged over the windows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qvx/channels.h"
#include "qvx/error.h"
#include "qvx/guided_filter_math.h"
#include "qvx/mat.h"
#include "qvx/memory.h"
#include "qvx/ref_ptr.h"
#include "qvx/resize.h"
#include "qvx/row_stripes.h"

namespace qvx {

// Index of the pair (i, j), i <= j, in a symmetric set of planes.
constexpr int32_t pairIndex(int32_t i, int32_t j) { return i <= j ? j * (j + 1) / 2 + i : i * (i + 1) / 2 + j; }

template <class Interface, class Variant>
class GuidedFilterModel : public Interface {
 public:
  void filter(const Mat& src, Mat& dst, int32_t) override {
    Variant::checkFilterSource(src, _size);
    const int32_t n = src.channels();
    if (n == 1) return this->filterSingleChannel(src, dst);
    std::vector<Mat> planes;
    splitChannels(src, planes, n);
    for (Mat& plane : planes) this->filterSingleChannel(plane, plane);
    dst.create(src.rows, src.cols, makeType(QVX_8U, n), 0);
    mergeChannels(planes, dst);
  }

  void filterSingleChannel(const Mat& src, Mat& dst) override {
    checkPlane(src, _size);
    std::vector<Mat> a;
    Mat b0;
    fitCoefficients(src, a, b0);
    applyMeanModel(b0, boxSize_.width, dst, guideChannels_, a);
  }

  void releaseBuffers() override {
    for (std::vector<Mat>* planes : {&guideChannels_, &guideMeans_, &inverseTerms_}) {
      for (Mat& m : *planes) m.release();
    }
  }

  // The planes the statistics are built from: the guide's first three
  // channels at most.
  void setGuide(const Mat& guide) {
    splitChannels(guide, guideChannels_, 3);
    channels_ = static_cast<int32_t>(guideChannels_.size());
    _size = guide.size();
  }

  // The guide statistics: means, and the inverse of covariance + eps.
  void init(int32_t radius, double eps) {
    if (!(radius >= 0 && eps >= 0)) reportAssertion(Variant::kInitLine, "radius_ >= 0 && eps_ >= 0");
    radius_ = radius;
    eps_ = eps;
    const int32_t side = static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(radius) + 1, INT32_MAX));
    boxSize_ = Size(side, side);
    const int32_t c = channels_;
    guideMeans_.resize(static_cast<size_t>(c));
    forEachItem(c, [&](int32_t i) { meanOf8U(guide(i), side, guideMeans_[static_cast<size_t>(i)]); });

    inverseTerms_.resize(static_cast<size_t>(c * (c + 1) / 2));
    termDim_ = c;
    const float e = static_cast<float>(eps);
    if (c == 1) return inverseVariance(guide(0), mean(0), e, side, inverseTerms_[0]);
    forEachPair(c, [&](int32_t i, int32_t j) {
      Mat& term = inverseTerms_[static_cast<size_t>(pairIndex(i, j))];
      if (i != j) return covarianceTerm(guide(i), guide(j), mean(i), mean(j), side, term);
      regularisedVariance(guide(i), mean(i), e, side, term);
    });
    if (c == 3) Variant::invertThree(inverseTerms_);
  }

  // The box-averaged coefficients a_k of source plane p and its offset b0
  // before averaging.
  void fitCoefficients(const Mat& p, std::vector<Mat>& a, Mat& b0) {
    const int32_t c = channels_;
    const int32_t k = boxSize_.width;
    meanOf8U(p, k, b0);  // mean(p), turned into b0 by the fit
    if (c == 1) {
      Mat t;
      fitOneChannel(guide(0), p, mean(0), inverseTerms_[0], k, b0, t);
      a.resize(1);
      return meanOfFloat(t, k, a[0]);
    }
    std::vector<Mat> cov(static_cast<size_t>(c));
    forEachItem(c, [&](int32_t i) { covarianceTerm(guide(i), p, mean(i), b0, k, cov[static_cast<size_t>(i)]); });
    if (c != 3) reportFailure(Variant::kCoefficientsLine, ErrorCode::NotImplemented);
    std::vector<Mat> t;
    fitThreeChannels(cov, inverseTerms_, guideMeans_, b0, t);
    cov.clear();
    a.resize(3);
    forEachItem(3, [&](int32_t i) { meanOfFloat(t[static_cast<size_t>(i)], k, a[static_cast<size_t>(i)]); });
  }

  // The coefficient planes a_k and b of source plane p, box-averaged.
  void computeCoefficients(const Mat& p, std::vector<Mat>& a, Mat& b) {
    Mat b0;
    fitCoefficients(p, a, b0);
    meanOfFloat(b0, boxSize_.width, b);
  }

  // dst = b + sum of a_k * guide_k: coefficient planes of dst's size are used
  // as they are; smaller ones are enlarged bilinearly on the way, as resize
  // by size enlarges them.
  void applyCoefficients(int32_t rows, int32_t cols, Mat& dst, const std::vector<Mat>& guidePlanes,
                         const std::vector<Mat>& a, const Mat& b) {
    if (b.size() == Size(cols, rows)) return applyLinearModel(rows, cols, dst, guidePlanes, a, b);
    applyEnlargedModel(rows, cols, dst, guidePlanes, a, b);
  }

 protected:
  // A plane to filter: one 8-bit channel of the size the fit reads, while the
  // statistics are still there.
  void checkPlane(const Mat& src, Size fitSize) const {
    if (!(!guideMeans_[0].empty() && src.type() == QVX_8UC1 && src.size() == fitSize)) {
      reportAssertion(Variant::kPlaneLine, "!guideMeans_[0].empty() && src.type() == " QVX_STRINGIFY_EXPANDED(
                                               QVX_8UC1) " && src.size() == fitSize");
    }
  }

  const Mat& guide(int32_t i) const { return guideChannels_[static_cast<size_t>(i)]; }
  const Mat& mean(int32_t i) const { return guideMeans_[static_cast<size_t>(i)]; }

  template <typename Fn>
  static void forEachPair(int32_t c, Fn&& fn) {
    int32_t pairs[6][2];
    int32_t count = 0;
    for (int32_t j = 0; j < c; ++j) {
      for (int32_t i = 0; i <= j; ++i) {
        pairs[pairIndex(i, j)][0] = i;
        pairs[pairIndex(i, j)][1] = j;
        ++count;
      }
    }
    forEachItem(count, [&](int32_t k) { fn(pairs[k][0], pairs[k][1]); });
  }

  int32_t radius_ = 0;
  double eps_ = 0;
  Size boxSize_;
  int32_t channels_ = 0;
  Size _size;
  std::vector<Mat> guideChannels_;
  std::vector<Mat> guideMeans_;
  std::vector<Mat> inverseTerms_;
  int32_t termDim_ = 0;
};

// The fast filter: statistics on guide planes at 1 / scale_, coefficient
// planes enlarged back and applied to the full-size guide planes. The second
// copy fits the source as it is, on the caller's guide of the source's size,
// and brings the coefficients to the full guide's size (larger or smaller than
// the source), so that its output has the full guide's size.
template <class GuidedBase, class Variant>
class FastGuidedFilterModel : public GuidedBase {
 public:
  void filterSingleChannel(const Mat& src, Mat& dst) override {
    this->checkPlane(src, Variant::kReduceSource ? this->_size : this->guideChannels_[0].size());
    std::vector<Mat> aSmall;
    Mat bSmall;
    if (Variant::kReduceSource) {
      Mat pSmall;
      resize(src, pSmall, 1.0 / scale_, 1.0 / scale_, INTER_LINEAR);
      this->computeCoefficients(pSmall, aSmall, bSmall);
    } else {
      this->computeCoefficients(src, aSmall, bSmall);
    }
    // Resized to the full guide's size on the way, combined with the full guide.
    this->applyCoefficients(this->_size.height, this->_size.width, dst, fullGuideChannels_, aSmall, bSmall);
  }

  // The full-size guide planes; _size is the full guide's.
  void setFullGuide(const Mat& guide, int32_t scale) {
    splitChannels(guide, fullGuideChannels_, 3);
    scale_ = scale;
    this->channels_ = static_cast<int32_t>(fullGuideChannels_.size());
    this->_size = guide.size();
  }

  // The statistics' planes: each full-size plane reduced by 1 / scale_.
  void reduceGuide() {
    const double f = 1.0 / scale_;
    this->guideChannels_.resize(fullGuideChannels_.size());
    forEachItem(static_cast<int32_t>(fullGuideChannels_.size()), [&](int32_t i) {
      resize(fullGuideChannels_[static_cast<size_t>(i)], this->guideChannels_[static_cast<size_t>(i)], f, f,
             INTER_LINEAR);
    });
  }

  // The statistics' planes given by the caller, used as they are.
  void setSmallGuide(const Mat& guideSmall) { splitChannels(guideSmall, this->guideChannels_, 3); }

 protected:
  int32_t scale_ = 1;
  std::vector<Mat> fullGuideChannels_;
};

// Builds a filter object, runs `setUp` on it and hands it to *out; a failure
// returns the object's storage and leaves *out as it was.
template <typename Filter, typename Interface, typename SetUp>
void buildFilter(RefPtr<Interface>* out, SetUp&& setUp) {
  Filter* filter = newAligned<Filter>();
  try {
    setUp(*filter);
  } catch (...) {
    deleteAligned(filter);
    throw;
  }
  *out = RefPtr<Interface>(filter);
}

}  // namespace qvx
