/*
 * Enlarges a stack of planes by margins on four sides, either into a buffer the caller supplies or
 * into a newly allocated block. MakeBorderedCopy checks the border record, sizes the result
 * through PaddedPlaneFloats, allocates it and lets PadPlanes fill it. It copies planes without
 * margins itself, because PadPlanes writes nothing in that case. PadPlanes emits each plane from
 * top to bottom as packed rows.
 */
#include "face/cnn/kernels/plane_padding.h"

#include <cstring>

#include "face/cnn/kernels/aligned_block.h"

namespace {

void Fill(float* dst, int32_t count, float value) {
  for (int32_t i = 0; i < count; ++i) dst[i] = value;
}

// One destination row: `left` copies of lead, the source row, `right` copies of trail.
void ExtendRow(const float* row, int32_t width, int32_t left, int32_t right, float lead, float trail, float* dst) {
  Fill(dst, left, lead);
  // The source row and dst must not overlap, as memcpy requires.
  std::memcpy(dst + left, row, static_cast<size_t>(width) * sizeof(float));
  Fill(dst + left + width, right, trail);
}

}  // namespace

int64_t PaddedPlaneFloats(int64_t rows, int64_t cols) {
  // Bounding both factors first keeps their product below 2^62, so the 64-bit multiplication
  // cannot overflow.
  if (rows < 0 || cols < 0 || rows > INT32_MAX || cols > INT32_MAX) return -1;
  // Adding 3 and clearing the two low bits rounds up to a multiple of 4: 5 x 5 gives 25 and
  // becomes 28, while 24 stays 24.
  const int64_t floats = (rows * cols + 3) & ~int64_t{3};
  return floats > INT32_MAX ? -1 : floats;
}

int32_t PadPlanes(const float* src, int32_t channels, int32_t height, int32_t width, int32_t srcPlaneStride,
                  const ConvPadding* pad, int32_t dstPlaneStride, float* dst) {
  if (src == nullptr || dst == nullptr || pad == nullptr) return kPadNoData;
  if (pad->borderMode != kBorderConstant && pad->borderMode != kBorderReplicate) return kPadBadBorder;
  if (pad->top < 0 || pad->bottom < 0 || pad->left < 0 || pad->right < 0) return kPadBadBorder;
  const bool noMargin = pad->top == 0 && pad->bottom == 0 && pad->left == 0 && pad->right == 0;
  // Past this return height and width are at least 1, so lastRow and row[width - 1] refer to real
  // values.
  if (noMargin || channels < 1 || height < 1 || width < 1) return 0;

  const int32_t outWidth = width + pad->left + pad->right;
  const bool constant = pad->borderMode == kBorderConstant;
  for (int32_t c = 0; c < channels; ++c) {
    const float* plane = src + static_cast<size_t>(c) * static_cast<size_t>(srcPlaneStride);
    float* out = dst + static_cast<size_t>(c) * static_cast<size_t>(dstPlaneStride);
    const float* firstRow = plane;
    const float* lastRow = plane + static_cast<size_t>(height - 1) * static_cast<size_t>(width);
    // The three row loops share one advancing pointer, so they must run in the order top, middle,
    // bottom. Any floats between the last row and the next plane are not written.
    for (int32_t r = 0; r < pad->top; ++r, out += outWidth) {
      if (constant) {
        Fill(out, outWidth, pad->value);
      } else {
        // Margin rows get their corners from the same edge row: 1 2 3 with left 2 and right 1
        // becomes 1 1 1 2 3 3.
        ExtendRow(firstRow, width, pad->left, pad->right, firstRow[0], firstRow[width - 1], out);
      }
    }
    for (int32_t r = 0; r < height; ++r, out += outWidth) {
      const float* row = plane + static_cast<size_t>(r) * static_cast<size_t>(width);
      const float lead = constant ? pad->value : row[0];
      const float trail = constant ? pad->value : row[width - 1];
      ExtendRow(row, width, pad->left, pad->right, lead, trail, out);
    }
    for (int32_t r = 0; r < pad->bottom; ++r, out += outWidth) {
      if (constant) {
        Fill(out, outWidth, pad->value);
      } else {
        ExtendRow(lastRow, width, pad->left, pad->right, lastRow[0], lastRow[width - 1], out);
      }
    }
  }
  return 0;
}

int32_t MakeBorderedCopy(const FeatureMap* in, const ConvPadding* pad, FeatureMap* copy) {
  // Cleared before the first check, so the early returns leave a null pointer whatever copy held
  // before.
  copy->data = nullptr;
  if (in->data == nullptr) return kPadNoData;
  if (pad->borderMode != kBorderConstant && pad->borderMode != kBorderReplicate) return kPadBadBorder;
  if (pad->top < 0 || pad->bottom < 0 || pad->left < 0 || pad->right < 0) return kPadBadBorder;
  const int64_t rows = static_cast<int64_t>(in->height) + pad->top + pad->bottom;
  const int64_t cols = static_cast<int64_t>(in->width) + pad->left + pad->right;
  const int64_t plane = PaddedPlaneFloats(rows, cols);
  const int64_t bytes = plane * in->channels * static_cast<int64_t>(sizeof(float));
  // A plane of -1 means it was too large. The byte count is limited because the allocator takes a
  // 32-bit size.
  if (plane < 0 || in->channels < 0 || bytes > UINT32_MAX) return kConvNoMemory;
  *copy = {in->channels, static_cast<int32_t>(rows), static_cast<int32_t>(cols), static_cast<int32_t>(plane), nullptr};
  copy->data = static_cast<float*>(AlignedMalloc16(static_cast<uint32_t>(bytes)));
  if (copy->data == nullptr) return kConvNoMemory;
  // This case must be handled here: PadPlanes would report success and leave the new block
  // unfilled.
  if (pad->top == 0 && pad->bottom == 0 && pad->left == 0 && pad->right == 0) {
    for (int32_t c = 0; c < in->channels; ++c) {
      std::memcpy(copy->data + static_cast<size_t>(c) * static_cast<size_t>(copy->planeStride),
                  in->data + static_cast<size_t>(c) * static_cast<size_t>(in->planeStride),
                  static_cast<size_t>(in->height) * static_cast<size_t>(in->width) * sizeof(float));
    }
    return 0;
  }
  const int32_t result =
      PadPlanes(in->data, in->channels, in->height, in->width, in->planeStride, pad, copy->planeStride, copy->data);
  if (result != 0) {
    // The caller frees the block only on success, so a failure has to release it here.
    AlignedFree16(copy->data);
    copy->data = nullptr;
  }
  return result;
}
