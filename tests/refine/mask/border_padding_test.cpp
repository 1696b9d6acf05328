/*
 * Checks border padding at three levels: the index rule alone, single matrices, and whole images
 * of one to three planes. LiteralIndex is the yardstick: it folds a position back into the line,
 * and ExpectPadded uses it to find the source element that a padded element must equal. The image
 * tests lay matrix headers over the planes of a descriptor with PlanesOf and PlaneOf, so that the
 * same check serves both levels. Tests that make the heap fail arm NuMemTestFailNth just before
 * the call and set it back to 0 before anything else is checked.
 */
#include "refine/mask/border_padding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "qvx/error.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/engine_images.h"
#include "support/log_capture.h"
#include "support/random_bytes.h"

namespace {

// The border rules as stated, one reflection or wrap at a time.
int32_t LiteralIndex(int32_t p, int32_t n, int32_t type) {
  // Any type outside 1 to 3 gets the last rule, so callers have to stay within 1 to 4. The line
  // length n must be at least 1.
  switch (type) {
    case 1:
      return p < 0 ? 0 : (p >= n ? n - 1 : p);
    case 2:
      // Mirrors with the edge element repeated: for n = 4, -1 gives 0 and 4 gives 3. A far
      // position bounces until it lands inside, as -11 goes to 10, then -3, then 2.
      if (n == 1) return 0;
      while (p < 0 || p >= n) p = p < 0 ? -p - 1 : 2 * n - 1 - p;
      return p;
    case 3:
      // Division truncates toward zero, so n - 1 is taken off first to round down instead. For n =
      // 4, -5 gives (-8 / 4) = -2 and so -5 + 8 = 3, while -4 gives -7 / 4 = -1 and so 0.
      if (p < 0) return p - ((p - n + 1) / n) * n;
      return p % n;
    default:
      // Mirrors about the edge element without repeating it: for n = 4, -1 gives 1 and 4 gives 2.
      // A line of one element needs the early return, because 3 would go to -3 and back to 3
      // without end.
      if (n == 1) return 0;
      while (p < 0 || p >= n) p = p < 0 ? -p : 2 * n - 2 - p;
      return p;
  }
}

TEST(PadBorderIndex, FollowsTheRulesOfEachTypeFarOutside) {
  for (int32_t type = 1; type <= 4; ++type) {
    for (int32_t n = 1; n <= 7; ++n) {
      // Forty positions on either side is more than two full periods of the longest mirror
      // pattern, 2 * 7 = 14, so repeated folding is exercised in both directions.
      for (int32_t p = -40; p < n + 40; ++p) {
        ASSERT_EQ(PadBorderIndex(p, n, type), LiteralIndex(p, n, type)) << "type " << type << " n " << n << " p " << p;
      }
    }
  }
}

// Checks every element of a padded matrix against the source element its
// row and column rules name.
void ExpectPadded(const qvx::Mat& src, const qvx::Mat& dst, int32_t top, int32_t left, int32_t type) {
  // The loops run over the shape of dst, so a wrong shape goes unnoticed here and callers compare
  // rows and columns themselves.
  const int32_t e = src.elemSize();
  for (int32_t y = 0; y < dst.rows; ++y) {
    const int32_t sy = LiteralIndex(y - top, src.rows, type);
    for (int32_t x = 0; x < dst.cols; ++x) {
      const int32_t sx = LiteralIndex(x - left, src.cols, type);
      // Elements are compared as raw bytes through the row pointers, which works for any element
      // type and ignores the gap after each row. A failed ASSERT leaves this helper but not the
      // test that called it.
      ASSERT_EQ(std::memcmp(dst.ptr(y) + x * e, src.ptr(sy) + sx * e, static_cast<size_t>(e)), 0)
          << "type " << type << " at (" << x << ", " << y << ") of " << src.cols << " x " << src.rows;
    }
  }
}

TEST(PadMatWithBorder, EveryTypeOnSmallLinesAndMarginsWiderThanTheLine) {
  // The order is top, bottom, left, right. The uneven sets expose swapped sides, and 7, 5, 9, 6
  // exceeds even the longest line here, so one fold is not enough.
  const int32_t margins[][4] = {{0, 0, 0, 0}, {1, 0, 0, 2}, {2, 2, 2, 2}, {7, 5, 9, 6}, {0, 11, 13, 0}};
  uint32_t seed = 1;
  for (int32_t type = 1; type <= 4; ++type) {
    for (int32_t rows : {1, 2, 3}) {
      for (int32_t cols : {1, 2, 3, 4, 5}) {
        for (const auto& m : margins) {
          // Three-byte elements: the bytes of one element must stay together.
          qvx::Mat src(rows, cols, QVX_8UC3);
          // A new seed for each source keeps one case from passing on bytes left over from
          // another.
          FillRandomBytes(src.data, static_cast<size_t>(rows) * src.step, seed++);
          qvx::Mat dst;
          PadMatWithBorder(src, dst, m[0], m[1], m[2], m[3], type);
          ASSERT_EQ(dst.rows, rows + m[0] + m[1]);
          ASSERT_EQ(dst.cols, cols + m[2] + m[3]);
          ASSERT_EQ(dst.type(), QVX_8UC3);
          ExpectPadded(src, dst, m[0], m[2], type);
        }
      }
    }
  }
}

TEST(PadMatWithBorder, FourByFourRowsWithTwoOnEverySide) {
  struct Case {
    int32_t type;
    const char* row;
  };
  // The line is abcd with two elements added at both ends. The first padded element stands at
  // source position -2, which is a when clamped, b when the edge is repeated, and c both when
  // wrapped and when mirrored about the edge.
  const Case cases[] = {{1, "aaabcddd"}, {2, "baabcddc"}, {3, "cdabcdab"}, {4, "cbabcdcb"}};
  // Indexed by type - 1, this is the same pattern applied to rows, spelled out by hand so that the
  // test does not lean on LiteralIndex.
  const int32_t sourceRowOfPaddedRow[][8] = {
      {0, 0, 0, 1, 2, 3, 3, 3}, {1, 0, 0, 1, 2, 3, 3, 2}, {2, 3, 0, 1, 2, 3, 0, 1}, {2, 1, 0, 1, 2, 3, 2, 1}};
  for (const Case& c : cases) {
    // Each row a, b, c, d, marked with its row number in the high byte.
    uint16_t marked[16];
    // Element 6, for example, is row 1 and letter c, stored as 0x0163. Letter and row can then be
    // checked apart, which tells a column mistake from a row mistake.
    for (int i = 0; i < 16; ++i) marked[i] = static_cast<uint16_t>((i / 4) << 8 | ('a' + i % 4));
    qvx::Mat src(4, 4, QVX_16UC1, marked, -1);
    qvx::Mat dst;
    PadMatWithBorder(src, dst, 2, 2, 2, 2, c.type);
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        const uint16_t v = dst.at<uint16_t>(y, x);
        EXPECT_EQ(static_cast<char>(v & 0xFF), c.row[x]) << "type " << c.type << " row " << y;
        EXPECT_EQ(v >> 8, sourceRowOfPaddedRow[c.type - 1][y]) << "type " << c.type << " row " << y;
      }
    }
  }
}

