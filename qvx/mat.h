// Mat: a two-dimensional matrix of elements of one type. A header over either a
// reference-counted alignedAlloc block or memory that the caller keeps alive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvx/types.h"

namespace qvx {

class Mat {
 public:
  // Flag bit: rows are not packed one after the other.
  static constexpr int32_t MAT_NOT_CONTINUOUS = 0x4000;

  // The empty Mat: no data, all fields 0.
  Mat() = default;
  // Allocates rows x cols elements of `type` (no data when either side is below 1).
  Mat(int32_t rows, int32_t cols, int32_t type);
  // A header over caller memory; a negative step (or one row) means packed rows.
  Mat(int32_t rows, int32_t cols, int32_t type, void* data, int32_t step);
  // Sub-matrices sharing m's data (and its reference, when it has one).
  Mat(const Mat& m, const Range& rowRange, const Range& colRange);
  Mat(const Mat& m, const Rect& roi);

  Mat(const Mat& m);
  Mat(Mat&& m) noexcept;
  Mat& operator=(const Mat& m);
  Mat& operator=(Mat&& m) noexcept;
  ~Mat();

  // Gives the Mat a buffer of this shape and type, keeping the present one when
  // it fits. A header over caller memory that does not fit is an error. With a
  // non-zero flag a continuous buffer of the transposed shape is reused too.
  Mat& create(int32_t rows, int32_t cols, int32_t type, int32_t flag = 0);
  // Drops the reference to the data; the Mat becomes the empty Mat.
  void release();

  // Deep copy; dst is created with this shape and type.
  void copyTo(Mat& dst) const;
  // Sets every data byte to the low 8 bits of value.
  void fillBytes(int32_t value);
  // Fills with value, only where mask is non-zero when mask is not empty.
  Mat& setScalar(const Scalar& value, const Mat& mask);
  Mat& setScalar(const Scalar& value);

  int32_t type() const { return flags_ & kTypeMask; }
  int32_t depth() const { return typeDepth(flags_); }
  int32_t channels() const { return typeChannels(flags_); }
  int32_t elemSize() const { return elementSize(flags_); }
  int32_t flags() const { return flags_; }
  Size size() const { return Size(cols, rows); }
  bool empty() const { return data == nullptr; }
  bool isContinuous() const { return (flags_ & MAT_NOT_CONTINUOUS) == 0; }
  // References to the data block; 0 for caller memory and empty Mats.
  int32_t refCount() const;

  uint8_t* ptr(int32_t row) { return data + static_cast<ptrdiff_t>(row) * step; }
  const uint8_t* ptr(int32_t row) const { return data + static_cast<ptrdiff_t>(row) * step; }
  template <typename T>
  T* ptr(int32_t row) {
    return static_cast<T*>(static_cast<void*>(ptr(row)));
  }
  template <typename T>
  const T* ptr(int32_t row) const {
    return static_cast<const T*>(static_cast<const void*>(ptr(row)));
  }
  template <typename T>
  T& at(int32_t row, int32_t col) {
    return ptr<T>(row)[col];
  }
  template <typename T>
  const T& at(int32_t row, int32_t col) const {
    return ptr<T>(row)[col];
  }

 private:
  int32_t* refcount_ = nullptr;  // first word of the data block, 16 bytes before the elements
  int32_t flags_ = 0;            // type bits and MAT_NOT_CONTINUOUS

 public:
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t step = 0;  // bytes from one row start to the next
  uint8_t* data = nullptr;

 private:
  void allocate();
  void addRef();
  void clear();
};

inline Mat& Mat::setScalar(const Scalar& value) { return setScalar(value, Mat()); }

// The transpose of src. A continuous single row or column comes back as a
// header over src's data (no reference: valid while src's block lives).
Mat transpose(const Mat& src);

}  // namespace qvx
