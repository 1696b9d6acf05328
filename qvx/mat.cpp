/*
 * Manages the storage behind Mat. An owned block carries an atomic reference count that copies and
 * sub-matrices share, and the header that drops the last reference frees it. A header over caller
 * memory has a null refcount_, so counting skips it and its data is never freed here. Only the
 * count is atomic: the fields of one Mat must not be changed by two threads at once.
 */
#include "qvx/mat.h"

#include <cstring>

#include "qvx/error.h"
#include "qvx/memory.h"

namespace qvx {
namespace {

// The data block holds the reference counter in its first word and the
// elements from the next 16-byte boundary on, so that elements of every depth
// (doubles too) are naturally aligned.
constexpr int64_t kDataOffset = 16;

// Bytes to ask for a block of `rows` rows of `step` bytes, rounded up to whole
// words. A block beyond what the 32-bit fields can address is asked as 2^32 - 1
// bytes, which alignedAlloc reports as a failed allocation.
uint32_t blockRequest(int64_t step, int32_t rows) {
  if (step > INT32_MAX) return UINT32_MAX;
  // Both factors are at most INT32_MAX here, so the product fits in 64 bits. Three rows of 10
  // bytes need 16 + 30 = 46 bytes and ask for 48.
  const int64_t bytes = (kDataOffset + step * rows + 3) & ~int64_t{3};
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

template <typename T>
void transposeElements(const Mat& src, Mat& dst) {
  for (int32_t i = 0; i < src.rows; ++i) {
    const uint8_t* in = src.ptr(i);
    for (int32_t j = 0; j < src.cols; ++j) std::memcpy(dst.ptr(j) + i * sizeof(T), in + j * sizeof(T), sizeof(T));
  }
}

}  // namespace

Mat::Mat(int32_t rows_, int32_t cols_, int32_t type) : flags_(type & kTypeMask), rows(rows_), cols(cols_) {
  allocate();
}

Mat::Mat(int32_t rows_, int32_t cols_, int32_t type, void* data_, int32_t step_)
    : flags_(type & kTypeMask), rows(rows_), cols(cols_), data(static_cast<uint8_t*>(data_)) {
  const int32_t minimalStep = static_cast<int32_t>(static_cast<int64_t>(elemSize()) * cols);
  // A single row ignores step_ and so counts as continuous. With 5 elements of 3 bytes the packed
  // step is 15; a step_ of 16 over several rows sets the flag.
  step = (step_ < 0 || rows == 1) ? minimalStep : step_;
  if (step != minimalStep) flags_ |= MAT_NOT_CONTINUOUS;
}

Mat::Mat(const Mat& m, const Range& _rowRange, const Range& _colRange)
    : flags_(m.flags_), rows(m.rows), cols(m.cols), step(m.step) {
  ptrdiff_t offset = 0;
  if (_rowRange != Range::all() && _rowRange != Range(0, m.rows)) {
    QVX_ASSERT(18, 0 <= _rowRange.start && _rowRange.start <= _rowRange.end && _rowRange.end <= m.rows);
    offset += static_cast<ptrdiff_t>(_rowRange.start) * step;
    rows = _rowRange.end - _rowRange.start;
  }
  if (_colRange != Range::all() && _colRange != Range(0, m.cols)) {
    QVX_ASSERT(26, 0 <= _colRange.start && _colRange.start <= _colRange.end && _colRange.end <= m.cols);
    offset += static_cast<ptrdiff_t>(_colRange.start) * elemSize();
    cols = _colRange.end - _colRange.start;
    // Dropping rows leaves the remaining ones packed, but dropping columns leaves gaps between
    // rows as soon as there are two.
    if (rows >= 2 && cols < m.cols) flags_ |= MAT_NOT_CONTINUOUS;
  }
  if (rows < 1 || cols < 1) {
    // refcount_ is still null at this point, so an empty range takes no reference to m's block.
    clear();
    return;
  }
  data = m.data ? m.data + offset : nullptr;
  refcount_ = m.refcount_;
  addRef();
}

Mat::Mat(const Mat& m, const Rect& roi) {
  // Tested before the bounds, so an empty rectangle gives the empty Mat wherever it lies.
  if (roi.height < 1 || roi.width < 1) return;
  QVX_ASSERT(50, roi.inSize(m.cols, m.rows));
  flags_ = m.flags_;
  rows = roi.height;
  cols = roi.width;
  step = m.step;
  // One row has no gap to skip, so it is continuous even when cut from a matrix that is not.
  if (rows == 1) {
    flags_ &= ~MAT_NOT_CONTINUOUS;
  } else if (cols < m.cols) {
    flags_ |= MAT_NOT_CONTINUOUS;
  }
  if (m.data) data = m.data + static_cast<ptrdiff_t>(roi.y) * step + static_cast<ptrdiff_t>(roi.x) * elemSize();
  refcount_ = m.refcount_;
  addRef();
}

Mat::Mat(const Mat& m)
    : refcount_(m.refcount_), flags_(m.flags_), rows(m.rows), cols(m.cols), step(m.step), data(m.data) {
  addRef();
}

Mat::Mat(Mat&& m) noexcept
    : refcount_(m.refcount_), flags_(m.flags_), rows(m.rows), cols(m.cols), step(m.step), data(m.data) {
  // clear() leaves refcount_ alone, so it is nulled separately; otherwise m's destructor would
  // drop the reference that moved here.
  m.refcount_ = nullptr;
  m.clear();
}

Mat& Mat::operator=(const Mat& m) {
  if (this != &m) {
    // The copy takes its reference before the old one is dropped, so a block shared by both sides
    // never reaches a count of zero in between.
    Mat copy(m);
    *this = std::move(copy);
  }
  return *this;
}

Mat& Mat::operator=(Mat&& m) noexcept {
  if (this != &m) {
    release();
    refcount_ = m.refcount_;
    flags_ = m.flags_;
    rows = m.rows;
    cols = m.cols;
    step = m.step;
    data = m.data;
    m.refcount_ = nullptr;
    m.clear();
  }
  return *this;
}

Mat::~Mat() { release(); }

int32_t Mat::refCount() const { return refcount_ ? __atomic_load_n(refcount_, __ATOMIC_SEQ_CST) : 0; }

void Mat::addRef() {
  if (refcount_) __atomic_fetch_add(refcount_, 1, __ATOMIC_SEQ_CST);
}

void Mat::release() {
  // The fetch returns the count before the subtraction, so 1 means this was the last reference.
  if (refcount_ && __atomic_fetch_sub(refcount_, 1, __ATOMIC_SEQ_CST) == 1) alignedFree(refcount_);
  refcount_ = nullptr;
  clear();
}

void Mat::clear() {
  flags_ = 0;
  rows = 0;
  cols = 0;
  step = 0;
  data = nullptr;
}

void Mat::allocate() {
  const int64_t minimalStep = static_cast<int64_t>(elemSize()) * cols;
  step = static_cast<int32_t>(minimalStep);
  // An empty shape keeps its rows, cols and step but has neither data nor a count.
  if (rows < 1 || cols < 1) return;
  refcount_ = static_cast<int32_t*>(alignedAlloc(blockRequest(minimalStep, rows)));
  *refcount_ = 1;
  data = reinterpret_cast<uint8_t*>(refcount_) + kDataOffset;
}

Mat& Mat::create(int32_t rows_, int32_t cols_, int32_t type, int32_t flag) {
  const int32_t t = type & kTypeMask;
  if (data) {
    const bool sameElementSize = elemSize() == elementSize(t);
    if (rows_ == rows && cols_ == cols) {
      if (this->type() == t) return *this;
      // Only an owned block may change its type in place, for example between two 4-byte types.
      // Other headers sharing the block keep their own type and see what is written through this
      // one.
      if (sameElementSize && refcount_) {
        flags_ = (flags_ & ~kTypeMask) | t;
        return *this;
      }
    } else if (flag != 0 && rows_ == cols && cols_ == rows && isContinuous() && sameElementSize &&
               (this->type() == t || refcount_)) {
      // The same packed bytes, read with the requested shape.
      flags_ = (flags_ & ~kTypeMask) | t;
      rows = rows_;
      cols = cols_;
      step = elemSize() * cols;
      return *this;
    }
    // Checked before release(), while the header still describes the caller's memory and can
    // supply the old shape for the message.
    if (!refcount_) {
      reportFailure(82, ErrorCode::BadInvokeLogic, "    Try to re-create fixed Mat: %dx%d => %dx%d", rows, cols, rows_,
                    cols_);
    }
  }
  release();
  flags_ = t;
  rows = rows_;
  cols = cols_;
  allocate();
  return *this;
}

void Mat::copyTo(Mat& dst) const {
  if (&dst == this) return;
  // A dst that already fits keeps its buffer, so the copy is also visible to headers sharing it.
  dst.create(rows, cols, type(), 0);
  // Headers over the same elements (or no elements at all): nothing to move.
  if (!data || !dst.data || dst.data == data) return;
  const size_t rowBytes = static_cast<size_t>(cols) * elemSize();
  if (isContinuous() && dst.isContinuous()) {
    std::memcpy(dst.data, data, rowBytes * rows);
    return;
  }
  for (int32_t y = 0; y < rows; ++y) std::memcpy(dst.ptr(y), ptr(y), rowBytes);
}

void Mat::fillBytes(int32_t value) {
  if (!data) return;
  if (isContinuous()) {
    std::memset(data, value, static_cast<size_t>(rows) * step);
    return;
  }
  // Row by row, so that bytes between the rows, which may belong to a larger matrix, stay
  // untouched.
  const size_t rowBytes = static_cast<size_t>(cols) * elemSize();
  for (int32_t y = 0; y < rows; ++y) std::memset(ptr(y), value, rowBytes);
}

Mat transpose(const Mat& src) {
  const int32_t esz = src.elemSize();
  if ((src.rows == 1 || src.cols == 1) && src.isContinuous()) {
    return Mat(src.cols, src.rows, src.type(), src.data, esz * src.rows);
  }
  Mat dst(src.cols, src.rows, src.type());
  switch (esz) {
    case 2:
      transposeElements<uint16_t>(src, dst);
      break;
    case 4:
      transposeElements<uint32_t>(src, dst);
      break;
    case 8:
      transposeElements<uint64_t>(src, dst);
      break;
    // Reached by other element sizes, such as 1 or 3 bytes, unless the source was a continuous
    // single row or column and returned above.
    default:
      reportFailure(240, ErrorCode::NotSupported);
  }
  return dst;
}

}  // namespace qvx