TEST(PadMatWithBorder, TypeZeroOnlyCreatesTheDestination) {
  qvx::Mat src(2, 3, QVX_8UC1);
  src.fillBytes(7);
  std::vector<uint8_t> memory(6 * 7, 0xEE);
  // The header already has the padded shape, 2 + 1 + 3 rows by 3 + 2 + 2 columns. The fill value
  // has to survive in all of it, so not even the source area is copied.
  qvx::Mat dst(6, 7, QVX_8UC1, memory.data(), 7);
  PadMatWithBorder(src, dst, 1, 3, 2, 2, kPadBorderNone);
  for (uint8_t byte : memory) EXPECT_EQ(byte, 0xEE);

  // An empty destination still gets its shape and type. Its contents are left unchecked, since
  // this type writes none.
  qvx::Mat made;
  PadMatWithBorder(src, made, 1, 3, 2, 2, kPadBorderNone);
  EXPECT_EQ(made.rows, 6);
  EXPECT_EQ(made.cols, 7);
  EXPECT_EQ(made.type(), QVX_8UC1);
}

TEST(PadMatWithBorder, WritesIntoAHeaderOfExactlyThePaddedShape) {
  qvx::Mat src(3, 2, QVX_8UC2);
  FillRandomBytes(src.data, 3u * static_cast<size_t>(src.step), 5);
  // A padded row of 2 x (2 + 3) bytes inside a pitch of 16.
  std::vector<uint8_t> memory(16 * 5, 0xEE);
  qvx::Mat dst(5, 5, QVX_8UC2, memory.data(), 16);
  PadMatWithBorder(src, dst, 1, 1, 2, 1, kPadBorderReflect101);
  // The same data pointer proves that the caller's memory was used and no new block was put in its
  // place.
  EXPECT_EQ(dst.data, memory.data());
  ExpectPadded(src, dst, 1, 2, kPadBorderReflect101);
  for (int32_t y = 0; y < 5; ++y) {
    // Bytes 10 to 15 of a row lie past the padded elements and may belong to someone else, so they
    // must keep their fill value.
    for (int32_t x = 10; x < 16; ++x) EXPECT_EQ(memory[size_t(y) * 16 + size_t(x)], 0xEE) << "pitch gap written";
  }
}

