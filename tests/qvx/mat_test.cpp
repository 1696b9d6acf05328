/*
 * Checks the Mat header and the memory behind it: how types encode element sizes, when a block is
 * allocated, shared or kept, how views move the data pointer, and what copying, filling and
 * transposing do to the bytes. Most tests compare data pointers, steps and reference counts, since
 * these show whether pixels were shared or duplicated. Byte patterns that count up from 0 make a
 * misplaced element visible. The failure tests also pin the reported number, error code and text,
 * and check that a failed call leaves the Mat or its reference count as it was.
 */
#include "qvx/mat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "recording_allocator.h"
#include "support/qvx_failure.h"

namespace {

using qvx::ErrorCode;
using qvx::Mat;
using qvx::Range;
using qvx::Rect;

// A Mat whose bytes count up from 0.
Mat countingMat(int rows, int cols, int type) {
  // The value is the byte's offset in a packed image, cut to 8 bits. The largest image used here
  // has 3 * 4 * 8 = 96 bytes, so no value repeats.
  Mat m(rows, cols, type);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols * m.elemSize(); ++x) m.ptr(y)[x] = static_cast<uint8_t>(y * cols * m.elemSize() + x);
  }
  return m;
}

// Equal data pointers mean shared pixels, not just equal ones. Reference counts are left to the
// callers, as they depend on how many headers are alive.
void expectSameHeader(const Mat& a, const Mat& b) {
  EXPECT_EQ(a.flags(), b.flags());
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.cols, b.cols);
  EXPECT_EQ(a.step, b.step);
  EXPECT_EQ(a.data, b.data);
}

TEST(QvxMatType, ElementSizesFollowTheDepthTable) {
  const int bytesPerChannel[8] = {1, 1, 2, 2, 4, 4, 8, 4};
  for (int depth = 0; depth < 8; ++depth) {
    for (int cn = 1; cn <= 16; ++cn) {
      const int type = qvx::makeType(depth, cn);
      EXPECT_EQ(qvx::typeDepth(type), depth);
      EXPECT_EQ(qvx::typeChannels(type), cn);
      EXPECT_EQ(qvx::elementSize(type), cn * bytesPerChannel[depth]);
    }
  }
  // The depth sits in the low three bits and the channel count minus one above them: 8UC3 is 2 * 8
  // + 0 = 16, and 32FC1 is 0 * 8 + 5 = 5.
  EXPECT_EQ(QVX_8UC1, 0);
  EXPECT_EQ(QVX_8UC2, 8);
  EXPECT_EQ(QVX_8UC3, 16);
  EXPECT_EQ(QVX_8UC4, 24);
  EXPECT_EQ(QVX_16UC1, 2);
  EXPECT_EQ(QVX_32FC1, 5);
}

TEST(QvxMat, AllocatedMatIsPackedWithItsCounterBeforeTheData) {
  Mat m(3, 5, QVX_8UC3);
  EXPECT_EQ(m.rows, 3);
  EXPECT_EQ(m.cols, 5);
  EXPECT_EQ(m.step, 15);
  EXPECT_EQ(m.type(), QVX_8UC3);
  EXPECT_EQ(m.channels(), 3);
  EXPECT_TRUE(m.isContinuous());
  EXPECT_EQ(m.refCount(), 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data) % 16, 0u);
  // Size takes the width first, so 3 rows by 5 columns is Size(5, 3).
  EXPECT_EQ(m.size(), qvx::Size(5, 3));
}

TEST(QvxMat, NoDataWhenASideIsBelowOne) {
  // The requested shape and its step are kept even though there is no block, so rows or cols alone
  // do not tell whether a Mat has data.
  Mat m(0, 5, QVX_8UC1);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.rows, 0);
  EXPECT_EQ(m.cols, 5);
  EXPECT_EQ(m.step, 5);
  EXPECT_EQ(m.refCount(), 0);
  // The product of -2 and -3 is a positive 6, so the sides have to be tested one by one and not
  // through their product.
  EXPECT_TRUE(Mat(-2, -3, QVX_8UC1).empty()) << "two negative sides are no shape";
  EXPECT_TRUE(Mat().empty());
}

