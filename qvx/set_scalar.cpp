#include <algorithm>
#include <cstring>

#include "qvx/auto_buffer.h"
#include "qvx/convert.h"
#include "qvx/error.h"
#include "qvx/mat.h"

namespace qvx {

// The value is converted once into about one KiB of repeated elements; rows are
// then filled by block copies (masked copies with a mask) of at most that length.
Mat& Mat::setScalar(const Scalar& value, const Mat& mask) {
  if (!data) return *this;
  QVX_ASSERT(163, mask.empty() || (mask.type() == 0 && mask.size() == size()));
  const int32_t esz = elemSize();
  const CopyMaskFunc copyMask = getCopyMaskFunc(static_cast<uint32_t>(esz));
  const int32_t blockSize = (esz + 1023) / esz;

  const bool oneRow = isContinuous() && mask.isContinuous();
  const int32_t rowCount = oneRow ? 1 : rows;
  const int64_t rowLength = oneRow ? static_cast<int64_t>(rows) * cols : cols;
  const int32_t bs = static_cast<int32_t>(std::min<int64_t>(rowLength, blockSize));

  AutoBuffer<uint8_t, 4104> scratch(static_cast<size_t>(bs) * esz + 32);
  scalarToRawData(value, type(), scratch.data(), bs);

  for (int32_t y = 0; y < rowCount; ++y) {
    uint8_t* out = ptr(y);
    const uint8_t* maskRow = mask.empty() ? nullptr : mask.ptr(y);
    for (int64_t x = 0; x < rowLength; x += bs) {
      const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(bs, rowLength - x));
      if (maskRow) {
        copyMask(scratch.data(), 0, maskRow + x, 0, out + x * esz, 0, chunk, 1);
      } else {
        std::memcpy(out + x * esz, scratch.data(), static_cast<size_t>(chunk) * esz);
      }
    }
  }
  return *this;
}

}  // namespace qvx
