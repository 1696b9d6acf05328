/*
 * Converts channel values between depths, turns a Scalar into raw element bytes and copies
 * elements under a mask. Conversions and masked copies come from constant tables of template
 * instances: a lookup returns a function pointer, which then runs over rows whose steps are in
 * bytes. scalarToRawData uses the same table with doubles as its source, while scalarToElement
 * picks its converter by a switch on the depth.
 */
#include "qvx/convert.h"

#include <algorithm>
#include <cstring>

#include "qvx/error.h"
#include "qvx/saturate.h"

namespace qvx {
namespace {

template <typename S, typename D>
D roundFromFloating(S x) {
  return roundSaturate<D>(x);
}
uint16_t saturateTo16U(int32_t x) { return saturateInt<uint16_t>(x); }
int32_t widen16U(uint16_t x) { return x; }
// An int32_t beyond 2^24 may round to a neighbour: 16777217 becomes 16777216.
template <typename S>
float toFloat(S x) {
  return static_cast<float>(x);
}

// Elements are moved with memcpy: rows of headers over caller memory need not
// be aligned to their element type.
template <typename S, typename D, D (*Convert)(S)>
void convertRows(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) {
    for (int32_t x = 0; x < width; ++x) {
      S in;
      std::memcpy(&in, src + x * sizeof(S), sizeof(S));
      const D out = Convert(in);
      // A wider D rules out converting in place: writing float 0 over a row of bytes would cover
      // source bytes 1 to 3 before they are read.
      std::memcpy(dst + x * sizeof(D), &out, sizeof(D));
    }
  }
}

template <typename T>
void copyRows(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) std::memcpy(dst, src, width * sizeof(T));
}

// Rows by destination depth 0 to 6, columns by source depth 0 to 7.
const DepthConvertFunc kDepthConverters[7][8] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, convertRows<float, uint8_t, roundFromFloating<float, uint8_t>>,
     convertRows<double, uint8_t, roundFromFloating<double, uint8_t>>, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     convertRows<double, int8_t, roundFromFloating<double, int8_t>>, nullptr},
    {nullptr, nullptr, nullptr, nullptr, convertRows<int32_t, uint16_t, saturateTo16U>, nullptr,
     convertRows<double, uint16_t, roundFromFloating<double, uint16_t>>, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     convertRows<double, int16_t, roundFromFloating<double, int16_t>>, nullptr},
    {nullptr, nullptr, convertRows<uint16_t, int32_t, widen16U>, nullptr, nullptr,
     convertRows<float, int32_t, roundFromFloating<float, int32_t>>,
     convertRows<double, int32_t, roundFromFloating<double, int32_t>>, nullptr},
    {convertRows<uint8_t, float, toFloat<uint8_t>>, convertRows<int8_t, float, toFloat<int8_t>>,
     convertRows<uint16_t, float, toFloat<uint16_t>>, convertRows<int16_t, float, toFloat<int16_t>>,
     convertRows<int32_t, float, toFloat<int32_t>>, copyRows<float>, convertRows<double, float, clampToFloat>, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, copyRows<double>, nullptr},
};

// The mask has one byte per element, not per channel: with ElementSize 3 a single mask byte
// decides over all three bytes. Elements under a zero byte keep their old value in dst.
template <size_t ElementSize>
void copyMasked(const uint8_t* src, int32_t srcStep, const uint8_t* mask, int32_t maskStep, uint8_t* dst,
                int32_t dstStep, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y, src += srcStep, mask += maskStep, dst += dstStep) {
    for (int32_t x = 0; x < width; ++x) {
      if (mask[x]) std::memcpy(dst + x * ElementSize, src + x * ElementSize, ElementSize);
    }
  }
}

const CopyMaskFunc kCopyMaskKernels[9] = {
    nullptr, copyMasked<1>, copyMasked<2>, copyMasked<3>, copyMasked<4>, nullptr, copyMasked<6>, nullptr, copyMasked<8>,
};