TEST(QvxMat, HeaderOverCallerMemory) {
  uint8_t buffer[64] = {};
  struct Case {
    int rows, cols, step, expectedStep;
    bool continuous;
  };
  // A step that is kept makes the header continuous only when it equals the row's bytes: 3 does
  // for three 8-bit columns, 8 and 0 do not. For a single row the given 40 is dropped for 3.
  const Case cases[] = {
      {4, 3, -1, 3, true},  // a negative step means packed rows
      {1, 3, 40, 3, true},  // so does a single row
      {4, 3, 3, 3, true},  {4, 3, 8, 8, false}, {2, 3, 0, 0, false},
  };
  for (const Case& c : cases) {
    Mat m(c.rows, c.cols, QVX_8UC1, buffer, c.step);
    EXPECT_EQ(m.step, c.expectedStep) << c.rows << "x" << c.cols << " step " << c.step;
    EXPECT_EQ(m.isContinuous(), c.continuous);
    EXPECT_EQ(m.data, buffer);
    EXPECT_EQ(m.refCount(), 0);
  }
  EXPECT_EQ(Mat(2, 2, 0x4000 | QVX_16UC1, buffer, -1).flags(), QVX_16UC1) << "only the type bits are taken";
}

TEST(QvxMat, CopiesShareTheBlockAndCountReferences) {
  Mat a(2, 2, QVX_8UC1);
  {
    Mat b = a;
    Mat c;
    c = b;
    EXPECT_EQ(a.refCount(), 3);
    expectSameHeader(a, c);
    // Moving hands c's reference over to d, so the count stays at 3 and c is left empty.
    Mat d = std::move(c);
    EXPECT_EQ(a.refCount(), 3);
    EXPECT_TRUE(c.empty());
  }
  EXPECT_EQ(a.refCount(), 1);
  // a holds the only reference here. Letting go of the old block before taking the new one would
  // free the pixels that a still needs.
  a = a;
  EXPECT_EQ(a.refCount(), 1);
  a.release();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.rows, 0);
}

TEST(QvxMatCreate, KeepsAFittingBuffer) {
  Mat m(4, 6, QVX_8UC4);
  uint8_t* data = m.data;
  // The second header keeps the first block alive. The block allocated further down therefore
  // cannot land on the same address, which makes the pointer comparison there reliable.
  Mat other = m;
  m.create(4, 6, QVX_8UC4);
  EXPECT_EQ(m.data, data);
  m.create(4, 6, QVX_32SC1);  // same element size: only the type changes
  EXPECT_EQ(m.data, data);
  EXPECT_EQ(m.type(), QVX_32SC1);
  EXPECT_EQ(m.refCount(), 2);
  m.create(4, 6, QVX_8UC1);  // another element size: a new block
  EXPECT_NE(m.data, data);
  EXPECT_EQ(m.refCount(), 1);
  EXPECT_EQ(other.refCount(), 1);
  EXPECT_EQ(m.step, 6);
}

TEST(QvxMatCreate, ANonZeroFlagReusesAContinuousBufferOfTheTransposedShape) {
  Mat m(3, 8, QVX_16UC1);
  uint8_t* data = m.data;
  // Both shapes need 3 * 8 * 2 = 48 bytes, so the block can be kept; the step becomes 3 * 2 = 6.
  m.create(8, 3, QVX_16UC1, 1);
  EXPECT_EQ(m.data, data);
  EXPECT_EQ(m.rows, 8);
  EXPECT_EQ(m.cols, 3);
  EXPECT_EQ(m.step, 6);
  // Holds the old block so that a new allocation cannot reuse its address.
  const Mat keep = m;
  m.create(3, 8, QVX_16UC1, 0);
  EXPECT_NE(m.data, data) << "flag 0 reuses only the same shape";
  EXPECT_EQ(keep.refCount(), 1);
}

TEST(QvxMatCreate, AHeaderOverCallerMemoryIsFixed) {
  uint8_t buffer[24];
  Mat m(2, 3, QVX_32FC1, buffer, -1);
  m.create(2, 3, QVX_32FC1);
  EXPECT_EQ(m.data, buffer);
  EXPECT_TRUE(qvxFails([&] { m.create(4, 5, QVX_32FC1); }, 82, ErrorCode::BadInvokeLogic,
                       "    Try to re-create fixed Mat: 2x3 => 4x5"));
  // An owned block accepts a new type of the same element size, but over caller memory even that
  // change is refused.
  EXPECT_TRUE(qvxFails([&] { m.create(2, 3, QVX_32SC1); }, 82, ErrorCode::BadInvokeLogic,
                       "    Try to re-create fixed Mat: 2x3 => 2x3"));
  EXPECT_EQ(m.data, buffer);
  EXPECT_EQ(m.rows, 2);
  EXPECT_EQ(m.type(), QVX_32FC1);
}

TEST(QvxSubMat, WholeRangesShareEverything) {
  Mat m = countingMat(4, 6, QVX_8UC2);
  {
    const Mat view(m, Range::all(), Range::all());
    expectSameHeader(view, m);
    EXPECT_EQ(m.refCount(), 2);
  }
  {
    const Mat view(m, Range(0, 4), Range(0, 6));
    expectSameHeader(view, m);
    EXPECT_EQ(m.refCount(), 2);
  }
  {
    const Mat view(m, Rect(0, 0, 6, 4));
    expectSameHeader(view, m);
    EXPECT_EQ(m.refCount(), 2);
  }
  EXPECT_EQ(m.refCount(), 1);
}

