/*
 * Fills the margins of a matrix whose interior already holds the image, either with one constant
 * element or with copies of interior elements. addBorder creates the enlarged matrix, copies the
 * source into its interior and leaves the margins to fillBorder, which checks the sizes and picks
 * one of the two fillers. The copying filler turns each outside coordinate into an inside one
 * through mapCoordinate and borderIndex. It completes the side margins before it copies whole rows
 * to the top and bottom.
 */
#include "qvx/border.h"

#include <algorithm>
#include <cstring>

#include "qvx/auto_buffer.h"
#include "qvx/convert.h"
#include "qvx/error.h"
#include "qvx/saturate.h"

namespace qvx {
namespace {

// The inside coordinate of column or row c of an interior n long.
int32_t mapCoordinate(int32_t c, int32_t n, int32_t borderType) {
  // Replication has to be settled here, because borderIndex treats that mode as an error.
  if (borderType == BORDER_REPLICATE) return std::clamp(c, 0, n - 1);
  if (c >= 0 && c < n) return c;
  return borderIndex(c, n, borderType);
}

void fillConstantBorder(Mat& m, int32_t top, int32_t bottom, int32_t left, int32_t right, const Scalar& borderValue) {
  const int32_t esz = m.elemSize();
  const int32_t cn = m.channels();
  uint8_t element[kMaxChannels * sizeof(double)];
  if (cn <= 4) {
    scalarToElement(&borderValue, element, m.type(), cn);
  } else {
    // Wider elements repeat one value over all their channels.
    const double* value = borderValue.val;
    QVX_ASSERT(171, value[0] == value[1] && value[0] == value[2] && value[0] == value[3]);
    scalarToElement(&borderValue, element, makeType(m.depth(), 1), cn);
  }

  const size_t rowBytes = static_cast<size_t>(esz) * m.cols;
  AutoBuffer<uint8_t, 4104> row(rowBytes);
  // One full row of the repeated element serves everything: its start is copied into the side
  // margins and its whole length into the top and bottom rows.
  for (int32_t x = 0; x < m.cols; ++x) std::memcpy(row.data() + static_cast<size_t>(x) * esz, element, esz);

  for (int32_t y = top; y < m.rows - bottom; ++y) {
    uint8_t* line = m.ptr(y);
    std::memcpy(line, row.data(), static_cast<size_t>(left) * esz);
    std::memcpy(line + static_cast<size_t>(m.cols - right) * esz, row.data(), static_cast<size_t>(right) * esz);
  }
  for (int32_t y = 0; y < top; ++y) std::memcpy(m.ptr(y), row.data(), rowBytes);
  for (int32_t y = m.rows - bottom; y < m.rows; ++y) std::memcpy(m.ptr(y), row.data(), rowBytes);
}

void fillMappedBorder(Mat& m, int32_t top, int32_t bottom, int32_t left, int32_t right, int32_t borderType) {
  const int32_t esz = m.elemSize();
  const int32_t interiorCols = m.cols - left - right;
  const int32_t interiorRows = m.rows - top - bottom;

  // Margins move in 4-byte words whenever the element size allows.
  const bool words = esz % 4 == 0;
  const size_t unitBytes = words ? 4 : 1;
  const int32_t units = words ? esz / 4 : esz;

  // Unit offsets, within a whole row, of the source of every margin unit.
  AutoBuffer<int32_t, 1032> sourceUnit(static_cast<size_t>(left + right) * units);
  // The column mapping is the same for every row, so it is worked out once. With left = 2, five
  // interior columns and BORDER_REFLECT_101, i = 0 means c = -2, which maps to 2 and so to column
  // 4 of the whole row; i = 2 is the first right column, c = 5, which maps to 3 and so to column
  // 5.
  for (int32_t i = 0; i < left + right; ++i) {
    const int32_t c = i < left ? i - left : interiorCols + (i - left);
    const int32_t s = mapCoordinate(c, interiorCols, borderType);
    for (int32_t k = 0; k < units; ++k) sourceUnit[static_cast<size_t>(i) * units + k] = (s + left) * units + k;
  }

  const size_t leftUnits = static_cast<size_t>(left) * units;
  const size_t rightUnits = static_cast<size_t>(right) * units;
  const size_t rightStart = static_cast<size_t>(m.cols - right) * units;
  for (int32_t y = top; y < m.rows - bottom; ++y) {
    uint8_t* line = m.ptr(y);
    // Sources lie in the interior, which this loop never writes, so the order of the copies within
    // a row does not matter.
    for (size_t j = 0; j < leftUnits; ++j) {
      std::memcpy(line + j * unitBytes, line + sourceUnit[j] * unitBytes, unitBytes);
    }
    for (size_t j = 0; j < rightUnits; ++j) {
      std::memcpy(line + (rightStart + j) * unitBytes, line + sourceUnit[leftUnits + j] * unitBytes, unitBytes);
    }
  }

  // Whole rows, margins included, so that corners map both coordinates.
  const size_t rowBytes = static_cast<size_t>(esz) * m.cols;
  // Must run after the side margins are filled, or the corners would receive whatever the source
  // row's margins held before.
  for (int32_t i = 0; i < top; ++i) {
    std::memcpy(m.ptr(i), m.ptr(top + mapCoordinate(i - top, interiorRows, borderType)), rowBytes);
  }
  for (int32_t i = 0; i < bottom; ++i) {
    std::memcpy(m.ptr(m.rows - bottom + i), m.ptr(top + mapCoordinate(interiorRows + i, interiorRows, borderType)),
                rowBytes);
  }
}

}  // namespace

int32_t borderIndex(int32_t p, int32_t len, int32_t borderType) {
  if (borderType == BORDER_REFLECT || borderType == BORDER_REFLECT_101) {
    QVX_ASSERT(32, len > 0);
    // With one element the BORDER_REFLECT_101 period would be 0 and the remainder below a division
    // by zero.
    if (len == 1) return 0;
    // Both mirrors repeat with a period of 2 * len (2 * len - 2 without the edge
    // element): reduce first, so far coordinates cost no more than near ones.
    const int64_t n = len;
    const int64_t skipEdge = borderType == BORDER_REFLECT_101 ? 1 : 0;
    const int64_t period = 2 * n - 2 * skipEdge;
    // The remainder of a negative p is negative or zero, so the period is added and reduced again.
    // For p = -2, len = 5 and BORDER_REFLECT_101 the period is 8 and q is 6, which the next line
    // folds back to 10 - 1 - 1 - 6 = 2.
    int64_t q = ((static_cast<int64_t>(p) % period) + period) % period;
    if (q >= n) q = 2 * n - 1 - skipEdge - q;
    return static_cast<int32_t>(q);
  }
  if (borderType == BORDER_WRAP) {
    QVX_ASSERT(32, len > 0);
    if (p >= len) return p % len;
    // The shift by len - 1 makes the remainder run from 0 down to -(len - 1). With len = 5, p = -1
    // gives 4 + (-5 % 5) = 4 and p = -5 gives 4 + (-9 % 5) = 0. The subtraction is 64-bit, as it
    // could overflow for a far negative p.
    if (p < 0) return static_cast<int32_t>(len - 1 + (static_cast<int64_t>(p) - len + 1) % len);
    return p;
  }
  reportFailure(33, ErrorCode::BadArgument, "    Unknown/unsupported border type");
}

void fillBorder(Mat& m, int32_t top, int32_t bottom, int32_t left, int32_t right, int32_t borderType,
                const Scalar* value) {
  QVX_ASSERT(153, top >= 0 && bottom >= 0 && left >= 0 && right >= 0);
  QVX_ASSERT(154, borderType != BORDER_TRANSPARENT);
  if (top == 0 && bottom == 0 && left == 0 && right == 0) return;
  const int64_t marginRows = static_cast<int64_t>(top) + bottom;
  const int64_t marginCols = static_cast<int64_t>(left) + right;
  // Margins may cover the whole matrix here, which suits a constant fill; the copying modes face
  // the stricter test below.
  QVX_ASSERT(155, marginRows <= m.rows && marginCols <= m.cols);
  if (borderType == BORDER_CONSTANT) {
    fillConstantBorder(m, top, bottom, left, right, value ? *value : Scalar());
    return;
  }
  // A mirrored, wrapped or replicated margin needs an inside element to copy.
  QVX_ASSERT(156, (marginCols == 0 || m.cols > marginCols) && (marginRows == 0 || m.rows > marginRows));
  fillMappedBorder(m, top, bottom, left, right, borderType);
}

void addBorder(const Mat& src, Mat& dst, int32_t top, int32_t bottom, int32_t left, int32_t right, int32_t borderType,
               const Scalar* value) {
  // dst is created before src is read, so a shared Mat would lose its size and contents first.
  QVX_ASSERT(182, &src != &dst);
  // Sums are taken in 64 bits and clamped, so an oversized total cannot wrap to a small size.
  dst.create(saturateInt<int32_t>(static_cast<int64_t>(src.rows) + top + bottom),
             saturateInt<int32_t>(static_cast<int64_t>(src.cols) + left + right), src.type(), 0);
  {
    Mat interior(dst, Range(top, top + src.rows), Range(left, left + src.cols));
    src.copyTo(interior);
  }
  fillBorder(dst, top, bottom, left, right, borderType, value);
}

}  // namespace qvx