// Channels 0..cn-1 converted from value, then repeated up to unrollTo channels.
template <typename D, D (*Convert)(double)>
void writeElement(const Scalar& value, void* buffer, int32_t cn, int32_t unrollTo) {
  D channels[kMaxChannels];
  // At least cn channels are written even for a smaller unrollTo, so the buffer must have room for
  // total values.
  const int32_t total = std::min(std::max(cn, unrollTo), kMaxChannels);
  for (int32_t i = 0; i < cn; ++i) channels[i] = Convert(value[i]);
  // With cn 3 and unrollTo 8 the source channels run 0 1 2 0 1 2 0 1, so the pattern may stop
  // part-way.
  for (int32_t i = cn; i < total; ++i) channels[i] = channels[i - cn];
  std::memcpy(buffer, channels, total * sizeof(D));
}

double keepDouble(double x) { return x; }

}  // namespace

DepthConvertFunc GetDepthConvertFunc(int32_t sourceDepth, int32_t destinationType) {
  const int32_t destinationDepth = typeDepth(destinationType);
  // The table has rows for depths 0 to 6 only, so depth 7 has to leave before the lookup; a source
  // of depth 7 meets the last column of nulls instead.
  if (destinationDepth == QVX_DEPTH7) return nullptr;
  return kDepthConverters[destinationDepth][typeDepth(sourceDepth)];
}

void scalarToRawData(const Scalar& value, int32_t type, void* buffer, int32_t count) {
  const int32_t cn = typeChannels(type);
  const DepthConvertFunc convert = GetDepthConvertFunc(QVX_64F, type);
  // Depth 7 has no converter of its own.
  if (!convert) reportFailure(81, ErrorCode::UnsupportedFormat);
  // With a single row both steps can be 0. This first element is written whatever count is, so the
  // buffer needs room for one element even when count is 0.
  convert(reinterpret_cast<const uint8_t*>(value.val), 0, static_cast<uint8_t*>(buffer), 0, std::min(cn, 4), 1);
  if (cn > 4) reportAssertion(84, "scn == 1");
  const size_t esz = elementSize(type);
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  const size_t totalBytes = static_cast<size_t>(count) * esz;
  // Going upwards, each byte copies the one an element earlier, so the first element spreads: with
  // esz 3 and count 4, bytes 3 to 11 repeat bytes 0 to 2.
  for (size_t i = esz; i < totalBytes; ++i) bytes[i] = bytes[i - esz];
}

void scalarToElement(const Scalar* value, void* buffer, int32_t type, int32_t unrollTo) {
  const int32_t cn = typeChannels(type);
  // Must come before the switch, as writeElement reads value[i] for each i below cn.
  QVX_ASSERT(135, cn <= 4);
  switch (typeDepth(type)) {
    case QVX_8U:
      return writeElement<uint8_t, roundSaturate<uint8_t>>(*value, buffer, cn, unrollTo);
    case QVX_8S:
      return writeElement<int8_t, roundSaturate<int8_t>>(*value, buffer, cn, unrollTo);
    case QVX_16U:
      return writeElement<uint16_t, roundSaturate<uint16_t>>(*value, buffer, cn, unrollTo);
    case QVX_16S:
      return writeElement<int16_t, roundSaturate<int16_t>>(*value, buffer, cn, unrollTo);
    case QVX_32S:
      return writeElement<int32_t, roundSaturate<int32_t>>(*value, buffer, cn, unrollTo);
    case QVX_32F:
      return writeElement<float, clampToFloat>(*value, buffer, cn, unrollTo);
    case QVX_64F:
      return writeElement<double, keepDouble>(*value, buffer, cn, unrollTo);
    default:
      reportFailure(153, ErrorCode::UnsupportedFormat);
  }
}

CopyMaskFunc getCopyMaskFunc(uint32_t esz) {
  // Equals the length of kCopyMaskKernels. The name N is part of the logged text "esz < N", so
  // renaming it changes the log.
  constexpr uint32_t N = 9;
  QVX_ASSERT(67, esz < N);
  return kCopyMaskKernels[esz];
}

}  // namespace qvx