TEST(QvxSubMat, RangesMoveTheDataAndSetContinuity) {
  Mat m = countingMat(4, 6, QVX_8UC2);
  Mat rows(m, Range(1, 3), Range::all());
  // One row takes 6 * 2 = 12 bytes, so starting at row 1 moves the data by 12. Whole rows leave no
  // gaps, and the view stays continuous.
  EXPECT_EQ(rows.data, m.data + 12);
  EXPECT_EQ(rows.rows, 2);
  EXPECT_TRUE(rows.isContinuous());

  Mat block(m, Range(1, 3), Range(2, 5));
  EXPECT_EQ(block.data, m.data + 12 + 4);
  EXPECT_EQ(block.cols, 3);
  // The view keeps the step of m, because its rows still lie 12 bytes apart. Only 3 * 2 = 6 of
  // them belong to the view, hence the gaps.
  EXPECT_EQ(block.step, 12);
  EXPECT_FALSE(block.isContinuous());
  EXPECT_EQ(m.refCount(), 3);

  Mat oneRow(m, Range(2, 3), Range(1, 2));
  EXPECT_TRUE(oneRow.isContinuous()) << "one row keeps m's continuity";
  // A one-row view made from ranges inherits the parent's continuity, and block has gaps. The
  // rectangle constructor below judges the same kind of row by its height and calls it continuous.
  Mat ofView(block, Range(0, 1), Range(0, 2));
  EXPECT_FALSE(ofView.isContinuous());

  Mat rect(m, Rect(1, 2, 3, 2));
  EXPECT_EQ(rect.data, m.data + 2 * 12 + 2);
  EXPECT_FALSE(rect.isContinuous());
  Mat rectRow(block, Rect(0, 1, 2, 1));
  EXPECT_TRUE(rectRow.isContinuous()) << "a one-row rectangle is continuous";
}

TEST(QvxSubMat, AnEmptyRangeOrRectangleIsTheEmptyMat) {
  Mat m(4, 6, QVX_8UC1);
  // Emptiness is decided before the bounds are checked: the rectangles at -5 and at 100 lie
  // outside m but have a side below one, so they give an empty Mat instead of a failure.
  for (const Mat& view : {Mat(m, Range(2, 2), Range::all()), Mat(m, Range::all(), Range(6, 6)),
                          Mat(m, Rect(-5, -5, 0, 3)), Mat(m, Rect(100, 0, 2, -1))}) {
    EXPECT_TRUE(view.empty());
    EXPECT_EQ(view.rows, 0);
    EXPECT_EQ(view.cols, 0);
    EXPECT_EQ(view.step, 0);
    EXPECT_EQ(view.flags(), 0);
    EXPECT_EQ(m.refCount(), 1);
  }
  Mat empty(0, 5, QVX_8UC1);
  EXPECT_TRUE(Mat(empty, Range::all(), Range(1, 3)).empty());
}

TEST(QvxSubMat, OutsideRangesAndRectanglesFail) {
  Mat m(4, 6, QVX_8UC1);
  const char* rowText = "0 <= _rowRange.start && _rowRange.start <= _rowRange.end && _rowRange.end <= m.rows";
  const char* colText = "0 <= _colRange.start && _colRange.start <= _colRange.end && _colRange.end <= m.cols";
  EXPECT_TRUE(qvxAsserts([&] { Mat(m, Range(-1, 2), Range::all()); }, 18, rowText));
  EXPECT_TRUE(qvxAsserts([&] { Mat(m, Range(3, 2), Range::all()); }, 18, rowText));
  EXPECT_TRUE(qvxAsserts([&] { Mat(m, Range(0, 5), Range::all()); }, 18, rowText));
  EXPECT_TRUE(qvxAsserts([&] { Mat(m, Range::all(), Range(2, 7)); }, 26, colText));
  EXPECT_TRUE(qvxAsserts([&] { Mat(m, Rect(5, 0, 2, 1)); }, 50, "roi.inSize(m.cols, m.rows)"));
  EXPECT_TRUE(qvxAsserts([&] { Mat(m, Rect(0, -1, 2, 1)); }, 50, "roi.inSize(m.cols, m.rows)"));
  // x + width would overflow 32-bit arithmetic here and could come out negative, which would look
  // like a rectangle inside the image.
  EXPECT_TRUE(qvxAsserts([&] { Mat(m, Rect(INT32_MAX, 0, 2, 1)); }, 50, "roi.inSize(m.cols, m.rows)"));
  EXPECT_EQ(m.refCount(), 1);
}

