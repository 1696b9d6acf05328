// Bilinear sampling of an 8U or 32F source one destination row at a time, as
// resizeLinear computes it: 8U in 11-bit fixed point, every intermediate a
// value 0..255; 32F in double from single-precision differences. The sampler
// holds the column tables; each thread samples through its own Cursor, which
// keeps the source rows it interpolated horizontally while the next
// destination rows need them again.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>

#include "qvx/auto_buffer.h"
#include "qvx/bilinear_tap_rows.h"
#include "qvx/mat.h"
#include "qvx/prefetch.h"
#include "qvx/saturate.h"

namespace qvx {
namespace linear_detail {

// The left tap and the weight of the right tap of position f: f clamped into
// [0, size - 1], the tap at most size - 2.
struct Tap {
  int32_t index;
  double weight;
};

inline Tap tapAt(double f, int32_t size) {
  const double c = std::min(std::max(f, 0.0), static_cast<double>(size - 1));
  const int32_t i = std::max(std::min(static_cast<int32_t>(c), size - 2), 0);
  return {i, c - i};
}

template <typename T>
struct Math;

template <>
struct Math<uint8_t> {
  using Weight = int16_t;
  using Value = int16_t;  // a horizontally interpolated value, 0..255
  static Weight weight(double a) { return static_cast<Weight>(roundSaturate<int32_t>(a * 2048)); }

  // s[x] + (((s[x + step] - s[x]) * a) >> 11), in place over the packed taps,
  // as a vector loop: the shift is taken as the high half of (32 d) * a, the
  // same floor on 16-bit multiplies.
  static void fromTaps(Value* __restrict t, const Weight* __restrict weights, int32_t width) {
    for (int32_t j = 0; j < width; ++j) {
      const uint16_t packed = static_cast<uint16_t>(t[j]);
      const int16_t left = static_cast<int16_t>(packed & 0xFF);
      const int16_t right = static_cast<int16_t>(packed >> 8);
      const int16_t scaled = static_cast<int16_t>((right - left) * 32);
      t[j] = static_cast<Value>(left + static_cast<int16_t>((static_cast<int32_t>(scaled) * weights[j]) >> 16));
    }
  }

  static void interpolate(const uint8_t* s, const int32_t* pixels, const Weight* weights, int32_t step, int32_t cn,
                          int32_t rowLength, Value* out, int32_t count) {
    gatherTaps(s, pixels, step, cn, out, count, rowLength);
    fromTaps(out, weights, count * cn);
  }

  static void interpolateTwo(const uint8_t* s0, const uint8_t* s1, const int32_t* pixels, const Weight* weights,
                             int32_t step, int32_t cn, int32_t rowLength, Value* out0, Value* out1, int32_t count) {
    if (cn == 1 && step == 1) {
      gatherTapPairs(s0, s1, pixels, out0, out1, count);
    } else {
      gatherTaps(s0, pixels, step, cn, out0, count, rowLength);
      gatherTaps(s1, pixels, step, cn, out1, count, rowLength);
    }
    fromTaps(out0, weights, count * cn);
    fromTaps(out1, weights, count * cn);
  }

  static bool tame(const uint8_t*, int32_t) { return true; }

  // t0 + (((t1 - t0) * b) >> 11), the shift again as a high half.
  static void vertical(const Value* __restrict t0, const Value* __restrict t1, double beta, uint8_t* __restrict out,
                       int32_t width, bool) {
    const int16_t b = static_cast<int16_t>(roundSaturate<int32_t>(beta * 2048));
    for (int32_t j = 0; j < width; ++j) {
      const int16_t scaled = static_cast<int16_t>((t1[j] - t0[j]) * 32);
      out[j] = static_cast<uint8_t>(t0[j] + static_cast<int16_t>((static_cast<int32_t>(scaled) * b) >> 16));
    }
  }
};

template <>
struct Math<float> {
  using Weight = double;
  using Value = double;
  static Weight weight(double a) { return a; }

  static void interpolate(const float* __restrict s, const int32_t* __restrict pixels, const Weight* __restrict weights,
                          int32_t step, int32_t cn, int32_t, Value* __restrict out, int32_t count) {
    for (int32_t dx = 0; dx < count; ++dx) {
      for (int32_t k = 0; k < cn; ++k) {
        const int32_t x = pixels[dx] + k;
        const int32_t j = dx * cn + k;
        const float difference = s[x + step] - s[x];
        out[j] = static_cast<double>(s[x]) + weights[j] * static_cast<double>(difference);
      }
    }
  }

  static void interpolateTwo(const float* s0, const float* s1, const int32_t* pixels, const Weight* weights,
                             int32_t step, int32_t cn, int32_t rowLength, Value* out0, Value* out1, int32_t count) {
    interpolate(s0, pixels, weights, step, cn, rowLength, out0, count);
    interpolate(s1, pixels, weights, step, cn, rowLength, out1, count);
  }

  // Whether every value of a source row is below 2^126 in magnitude. Then no
  // float difference overflows and every interpolated value stays well inside
  // the float range, so that clamping cannot change it.
  static bool tame(const float* s, int32_t n) {
    uint32_t wild = 0;
    for (int32_t i = 0; i < n; ++i) {
      uint32_t bits;
      std::memcpy(&bits, s + i, sizeof(bits));
      wild |= ((bits >> 23) & 0xFF) >= 253 ? 1u : 0u;
    }
    return wild == 0;
  }

