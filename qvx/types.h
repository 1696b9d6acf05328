// Element types and the small value records of the image library.
#pragma once

#include <climits>
#include <cstdint>

// Depth codes (MatDepth): bits 0-2 of a type.
#define QVX_8U 0
#define QVX_8S 1
#define QVX_16U 2
#define QVX_16S 3
#define QVX_32S 4
#define QVX_32F 5
#define QVX_64F 6
// A 4-byte depth without conversions of its own; no image of the system has it.
#define QVX_DEPTH7 7

// A type (MatType): depth in bits 0-2, channels - 1 in bits 3-6 (1 to 16).
// Macros rather than constants, so that failed checks can spell a type in its
// expanded form, as "((0) | (((1) - 1) << 3))" for QVX_8UC1.
// clang-format off
#define QVX_MAKETYPE(depth, cn) ((depth) | (((cn) - 1) << 3))
// clang-format on

#define QVX_8UC1 QVX_MAKETYPE(QVX_8U, 1)
#define QVX_8UC2 QVX_MAKETYPE(QVX_8U, 2)
#define QVX_8UC3 QVX_MAKETYPE(QVX_8U, 3)
#define QVX_8UC4 QVX_MAKETYPE(QVX_8U, 4)
#define QVX_8SC1 QVX_MAKETYPE(QVX_8S, 1)
#define QVX_16UC1 QVX_MAKETYPE(QVX_16U, 1)
#define QVX_16UC3 QVX_MAKETYPE(QVX_16U, 3)
#define QVX_16SC1 QVX_MAKETYPE(QVX_16S, 1)
#define QVX_32SC1 QVX_MAKETYPE(QVX_32S, 1)
#define QVX_32FC1 QVX_MAKETYPE(QVX_32F, 1)
#define QVX_32FC3 QVX_MAKETYPE(QVX_32F, 3)
#define QVX_64FC1 QVX_MAKETYPE(QVX_64F, 1)

namespace qvx {

constexpr int kTypeMask = 127;
constexpr int kMaxChannels = 16;

constexpr int makeType(int depth, int channels) { return QVX_MAKETYPE(depth, channels); }
constexpr int typeDepth(int type) { return type & 7; }
constexpr int typeChannels(int type) { return ((type >> 3) & 15) + 1; }
// Bytes of one channel value: 1, 1, 2, 2, 4, 4, 8, 4 for depths 0 to 7.
constexpr int depthSize(int depth) { return 1 << ((0xBA50 >> (2 * (depth & 7))) & 3); }
// Bytes of one element (all channels).
constexpr int elementSize(int type) { return typeChannels(type) * depthSize(typeDepth(type)); }

struct Size {
  int32_t width = 0;
  int32_t height = 0;

  constexpr Size() = default;
  constexpr Size(int32_t w, int32_t h) : width(w), height(h) {}
  // Widened, so that huge sides cannot overflow.
  constexpr int64_t area() const { return static_cast<int64_t>(width) * height; }
  constexpr bool operator==(const Size& o) const { return width == o.width && height == o.height; }
  constexpr bool operator!=(const Size& o) const { return !(*this == o); }
};

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;

  constexpr Rect() = default;
  constexpr Rect(int32_t x0, int32_t y0, int32_t w, int32_t h) : x(x0), y(y0), width(w), height(h) {}
  // The rectangle lies inside a cols x rows area.
  constexpr bool inSize(int32_t cols, int32_t rows) const {
    return x >= 0 && y >= 0 && static_cast<int64_t>(x) + width <= cols && static_cast<int64_t>(y) + height <= rows;
  }
};

// Half-open [start, end); all() stands for the whole extent.
struct Range {
  int32_t start = 0;
  int32_t end = 0;

  constexpr Range() = default;
  constexpr Range(int32_t s, int32_t e) : start(s), end(e) {}
  static constexpr Range all() { return Range(INT32_MIN, INT32_MAX); }
  constexpr bool operator==(const Range& o) const { return start == o.start && end == o.end; }
  constexpr bool operator!=(const Range& o) const { return !(*this == o); }
};

// Up to four channel values.
struct Scalar {
  double val[4] = {0, 0, 0, 0};

  constexpr Scalar() = default;
  constexpr Scalar(double v0, double v1 = 0, double v2 = 0, double v3 = 0) : val{v0, v1, v2, v3} {}
  constexpr double& operator[](int i) { return val[i]; }
  constexpr const double& operator[](int i) const { return val[i]; }
};

}  // namespace qvx