TEST(PadMatWithBorder, AHeaderOfAnotherShapeIsReportedByTheImageLibrary) {
  qvx::Mat src(3, 3, QVX_8UC1);
  src.fillBytes(1);
  std::vector<uint8_t> memory(64);
  // Padding 3 x 3 by one on every side needs 5 x 5, which this borrowed 4 x 4 header cannot hold.
  qvx::Mat dst(4, 4, QVX_8UC1, memory.data(), 4);
  // The capture has to exist before the call, as the lines logged on the way to the throw are
  // counted below.
  LogCapture log;
  try {
    PadMatWithBorder(src, dst, 1, 1, 1, 1, kPadBorderReplicate);
    ADD_FAILURE() << "nothing thrown";
  } catch (qvx::ErrorCode code) {
    EXPECT_EQ(code, qvx::ErrorCode::BadInvokeLogic);
  }
  EXPECT_EQ(log.lines().size(), 3u);
}

TEST(PadMatWithBorder, BadArgumentsLeaveTheDestinationAlone) {
  qvx::Mat src(2, 2, QVX_8UC1);
  src.fillBytes(1);
  qvx::Mat dst;
  EXPECT_THROW(PadMatWithBorder(src, dst, -1, 0, 0, 0, 1), std::invalid_argument);
  EXPECT_THROW(PadMatWithBorder(src, dst, 0, 0, 0, -2, 1), std::invalid_argument);
  EXPECT_THROW(PadMatWithBorder(src, dst, 1, 1, 1, 1, 5), std::invalid_argument);
  EXPECT_THROW(PadMatWithBorder(src, dst, 1, 1, 1, 1, -1), std::invalid_argument);
  // With two source columns the padded width would exceed the range of int32_t, so the sum has to
  // be refused and not allowed to wrap.
  EXPECT_THROW(PadMatWithBorder(src, dst, 0, 0, INT32_MAX, 1, 1), std::invalid_argument);
  EXPECT_THROW(PadMatWithBorder(qvx::Mat(), dst, 1, 1, 1, 1, 1), std::invalid_argument);
  EXPECT_TRUE(dst.empty());
  qvx::Mat self(2, 2, QVX_8UC1);
  // Source and destination are the same object here. Creating the destination would replace the
  // pixels still to be read, so the call is refused and the shape stays 2 x 2.
  EXPECT_THROW(PadMatWithBorder(self, self, 1, 1, 1, 1, 1), std::invalid_argument);
  EXPECT_EQ(self.rows, 2);
}

TEST(PadMatWithBorder, AColumnTableThatCannotBeHadIsTheHeapsFailure) {
  qvx::Mat src(2, 2, QVX_8UC1);
  src.fillBytes(1);
  qvx::Mat dst;
  // A null manager stands for the heap, and 1 makes the very next allocation fail. The destination
  // is still empty afterwards, so the table is obtained before the destination is created.
  NuMemTestFailNth(nullptr, 1);
  EXPECT_THROW(PadMatWithBorder(src, dst, 1, 1, 1, 1, kPadBorderWrap), std::bad_alloc);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_TRUE(dst.empty());
}

// The planes of a format as padded matrices: rows, columns, element type and
// margin divisor of each plane.
struct PlaneShape {
  int32_t plane;
  // Both the plane's size and its margins are divided by this, so an image margin of 12 becomes 6
  // on a plane with divisor 2.
  int32_t divisor;
  int32_t type;
};

std::vector<PlaneShape> PlanesOf(uint32_t format) {
  switch (format) {
    case kPixelFormatGray:
      return {{0, 1, QVX_8UC1}};
    case kPixelFormatBgr:
      return {{0, 1, QVX_8UC3}};
    case kPixelFormatI420:
      return {{0, 1, QVX_8UC1}, {1, 2, QVX_8UC1}, {2, 2, QVX_8UC1}};
    default:
      // Both interleaved formats land here. Treating a chroma pair as one two-byte element keeps
      // its halves together, and the check needs no knowledge of which comes first.
      return {{0, 1, QVX_8UC1}, {1, 2, QVX_8UC2}};
  }
}