TEST(QvxMatCopy, OntoItselfDoesNothing) {
  Mat m = countingMat(2, 3, QVX_8UC1);
  uint8_t* data = m.data;
  m.copyTo(m);
  // alias is a separate header over the same pixels, so the copy has to be recognised by its data
  // and not by the address of the Mat.
  Mat alias = m;
  m.copyTo(alias);
  EXPECT_EQ(m.data, data);
  EXPECT_EQ(m.at<uint8_t>(1, 2), 5);
}

TEST(QvxMatCopy, WritesThroughTheRowsOfANonContinuousView) {
  Mat src = countingMat(2, 3, QVX_16UC1);
  Mat big(4, 5, QVX_16UC1);
  big.fillBytes(0xEE);
  Mat view(big, Rect(1, 1, 3, 2));
  src.copyTo(view);
  // The view starts one row and one 2-byte element into big. Had copyTo allocated a new block, big
  // would have stayed at its fill value.
  EXPECT_EQ(view.data, big.data + big.step + 2) << "the view was not re-created";
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      const bool inside = y >= 1 && y < 3 && x >= 1 && x < 4;
      const uint16_t expected = inside ? src.at<uint16_t>(y - 1, x - 1) : 0xEEEE;
      EXPECT_EQ(big.at<uint16_t>(y, x), expected) << y << "," << x;
    }
  }
  // Copying into an empty Mat allocates packed rows: 2 rows of 3 * 2 bytes make the 12 bytes
  // compared below.
  Mat copy;
  view.copyTo(copy);
  EXPECT_TRUE(copy.isContinuous());
  EXPECT_EQ(0, std::memcmp(copy.data, src.data, 12));
}

TEST(QvxMatFill, SetsEveryByteOfTheElementsOnly) {
  Mat big(3, 4, QVX_8UC1);
  // Only the low byte of the value is used, so 0x101 fills with 1.
  big.fillBytes(0x101);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(big.data[i], 1);
  Mat view(big, Range(0, 3), Range(1, 3));
  view.fillBytes(9);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(big.at<uint8_t>(y, x), (x == 1 || x == 2) ? 9 : 1);
  }
  Mat().fillBytes(3);
}

TEST(QvxTranspose, ASingleContinuousRowBecomesAHeaderOverTheSameData) {
  Mat row = countingMat(1, 5, QVX_32FC1);
  Mat column = qvx::transpose(row);
  EXPECT_EQ(column.rows, 5);
  EXPECT_EQ(column.cols, 1);
  EXPECT_EQ(column.step, 4);
  EXPECT_EQ(column.data, row.data);
  // The column does not keep the pixels alive, so row has to outlive it.
  EXPECT_EQ(row.refCount(), 1) << "no reference is taken";
  Mat back = qvx::transpose(column);
  EXPECT_EQ(back.rows, 1);
  EXPECT_EQ(back.cols, 5);
  EXPECT_EQ(back.step, 20);
}

TEST(QvxTranspose, CopiesElementsOfTwoFourAndEightBytes) {
  // The element sizes are 2, 2, 4, 4 and 8 bytes; the fourth type is 16-bit with two channels.
  for (int type : {QVX_16UC1, QVX_8UC2, QVX_32FC1, QVX_16UC1 | (1 << 3), QVX_64FC1}) {
    Mat src = countingMat(3, 4, type);
    Mat dst = qvx::transpose(src);
    ASSERT_EQ(dst.rows, 4);
    ASSERT_EQ(dst.cols, 3);
    EXPECT_EQ(dst.type(), type);
    EXPECT_NE(dst.data, src.data);
    const int esz = src.elemSize();
    for (int i = 0; i < 3; ++i) {
      // Element (i, j) must arrive whole at (j, i). Comparing esz bytes also catches channels or
      // bytes swapped inside an element.
      for (int j = 0; j < 4; ++j) EXPECT_EQ(0, std::memcmp(dst.ptr(j) + i * esz, src.ptr(i) + j * esz, esz));
    }
  }
}

using QvxTransposeFailure = QvxStateTest;

TEST_F(QvxTransposeFailure, OtherElementSizesAreNotSupported) {
  RecordingAllocator allocator;
  // The allocator is installed before src is made, so every block from here on is counted.
  allocator.install();
  Mat src(3, 4, QVX_8UC1);
  EXPECT_TRUE(qvxFails([&] { qvx::transpose(src); }, 240, ErrorCode::NotSupported, "    "));
  EXPECT_TRUE(qvxFails([&] { qvx::transpose(Mat(3, 4, QVX_8UC3)); }, 240, ErrorCode::NotSupported, "    "));
  src.release();
  EXPECT_EQ(allocator.liveBlocks(), 0u) << "the new Mat is released";
}

}  // namespace
