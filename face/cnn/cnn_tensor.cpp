/*
 * Lays out tensor storage, manages its blocks and measures shapes. CnnTensorReshape turns the dims
 * a caller has set into a row stride and a large enough block, while CnnTensorStorage works out
 * the same layout without changing anything and CnnTensorHolds compares it with the capacity.
 * Reshaping returns 0 even when it gets no block, so callers have to look at the data pointer or
 * CnnTensorHolds.
 */
#include "face/cnn/cnn_tensor.h"

#include "face/cnn/kernels/aligned_block.h"

namespace {

// Adding 3 and clearing the low two bits rounds up to whole groups of four floats: a 5 by 7 plane
// takes 36.
int64_t RowStrideFor(const CnnTensor* t) {
  if (t->ndims == 2) return t->dims[1];
  if (t->ndims == 3) return (int64_t{t->dims[2]} + 3) & ~int64_t{3};
  return (int64_t{t->dims[2]} * t->dims[3] + 3) & ~int64_t{3};
}

bool DimsValid(const CnnTensor* t) {
  if (t->ndims < 2 || t->ndims > 4) return false;
  for (int32_t k = 0; k < t->ndims; ++k) {
    if (t->dims[k] < 0) return false;
  }
  return true;
}

}  // namespace

uint32_t CnnAlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

void* CnnAlignedAlloc(MemMgr mgr, uint32_t bytes) {
  const uint32_t request = AlignedBlockRequest(bytes);
  if (request == 0) return nullptr;
  void* raw = NuMemAlloc(mgr, request);
  return raw ? AlignedBlockStart(raw) : nullptr;
}

void CnnAlignedFree(MemMgr mgr, void* p) {
  if (p) NuMemFree(mgr, AlignedBlockRaw(p));
}

int32_t CnnTensorReshape(MemMgr mgr, CnnTensor* t) {
  if (t->ndims < 2 || t->ndims > 4) return 0;
  // Stays -1 for a refused shape, which then passes through the release below and ends with null
  // data.
  int64_t need = -1;
  if (DimsValid(t)) {
    const int64_t stride = RowStrideFor(t);
    if (stride <= INT32_MAX) {
      t->rowStride = static_cast<int32_t>(stride);
      need = int64_t{t->dims[0]} * t->dims[1];
      // Testing before multiplying keeps the product within 64 bits.
      if (t->ndims > 2) need = need > kCnnMaxTensorFloats ? -1 : need * stride;
      if (need > kCnnMaxTensorFloats) need = -1;
    }
  }
  if (need >= 0 && need <= t->capacity) return 0;
  // The old block goes first, so the two never exist side by side.
  CnnAlignedFree(mgr, t->data);
  t->data = nullptr;
  t->capacity = 0;
  if (need < 0) return 0;
  t->data = static_cast<float*>(CnnAlignedAlloc(mgr, static_cast<uint32_t>(need * 4)));
  if (t->data != nullptr) t->capacity = static_cast<int32_t>(need);
  return 0;
}

int64_t CnnTensorElements(const CnnTensor* t) {
  int64_t n = 1;
  for (int32_t k = 0; k < t->ndims && k < 4; ++k) {
    if (t->dims[k] < 0) return -1;
    n *= t->dims[k];
    // Saturates but keeps looping, so a later zero still gives 0 and a later negative extent still
    // gives -1.
    if (n > kCnnMaxTensorFloats) n = kCnnMaxTensorFloats + 1;
  }
  return n;
}

int32_t CnnTensorCount(const CnnTensor* t) { return CnnTensorCountRange(t, 0, t->ndims); }

int32_t CnnTensorCountRange(const CnnTensor* t, int32_t from, int32_t to) {
  int64_t n = 1;
  const int32_t end = to < t->ndims ? to : t->ndims;
  for (int32_t k = from > 0 ? from : 0; k < end && k < 4; ++k) {
    n *= t->dims[k];
    // Stops at once, unlike CnnTensorElements: (65536, 65536, 0) gives INT32_MAX here.
    if (n > INT32_MAX || n < INT32_MIN) return n > 0 ? INT32_MAX : INT32_MIN;
  }
  return static_cast<int32_t>(n);
}

int32_t CnnTensorCountFrom(const CnnTensor* t, int32_t from) { return CnnTensorCountRange(t, from, t->ndims); }

float* CnnTensorData(const CnnTensor* t) { return t->data; }

int64_t CnnTensorStorage(const CnnTensor* t) {
  if (!DimsValid(t)) return -1;
  const int64_t need = RowStrideFor(t);
  if (t->ndims == 2 ? t->rowStride != t->dims[1] : t->rowStride < need) return -1;
  const int64_t rows = int64_t{t->dims[0]} * t->dims[1];
  if (rows > kCnnMaxTensorFloats) return kCnnMaxTensorFloats + 1;
  return t->ndims == 2 ? rows : rows * t->rowStride;
}

bool CnnTensorHolds(const CnnTensor* t) {
  if (t == nullptr || t->data == nullptr) return false;
  const int64_t storage = CnnTensorStorage(t);
  return storage >= 0 && storage <= t->capacity;
}