qvx::Mat PlaneOf(ImageDescriptor& image, const PlaneShape& shape) {
  // The header only points into the image's memory, so it must not be used after the image is
  // released.
  return qvx::Mat(image.height / shape.divisor, image.width / shape.divisor, shape.type, image.plane[shape.plane],
                  image.pitch[shape.plane]);
}

TEST(PadImageWithBorder, EveryFormatPadsEachPlaneWithItsOwnMargins) {
  const uint32_t formats[] = {kPixelFormatGray, kPixelFormatBgr, kPixelFormatNv12, kPixelFormatNv21, kPixelFormatI420};
  // All margins are even because the subsampled formats refuse odd ones. Twelve exceeds both sides
  // of the 6 x 4 source, and the halved 6 exceeds both sides of its 3 x 2 chroma.
  const int32_t margins[][4] = {{2, 4, 6, 0}, {12, 12, 12, 12}, {0, 2, 2, 8}};
  uint32_t seed = 100;
  for (uint32_t format : formats) {
    for (const auto& m : margins) {
      for (int32_t type = 1; type <= 4; ++type) {
        ScopedImage src(6, 4, format);
        for (const PlaneShape& shape : PlanesOf(format)) {
          const size_t rows = static_cast<size_t>(src->height / shape.divisor);
          FillRandomBytes(src->plane[shape.plane], rows * static_cast<size_t>(src->pitch[shape.plane]), seed++);
        }
        // The descriptor starts zeroed because a destination that already holds a plane is
        // refused. For the same reason it is made afresh for each case and released at the end.
        ImageDescriptor dst{};
        ASSERT_EQ(PadImageWithBorder(nullptr, src.get(), &dst, m[0], m[1], m[2], m[3], type), kRefocusOk);
        EXPECT_EQ(dst.format, format);
        EXPECT_EQ(dst.width, 6 + m[2] + m[3]);
        EXPECT_EQ(dst.height, 4 + m[0] + m[1]);
        for (const PlaneShape& shape : PlanesOf(format)) {
          // ExpectPadded reports type and position but not the format or plane, so the trace
          // supplies them.
          SCOPED_TRACE("format " + std::to_string(format) + " plane " + std::to_string(shape.plane));
          ExpectPadded(PlaneOf(*src, shape), PlaneOf(dst, shape), m[0] / shape.divisor, m[2] / shape.divisor, type);
        }
        ReleaseImage(nullptr, &dst);
      }
    }
  }
}

TEST(PadImageWithBorder, Nv12ChromaGetsHalfTheMarginInWholePairs) {
  ScopedImage src(4, 2, kPixelFormatNv12);
  src->plane[1][0] = 10;  // U
  src->plane[1][1] = 20;  // V
  src->plane[1][2] = 30;
  src->plane[1][3] = 40;
  ImageDescriptor dst{};
  ASSERT_EQ(PadImageWithBorder(nullptr, src.get(), &dst, 12, 12, 12, 12, kPadBorderReplicate), kRefocusOk);
  ASSERT_EQ(dst.width, 28);
  // A top margin of 12 rows is 6 chroma rows, so row 6 is the only source row. Its 14 pairs are 6
  // of left margin, 2 of source and 6 of right margin, which is why the right margin starts at
  // pair 8.
  const uint8_t* chroma = dst.plane[1] + 6 * dst.pitch[1];
  for (int32_t pair = 0; pair < 6; ++pair) {
    EXPECT_EQ(chroma[2 * pair], 10);
    EXPECT_EQ(chroma[2 * pair + 1], 20);
    EXPECT_EQ(chroma[2 * (8 + pair)], 30);
    EXPECT_EQ(chroma[2 * (8 + pair) + 1], 40);
  }
  ReleaseImage(nullptr, &dst);
}