  // Clamped to the finite float range; NaN gives the positive bound. The
  // clamp is skipped (a vector loop) for rows that cannot need it.
  static void vertical(const Value* __restrict t0, const Value* __restrict t1, double beta, float* __restrict out,
                       int32_t width, bool tameRows) {
    if (tameRows) {
      for (int32_t j = 0; j < width; ++j) out[j] = static_cast<float>(t0[j] + (t1[j] - t0[j]) * beta);
      return;
    }
    const double top = FLT_MAX;
    for (int32_t j = 0; j < width; ++j) {
      double v = t0[j] + (t1[j] - t0[j]) * beta;
      v = v < -top ? -top : v;
      v = v <= top ? v : top;
      out[j] = static_cast<float>(v);
    }
  }
};

}  // namespace linear_detail

template <typename T>
class LinearSampler {
  using Math = linear_detail::Math<T>;
  using Value = typename Math::Value;

 public:
  // Destination column dx samples start_x + dx * inv_x, row dy start_y + dy * inv_y.
  LinearSampler(const Mat& src, int32_t dstCols, double start_x, double start_y, double inv_x, double inv_y)
      : src_(src),
        cn_(src.channels()),
        dstCols_(dstCols),
        width_(dstCols * src.channels()),
        step_(src.cols == 1 ? 0 : src.channels()),
        startY_(start_y),
        invY_(inv_y),
        pixels_(static_cast<size_t>(dstCols)),
        weights_(static_cast<size_t>(width_)) {
    for (int32_t dx = 0; dx < dstCols; ++dx) {
      const linear_detail::Tap tap = linear_detail::tapAt(start_x + dx * inv_x, src.cols);
      const typename Math::Weight a = Math::weight(src.cols == 1 ? 0.0 : tap.weight);
      pixels_[dx] = tap.index * cn_;
      for (int32_t k = 0; k < cn_; ++k) weights_[static_cast<size_t>(dx) * cn_ + k] = a;
    }
  }
  LinearSampler(const LinearSampler&) = delete;
  LinearSampler& operator=(const LinearSampler&) = delete;

  int32_t width() const { return width_; }

  class Cursor {
   public:
    explicit Cursor(LinearSampler& sampler) : s_(sampler), buffer_(2 * static_cast<size_t>(sampler.width_)) {
      for (int i = 0; i < 2; ++i) slots_[i] = buffer_.data() + i * static_cast<size_t>(sampler.width_);
    }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // Destination row dy, width() values.
    void sample(int32_t dy, T* out) {
      const linear_detail::Tap tap = linear_detail::tapAt(s_.startY_ + dy * s_.invY_, s_.src_.rows);
      // A one-row source takes both taps from its only row.
      const int32_t below = s_.src_.rows == 1 ? tap.index : tap.index + 1;
      prefetchNewRows(dy + 1, tap.index, below);
      if (slotOf(tap.index) < 0 && slotOf(below) < 0 && below != tap.index) {
        Math::interpolateTwo(s_.src_.template ptr<T>(tap.index), s_.src_.template ptr<T>(below), s_.pixels_.data(),
                             s_.weights_.data(), s_.step_, s_.cn_, s_.src_.cols * s_.cn_, slots_[0], slots_[1],
                             s_.dstCols_);
        setSlot(0, tap.index);
        setSlot(1, below);
      }
      const Value* upper = row(tap.index, below);
      const Value* lower = row(below, tap.index);
      const bool tame = tame_[slotOf(tap.index)] && tame_[slotOf(below)];
      Math::vertical(upper, lower, s_.src_.rows == 1 ? 0.0 : tap.weight, out, s_.width_, tame);
    }

   private:
    int slotOf(int32_t y) const { return rows_[0] == y ? 0 : rows_[1] == y ? 1 : -1; }

    // The source rows of destination row dy (clamped into the source, as
    // taps are) other than `upper` and `lower`, the rows of this one: while
    // this row is interpolated, memory delivers those of the next.
    void prefetchNewRows(int32_t dy, int32_t upper, int32_t lower) const {
      const int32_t first = linear_detail::tapAt(s_.startY_ + dy * s_.invY_, s_.src_.rows).index;
      const int32_t last = std::min(first + 1, s_.src_.rows - 1);
      const size_t bytes = static_cast<size_t>(s_.src_.cols) * s_.cn_ * sizeof(T);
      for (int32_t y = first; y <= last; ++y) {
        if (y != upper && y != lower) prefetchForRead(s_.src_.template ptr<T>(y), bytes);
      }
    }

    // Source row y interpolated horizontally, computed unless a slot holds
    // it; the slot of row `keep` is not reused.
    const Value* row(int32_t y, int32_t keep) {
      const int held = slotOf(y);
      if (held >= 0) return slots_[held];
      const int i = rows_[0] == keep ? 1 : 0;
      Math::interpolate(s_.src_.template ptr<T>(y), s_.pixels_.data(), s_.weights_.data(), s_.step_, s_.cn_,
                        s_.src_.cols * s_.cn_, slots_[i], s_.dstCols_);
      setSlot(i, y);
      return slots_[i];
    }

    void setSlot(int i, int32_t y) {
      rows_[i] = y;
      tame_[i] = Math::tame(s_.src_.template ptr<T>(y), s_.src_.cols * s_.cn_);
    }

    LinearSampler& s_;
    AutoBuffer<Value, 4104 / sizeof(Value)> buffer_;
    Value* slots_[2];
    int32_t rows_[2] = {-1, -1};
    bool tame_[2] = {false, false};
  };

 private:
  const Mat& src_;
  const int32_t cn_;
  const int32_t dstCols_;
  const int32_t width_;  // destination values per row
  const int32_t step_;   // values from a left tap to its right tap: the channel count, 0 for one column
  const double startY_;
  const double invY_;
  AutoBuffer<int32_t, 1026> pixels_;  // first value of each destination pixel's left tap
  AutoBuffer<typename Math::Weight, 4104 / sizeof(typename Math::Weight)> weights_;
};

}  // namespace qvx
