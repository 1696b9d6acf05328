/*
 * Checks MinFilterPlane and MaxFilterPlane against OpenCV's 3 x 3 erosion and dilation of the same
 * bytes. The pixel tests fill a random source, get the reference from Peer, then run the filter
 * chosen by FilterOf once with a task pool and once with a null pool, so both paths answer to one
 * reference. Their output goes to a guarded buffer of exactly the destination's size. The last
 * test covers the return codes and a destination left alone on failure.
 */
#include "style/plane_filters.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "platform/nu_mem.h"
#include "style/style_result.h"
#include "support/guarded_buffer.h"
#include "support/random_bytes.h"
#include "support/scoped_task_pool.h"

namespace {

enum class Kind { kMin, kMax };

using Filter = int32_t (*)(TaskPool*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t, int32_t,
                           int32_t);

Filter FilterOf(Kind k) { return k == Kind::kMin ? MinFilterPlane : MaxFilterPlane; }

// OpenCV's erosion or dilation with a 3 x 3 rectangle; its default border
// leaves the pixels outside the picture out of every window.
cv::Mat Peer(Kind k, const cv::Mat& src) {
  cv::Mat out;
  const cv::Mat rect = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  if (k == Kind::kMin) {
    cv::erode(src, out, rect);
  } else {
    cv::dilate(src, out, rect);
  }
  return out;
}

TEST(PlaneFilters, MatchOpenCvErodeAndDilate) {
  ScopedTaskPool pool;
  std::mt19937 rng(3);
  for (Kind k : {Kind::kMin, Kind::kMax}) {
    for (int trial = 0; trial < 60; ++trial) {
      const int32_t w = trial < 50 ? RandomSide(rng, 1, 40) : RandomSide(rng, 100, 700);
      const int32_t h = trial < 50 ? RandomSide(rng, 1, 12) : RandomSide(rng, 20, 90);
      // The two pitches vary independently, with 0 to 4 bytes of padding in the source and 0 to 2
      // in the destination: trial 7 has w + 2 and w + 1. Stepping by the width, or swapping the
      // pitches, gives wrong pixels.
      const int32_t srcPitch = w + trial % 5, dstPitch = w + trial % 3;
      const std::vector<uint8_t> src = RandomBytes(size_t(srcPitch) * h, 100 + trial);
      // The Mat wraps src's memory without copying it, so src must outlive it. The const_cast only
      // serves the constructor's void pointer; Peer writes to a Mat of its own.
      const cv::Mat expected = Peer(k, cv::Mat(h, w, CV_8UC1, const_cast<uint8_t*>(src.data()), srcPitch));
      for (TaskPool* p : {pool.get(), static_cast<TaskPool*>(nullptr)}) {
        GuardedBuffer dst(size_t(dstPitch) * h);
        ASSERT_EQ(FilterOf(k)(p, 4, src.data(), w, h, srcPitch, dst.data(), w, h, dstPitch), kStyleOk);
        for (int32_t y = 0; y < h; ++y) {
          for (int32_t x = 0; x < w; ++x) {
            ASSERT_EQ(dst.data()[size_t(y) * dstPitch + x], expected.at<uint8_t>(y, x))
                << w << "x" << h << " at " << x << "," << y << (p ? " pooled" : "");
          }
        }
      }
    }
  }
}

// A depth map of width 4k + 1 filtered into its even-size copy: only the
// destination's columns and rows are written, and they hold the source's filter.
TEST(PlaneFilters, WriteOnlyInsideASmallerDestination) {
  ScopedTaskPool pool;
  for (Kind k : {Kind::kMin, Kind::kMax}) {
    for (int32_t w : {17, 33, 101}) {
      const int32_t h = 11, dstW = w - 1, dstH = h - 1;
      const std::vector<uint8_t> src = RandomBytes(size_t(w) * h, w);
      // The reference is taken from the whole source: for w = 17 the last destination column, 15,
      // still has source column 16 in its window, though column 16 itself has no place in the
      // output.
      const cv::Mat expected = Peer(k, cv::Mat(h, w, CV_8UC1, const_cast<uint8_t*>(src.data())));
      for (TaskPool* p : {pool.get(), static_cast<TaskPool*>(nullptr)}) {
        // The block ends right after its last row: a write past it faults.
        GuardedBuffer dst(size_t(dstW) * dstH);
        ASSERT_EQ(FilterOf(k)(p, 4, src.data(), w, h, w, dst.data(), dstW, dstH, dstW), kStyleOk);
        for (int32_t y = 0; y < dstH; ++y) {
          for (int32_t x = 0; x < dstW; ++x) {
            ASSERT_EQ(dst.data()[size_t(y) * dstW + x], expected.at<uint8_t>(y, x)) << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(PlaneFilters, RefuseBadArgumentsAndReportMissingScratch) {
  ScopedTaskPool pool;
  std::vector<uint8_t> src(64, 9), dst(64, 0xEE);
  EXPECT_EQ(MinFilterPlane(pool.get(), 4, nullptr, 8, 8, 8, dst.data(), 8, 8, 8), kStyleBadArgument);
  EXPECT_EQ(MaxFilterPlane(pool.get(), 0, src.data(), 8, 8, 8, dst.data(), 8, 8, 8), kStyleBadArgument);
  for (TaskPool* p : {pool.get(), static_cast<TaskPool*>(nullptr)}) {
    NuMemTestFailNth(nullptr, 1);
    EXPECT_EQ(MaxFilterPlane(p, 4, src.data(), 8, 8, 8, dst.data(), 8, 8, 8), kStyleNoMemory);
    NuMemTestFailNth(nullptr, 0);
    // Both the refused calls above and the failed one must leave all 64 bytes at 0xEE.
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xEE));
  }
}

}  // namespace
