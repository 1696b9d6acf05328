// Test images for the image library: matrices from value lists, deterministic
// random content, element access as double, and comparisons that name the
// first differing element.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <sstream>
#include <vector>

#include "qvx/mat.h"

namespace qvxtest {

// Reads one element as double, which holds each value of the depths named here exactly, so matNear
// can compare matrices of different depths. The row start comes from m.ptr(y), so rows need not be
// adjacent in memory. Indices are not checked.
inline double valueAt(const qvx::Mat& m, int y, int x, int c) {
  const int cn = m.channels();
  // The index counts elements and depthSize turns it into bytes: in a three-channel QVX_16S row, x
  // = 2 and c = 1 give element 7, at byte 14.
  const uint8_t* p = m.ptr(y) + static_cast<size_t>(x * cn + c) * qvx::depthSize(m.depth());
  switch (m.depth()) {
    case QVX_8U:
      return *p;
    case QVX_8S:
      return static_cast<int8_t>(*p);
    case QVX_16U: {
      uint16_t v;
      // Copying the bytes avoids reading a uint8_t buffer through a pointer of another type, which
      // alignment and aliasing rules may forbid.
      std::memcpy(&v, p, sizeof(v));
      return v;
    }
    case QVX_16S: {
      int16_t v;
      std::memcpy(&v, p, sizeof(v));
      return v;
    }
    case QVX_32S: {
      int32_t v;
      std::memcpy(&v, p, sizeof(v));
      return v;
    }
    case QVX_32F: {
      float v;
      std::memcpy(&v, p, sizeof(v));
      return v;
    }
    case QVX_64F: {
      double v;
      std::memcpy(&v, p, sizeof(v));
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, p, sizeof(v));
      return v;
    }
  }
}

// Counterpart of valueAt. Integer depths drop the fraction, so 1.9 is stored as 1, and nothing
// saturates: the caller must pass a value the depth can represent, already rounded if rounding
// matters.
inline void setValue(qvx::Mat& m, int y, int x, int c, double value) {
  const int cn = m.channels();
  uint8_t* p = m.ptr(y) + static_cast<size_t>(x * cn + c) * qvx::depthSize(m.depth());
  // The number of bytes written is the size of the argument's type, so the cast in each case must
  // match the depth's element size.
  const auto put = [p](auto v) { std::memcpy(p, &v, sizeof(v)); };
  switch (m.depth()) {
    case QVX_8U:
      return put(static_cast<uint8_t>(value));
    case QVX_8S:
      return put(static_cast<int8_t>(value));
    case QVX_16U:
      return put(static_cast<uint16_t>(value));
    case QVX_16S:
      return put(static_cast<int16_t>(value));
    case QVX_32F:
      return put(static_cast<float>(value));
    case QVX_64F:
      return put(value);
    // QVX_32S has no case of its own and is written here.
    default:
      return put(static_cast<int32_t>(value));
  }
}

// A rows x cols matrix of `type` holding `values` row by row, channel by channel.
inline qvx::Mat matOf(int rows, int cols, int type, std::initializer_list<double> values) {
  qvx::Mat m(rows, cols, type);
  const int cn = m.channels();
  // The list must cover every channel of every pixel: a 2 x 2 matrix of three channels takes 12
  // values.
  EXPECT_EQ(values.size(), static_cast<size_t>(rows) * cols * cn);
  auto it = values.begin();
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      for (int c = 0; c < cn; ++c) setValue(m, y, x, c, *it++);
    }
  }
  return m;
}

// Flattens in the order matOf consumes its list, so the result can be compared with the same
// values. A matrix without rows or columns gives an empty vector.
inline std::vector<double> valuesOf(const qvx::Mat& m) {
  std::vector<double> values;
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) {
      for (int c = 0; c < m.channels(); ++c) values.push_back(valueAt(m, y, x, c));
    }
  }
  return values;
}

// Values uniform in [low, high] (whole numbers for integer depths), from a
// fixed seed.
inline qvx::Mat randomImage(int rows, int cols, int type, uint32_t seed, double low = 0, double high = 255) {
  qvx::Mat m(rows, cols, type);
  // One draw is used per element in loop order, so changing the loops changes the image a seed
  // stands for.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(low, high);
  const bool integral = m.depth() != QVX_32F && m.depth() != QVX_64F;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      for (int c = 0; c < m.channels(); ++c) {
        const double v = uniform(random);
        // Rounds to the nearest whole number because setValue would cut the fraction: 254.7
        // becomes 255, not 254. The bounds must fit the depth.
        setValue(m, y, x, c, integral ? std::floor(v + 0.5) : v);
      }
    }
  }
  return m;
}

// Smooth content with edges: blobs and steps, like masks and photographs.
inline qvx::Mat structuredImage(int rows, int cols, int type, uint32_t seed) {
  qvx::Mat m(rows, cols, type);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> noise(-12, 12);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      for (int c = 0; c < m.channels(); ++c) {
        // The 0.7 * c shifts the wave's phase, so the channels are not copies of each other.
        const double wave = 60 * std::sin(0.21 * x + 0.7 * c) * std::cos(0.17 * y);
        // Diagonal stripes that repeat every 37: x = 5, y = 2, c = 1 gives 30, hence the bright
        // level 180.
        const double step = (x * 3 + y * 2 + 11 * c) % 37 < 18 ? 70 : 180;
        // The sum lies between -2 (70 - 60 - 12) and 252 (180 + 60 + 12), so only the lower clamp
        // can take effect.
        setValue(m, y, x, c, std::min(255.0, std::max(0.0, std::floor(step + wave + noise(random)))));
      }
    }
  }
  return m;
}

// Every element of `actual` within `tolerance` of `expected`, same shape.
inline ::testing::AssertionResult matNear(const qvx::Mat& actual, const qvx::Mat& expected, double tolerance) {
  // Depth is left out of the check on purpose of comparing across depths; matEqual adds it.
  if (actual.rows != expected.rows || actual.cols != expected.cols || actual.channels() != expected.channels()) {
    return ::testing::AssertionFailure() << "shape " << actual.rows << "x" << actual.cols << "x" << actual.channels()
                                         << ", expected " << expected.rows << "x" << expected.cols << "x"
                                         << expected.channels();
  }
  for (int y = 0; y < actual.rows; ++y) {
    for (int x = 0; x < actual.cols; ++x) {
      for (int c = 0; c < actual.channels(); ++c) {
        const double a = valueAt(actual, y, x, c);
        const double e = valueAt(expected, y, x, c);
        // Written as a negated <= so that a NaN on one side fails, since comparisons with NaN are
        // false. NaN on both sides counts as a match.
        if (!(std::fabs(a - e) <= tolerance) && !(std::isnan(a) && std::isnan(e))) {
          std::ostringstream text;
          // 17 significant digits tell any two different doubles apart, so a tiny mismatch never
          // prints as two equal numbers.
          text.precision(17);
          text << "at (row " << y << ", col " << x << ", channel " << c << "): " << a << ", expected " << e;
          return ::testing::AssertionFailure() << text.str();
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Checks the type first, then asks for zero difference in each element.
inline ::testing::AssertionResult matEqual(const qvx::Mat& actual, const qvx::Mat& expected) {
  if (actual.type() != expected.type()) {
    return ::testing::AssertionFailure() << "type " << actual.type() << ", expected " << expected.type();
  }
  return matNear(actual, expected, 0);
}

}  // namespace qvxtest