TEST(PadImageWithBorder, RefusesBadArgumentsBeforeMakingAnything) {
  ScopedImage gray(4, 4, kPixelFormatGray);
  ScopedImage i420(4, 4, kPixelFormatI420);
  ScopedImage yuyv(4, 4, kPixelFormatYuyv);
  ImageDescriptor dst{};
  EXPECT_EQ(PadImageWithBorder(nullptr, nullptr, &dst, 1, 1, 1, 1, 1), kRefocusBadArgument);
  EXPECT_EQ(PadImageWithBorder(nullptr, gray.get(), nullptr, 1, 1, 1, 1, 1), kRefocusBadArgument);
  EXPECT_EQ(PadImageWithBorder(nullptr, i420.get(), &dst, 3, 3, 3, 3, 1), kRefocusBadArgument);
  // One odd margin among four is enough for a refusal, as half of 1 is no whole chroma sample.
  EXPECT_EQ(PadImageWithBorder(nullptr, i420.get(), &dst, 2, 2, 2, 1, 1), kRefocusBadArgument);
  EXPECT_EQ(PadImageWithBorder(nullptr, yuyv.get(), &dst, 2, 2, 2, 2, 1), kRefocusUnsupported);
  EXPECT_EQ(PadImageWithBorder(nullptr, gray.get(), &dst, -1, 1, 1, 1, 1), kRefocusBadArgument);
  EXPECT_EQ(PadImageWithBorder(nullptr, gray.get(), &dst, 1, 1, 1, 1, 5), kRefocusBadArgument);
  EXPECT_EQ(PadImageWithBorder(nullptr, gray.get(), &dst, 0, 0, INT32_MAX - 2, 0, 1), kRefocusBadArgument);
  // Odd margins are fine for one-plane formats.
  EXPECT_EQ(PadImageWithBorder(nullptr, gray.get(), &dst, 3, 3, 3, 3, 1), kRefocusOk);
  ReleaseImage(nullptr, &dst);

  // The altered descriptors are copies that borrow the planes of the scoped images, so they must
  // not be released themselves.
  ImageDescriptor gray16 = *gray;
  gray16.format = kPixelFormatGray16;
  EXPECT_EQ(PadImageWithBorder(nullptr, &gray16, &dst, 1, 1, 1, 1, 1), kRefocusUnsupported);
  ImageDescriptor oddNv12 = *i420;
  oddNv12.format = kPixelFormatNv12;
  oddNv12.height = 3;
  EXPECT_EQ(PadImageWithBorder(nullptr, &oddNv12, &dst, 2, 2, 2, 2, 1), kRefocusBadArgument);
  ImageDescriptor empty = *gray;
  empty.width = 0;
  EXPECT_EQ(PadImageWithBorder(nullptr, &empty, &dst, 2, 2, 2, 2, 1), kRefocusBadArgument);
  // The successful call above was released, which cleared the plane pointer, and none of the later
  // refusals set it again.
  EXPECT_EQ(dst.plane[0], nullptr);
}

TEST(PadImageWithBorder, ADestinationThatHoldsAPlaneIsKept) {
  ScopedImage src(4, 4, kPixelFormatGray);
  ScopedImage held(2, 2, kPixelFormatGray);
  const ImageDescriptor before = *held;
  EXPECT_EQ(PadImageWithBorder(nullptr, src.get(), held.get(), 1, 1, 1, 1, 1), kRefocusBadArgument);
  // The whole descriptor is compared, so size, pitches and plane pointers must all be as before.
  // Overwriting the pointer would lose the held block.
  EXPECT_EQ(std::memcmp(&before, held.get(), sizeof(before)), 0);
}

TEST(PadImageWithBorder, OutOfMemoryReleasesWhatWasMade) {
  ScopedImage src(8, 4, kPixelFormatI420);
  testsupport::BlockManager mm(1 << 16);
  // The destination comes from mm; each plane's column table from the heap.
  for (long nth = 1; nth <= 3; ++nth) {
    // I420 has three planes, hence three tables. When the third fails, two planes are already
    // padded, and the destination block still has to go back to mm.
    ImageDescriptor dst{};
    NuMemTestFailNth(nullptr, nth);
    EXPECT_EQ(PadImageWithBorder(mm.get(), src.get(), &dst, 2, 2, 2, 2, kPadBorderReflect), kRefocusNoMemory)
        << "heap allocation " << nth;
    NuMemTestFailNth(nullptr, 0);
    EXPECT_EQ(dst.plane[0], nullptr);
    EXPECT_EQ(mm.inUse(), 0u);
  }
  ImageDescriptor dst{};
  NuMemTestFailNth(mm.get(), 1);
  EXPECT_EQ(PadImageWithBorder(mm.get(), src.get(), &dst, 2, 2, 2, 2, kPadBorderReflect), kRefocusNoMemory);
  EXPECT_EQ(dst.plane[0], nullptr);
  // The armed failure is used up by the call before, so this one succeeds without disarming. It
  // also shows that a failed call leaves the descriptor fit for reuse.
  EXPECT_EQ(PadImageWithBorder(mm.get(), src.get(), &dst, 2, 2, 2, 2, kPadBorderReflect), kRefocusOk);
  ReleaseImage(mm.get(), &dst);
  EXPECT_EQ(mm.inUse(), 0u);
}

}  // namespace
