#include <algorithm>
#include <cfloat>
#include <cmath>

#include "qvx/auto_buffer.h"
#include "qvx/error.h"
#include "qvx/resize_paths.h"
#include "qvx/row_stripes.h"
#include "qvx/saturate.h"

namespace qvx {
namespace {

// Left tap and the weight of the right tap of one destination position:
// position f clamped into the source, tap index at most size - 2.
struct Tap {
  int32_t index;
  double weight;
};

Tap linearTap(double f, int32_t size) {
  const double c = std::min(std::max(f, 0.0), static_cast<double>(size - 1));
  const int32_t i = std::max(std::min(static_cast<int32_t>(c), size - 2), 0);
  return {i, c - i};
}

// 8U works in 11-bit fixed point, every intermediate a value 0..255; 32F
// interpolates in double from float differences.
template <typename T>
struct LinearMath;

template <>
struct LinearMath<uint8_t> {
  using Weight = int16_t;
  using Value = int16_t;  // a horizontally interpolated value
  static Weight weight(double a) { return static_cast<Weight>(roundSaturate<int32_t>(a * 2048)); }
  static Value horizontal(const uint8_t* s, int32_t x, int32_t step, Weight a) {
    return static_cast<Value>(s[x] + (((s[x + step] - s[x]) * a) >> 11));
  }
  static void vertical(const Value* __restrict t0, const Value* __restrict t1, double beta, uint8_t* __restrict out,
                       int32_t width) {
    const int32_t b = static_cast<int16_t>(roundSaturate<int32_t>(beta * 2048));
    for (int32_t j = 0; j < width; ++j) out[j] = static_cast<uint8_t>(t0[j] + (((t1[j] - t0[j]) * b) >> 11));
  }
};

template <>
struct LinearMath<float> {
  using Weight = double;
  using Value = double;
  static Weight weight(double a) { return a; }
  static Value horizontal(const float* s, int32_t x, int32_t step, Weight a) {
    const float difference = s[x + step] - s[x];
    return static_cast<double>(s[x]) + a * static_cast<double>(difference);
  }
  static void vertical(const Value* __restrict t0, const Value* __restrict t1, double beta, float* __restrict out,
                       int32_t width) {
    for (int32_t j = 0; j < width; ++j) {
      double v = t0[j] + (t1[j] - t0[j]) * beta;
      v = v < -static_cast<double>(FLT_MAX) ? -static_cast<double>(FLT_MAX) : v;
      v = v <= static_cast<double>(FLT_MAX) ? v : static_cast<double>(FLT_MAX);  // NaN too
      out[j] = static_cast<float>(v);
    }
  }
};

template <typename T>
struct ColumnTables {
  const int32_t* offsets;  // element index of the left tap
  const typename LinearMath<T>::Weight* weights;
  int32_t step;  // elements to the right tap: the channel count, 0 for a one-column source
  int32_t width;
};

template <typename T>
void interpolateRow(const T* __restrict s, const ColumnTables<T>& tables, typename LinearMath<T>::Value* __restrict out) {
  const int32_t* __restrict offsets = tables.offsets;
  const typename LinearMath<T>::Weight* __restrict weights = tables.weights;
  for (int32_t j = 0; j < tables.width; ++j) out[j] = LinearMath<T>::horizontal(s, offsets[j], tables.step, weights[j]);
}

// Horizontally interpolated source rows, kept while consecutive destination
// rows read them again (always when enlarging).
template <typename T>
class InterpolatedRows {
 public:
  using Value = typename LinearMath<T>::Value;
  InterpolatedRows(const Mat& src, const ColumnTables<T>& tables)
      : src_(src), tables_(tables), buffer_(2 * static_cast<size_t>(tables.width)) {
    slots_[0] = buffer_.data();
    slots_[1] = buffer_.data() + tables.width;
  }
  // The interpolated row y, computed unless one of the two slots holds it;
  // `keep` names the row whose slot must not be reused.
  const Value* row(int32_t y, int32_t keep) {
    for (int i = 0; i < 2; ++i) {
      if (rows_[i] == y) return slots_[i];
    }
    const int i = rows_[0] == keep ? 1 : 0;
    interpolateRow(src_.ptr<T>(y), tables_, slots_[i]);
    rows_[i] = y;
    return slots_[i];
  }

 private:
  const Mat& src_;
  const ColumnTables<T>& tables_;
  AutoBuffer<Value, 4104 / sizeof(Value)> buffer_;
  Value* slots_[2];
  int32_t rows_[2] = {-1, -1};
};

template <typename T>
void resizeLinearRows(const Mat& src, Mat& dst, double start_x, double start_y, double inv_x, double inv_y) {
  using Math = LinearMath<T>;
  const int32_t cn = src.channels();
  const int32_t width = dst.cols * cn;
  AutoBuffer<int32_t, 1026> offsets(static_cast<size_t>(width));
  AutoBuffer<typename Math::Weight, 4104 / sizeof(typename Math::Weight)> weights(static_cast<size_t>(width));
  for (int32_t dx = 0; dx < dst.cols; ++dx) {
    const Tap tap = linearTap(start_x + dx * inv_x, src.cols);
    const typename Math::Weight a = Math::weight(src.cols == 1 ? 0.0 : tap.weight);
    for (int32_t k = 0; k < cn; ++k) {
      offsets[static_cast<size_t>(dx) * cn + k] = tap.index * cn + k;
      weights[static_cast<size_t>(dx) * cn + k] = a;
    }
  }
  const ColumnTables<T> tables{offsets.data(), weights.data(), src.cols == 1 ? 0 : cn, width};

  forEachRowStripe(dst.rows, dst.cols, [&](int32_t y0, int32_t y1) {
    InterpolatedRows<T> rows(src, tables);
    for (int32_t dy = y0; dy < y1; ++dy) {
      const Tap tap = linearTap(start_y + dy * inv_y, src.rows);
      // A one-row source takes both taps from its only row.
      const int32_t below = src.rows == 1 ? tap.index : tap.index + 1;
      const auto* upper = rows.row(tap.index, below);
      const auto* lower = rows.row(below, tap.index);
      Math::vertical(upper, lower, src.rows == 1 ? 0.0 : tap.weight, dst.ptr<T>(dy), width);
    }
  });
}

}  // namespace

void resizeLinear(const Mat& src, Mat& dst, double start_x, double start_y, double inv_x, double inv_y) {
  using LinearFunc = void (*)(const Mat&, Mat&, double, double, double, double);
  LinearFunc func = nullptr;
  if (src.depth() == QVX_8U) func = resizeLinearRows<uint8_t>;
  if (src.depth() == QVX_32F) func = resizeLinearRows<float>;
  QVX_ASSERT(184, func != 0);
  func(src, dst, start_x, start_y, inv_x, inv_y);
}

}  // namespace qvx
