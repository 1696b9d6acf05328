// Tensors of the CPU network library and the routines the layer types size
// and measure them with. A four-dimensional tensor is (N, C, H, W); channel
// plane (n, c) starts at data + (n * C + c) * rowStride, holds H rows of W
// floats, rows packed, and starts on a 16-byte boundary.
#pragma once

#include <cstdint>

#include "platform/nu_mem.h"

struct CnnTensor {
  int32_t dims[4];    // extents, outermost first; entries at and beyond ndims are not meaningful
  int32_t ndims;      // 2, 3 or 4
  int32_t capacity;   // floats the data block holds; it only grows
  float* data;        // from CnnAlignedAlloc, null until the tensor is first sized
  int32_t rowStride;  // 2 dims: dims[1]; 3 dims: dims[2] rounded up to 4; 4 dims: H * W rounded up to 4
};

// The most floats one tensor may hold (1 GiB). Larger shapes are refused as
// if their block could not be had.
constexpr int64_t kCnnMaxTensorFloats = int64_t{1} << 28;

// Sizes t for its dims and ndims: sets rowStride and, when the storage length
// exceeds the capacity, replaces the data block by one of that length (not
// cleared; the old contents are lost). Returns 0. When no block is had, or
// the dims are negative or too large, the tensor is left with null data and
// capacity 0. An ndims other than 2, 3 and 4 changes nothing.
int32_t CnnTensorReshape(MemMgr mgr, CnnTensor* t);

// Product of dims[0] .. dims[ndims - 1]; 1 when ndims < 1.
int32_t CnnTensorCount(const CnnTensor* t);

// Product of dims[k] for max(from, 0) <= k < min(to, ndims); 1 for an empty range.
int32_t CnnTensorCountRange(const CnnTensor* t, int32_t from, int32_t to);

// Product of dims[k] for max(from, 0) <= k < ndims.
int32_t CnnTensorCountFrom(const CnnTensor* t, int32_t from);

float* CnnTensorData(const CnnTensor* t);

// (value + alignment - 1) rounded down to a multiple of alignment (a power of two).
uint32_t CnnAlignUp(uint32_t value, uint32_t alignment);

// A 16-byte-aligned block of `bytes` from the manager, not cleared; null when
// that fails. CnnAlignedFree releases it; null is ignored.
void* CnnAlignedAlloc(MemMgr mgr, uint32_t bytes);
void CnnAlignedFree(MemMgr mgr, void* p);

// The float count CnnTensorReshape sizes t for (dims[0] * dims[1] for two
// dimensions, dims[0] * dims[1] * rowStride for three and four), or -1 when
// the dims and row stride do not describe a valid layout.
int64_t CnnTensorStorage(const CnnTensor* t);

// The element count without overflow: -1 for negative dims.
int64_t CnnTensorElements(const CnnTensor* t);

// True when t has data and its dims, ndims and row stride describe storage
// that lies within its capacity.
bool CnnTensorHolds(const CnnTensor* t);
