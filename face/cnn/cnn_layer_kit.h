// What the layer types of the CPU network library are built from: a bounded
// reader of description words, a bounded taker of weight runs, the wiring of
// a layer's tensors and the sizing of its outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "face/cnn/cnn_layer.h"
#include "face/cnn/cnn_tensor.h"
#include "face/cnn/kernels/cpu_kernel_records.h"
#include "platform/nu_mem.h"

// The two versions of the library share every format and record; the layer
// types that differ between them are built for each.
enum class CnnVersion { kA, kB };

// Reads description words in order; every read is checked against the end.
class DescCursor {
 public:
  DescCursor(const float* words, int32_t count, int32_t position) : words_(words), count_(count), pos_(position) {}

  // The next word converted toward zero; false past the end or for a word
  // that is not a finite value within the 32-bit integer range.
  bool Int(int32_t* v);
  // The next word as a float; false past the end or for a non-finite word.
  bool Float(float* v);
  // Moves past n words; false when fewer remain.
  bool Skip(int32_t n);
  int32_t position() const { return pos_; }

 private:
  const float* words_;
  int32_t count_;
  int32_t pos_;
};

// Hands out consecutive runs of the weights array.
class WeightCursor {
 public:
  WeightCursor(const float* weights, int32_t count) : weights_(weights), count_(count) {}
  // The next run of n floats, or null when fewer than n remain (n below 0
  // included); the position then stays.
  const float* Take(int64_t n);
  int64_t position() const { return pos_; }

 private:
  const float* weights_;
  int64_t count_;
  int64_t pos_ = 0;
};

// The tensors a wiring can reach.
struct WiringContext {
  CnnTensor* tensors;
  int32_t tensorCount;
  CnnTensor* input;
  CnnTensor* convScratch;
  CnnTensor* softmaxScratch;
  CnnTensor* normBuffer;  // version B only
  CnnTensor* normValues;  // version B only
};

// The operations of one layer type, in the order the build calls them. The
// reader installs the reshape and forward operations in the layer.
struct CnnLayerKind {
  int32_t (*read)(MemMgr mgr, CnnLayer* layer, DescCursor& desc);
  int32_t (*wire)(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc);
  int32_t (*takeWeights)(CnnLayer* layer, WeightCursor& weights);  // null for types without weights
};

// The kind of a type code in a version, or null when the version lacks it.
const CnnLayerKind* FindLayerKind(CnnVersion version, int32_t type);

// A zeroed parameter block of the layer's own: 4 when none is had.
template <class Params>
int32_t NewParams(MemMgr mgr, CnnLayer* layer, Params** out) {
  void* p = NuMemAlloc(mgr, sizeof(Params));
  if (p == nullptr) return kCnnNoMemory;
  std::memset(p, 0, sizeof(Params));
  layer->params = p;
  *out = static_cast<Params*>(p);
  return kCnnOk;
}

template <class Params>
Params* ParamsOf(CnnLayer* layer) {
  return static_cast<Params*>(layer->params);
}

// Accepted tensor counts of a wiring: min .. max (max -1: no limit).
struct CountRule {
  int32_t min;
  int32_t max;
};
constexpr CountRule kOne = {1, 1};
constexpr CountRule kAtLeastOne = {1, -1};

// Reads the wiring words: inputCount, the input ids, outputCount, the output
// ids. 2 for counts outside the rules, ids outside the table, an input no
// earlier layer has produced, an output named twice, or an output that is
// also an input (allowed for the one input and output of an in-place type);
// 4 when the pointer arrays cannot be had.
int32_t ReadWiring(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc, CountRule inputs,
                   CountRule outputs, bool inPlaceAllowed);

// An in-place layer whose output is its input: the output is left as it is.
inline bool IsInPlace(const CnnLayer* layer) { return layer->outputs[0] == layer->inputs[0]; }

// Gives t the shape and sizes it: 2 for a shape outside 2 to 4 dimensions or
// with an extent below 1, or too large; 4 when no block is had.
int32_t ResizeTensor(MemMgr mgr, CnnTensor* t, int32_t ndims, const int64_t* dims);

// The wiring's step for an output: ResizeTensor, then the whole storage is cleared.
int32_t ShapeOutput(MemMgr mgr, CnnTensor* t, int32_t ndims, const int64_t* dims);

// Grows a scratch tensor's block to at least `floats` (cleared when grown);
// 2 when too large, 4 when no block is had.
int32_t GrowScratch(MemMgr mgr, CnnTensor* t, int64_t floats);

// t's dims as 64-bit values.
void DimsOf(const CnnTensor* t, int64_t* dims);

// Same ndims and the same dims over them.
bool SameShape(const CnnTensor* a, const CnnTensor* b);

// A four-dimensional tensor as a kernel map (C, H, W, rowStride, data).
FeatureMap MapOf(const CnnTensor* t);

// The kernels only read through these: slopes and biases in the weights.
inline CnnVector ReadOnlyVector(int32_t count, const float* data) { return {count, const_cast<float*>(data)}; }

// Memory copy of the version: the C library's in version A, NuMemCpy in B.
template <CnnVersion V>
inline void CopyFloats(float* dst, const float* src, int64_t count) {
  if (count <= 0) return;
  if constexpr (V == CnnVersion::kA) {
    std::memcpy(dst, src, static_cast<size_t>(count) * sizeof(float));
  } else {
    NuMemCpy(dst, src, static_cast<size_t>(count) * sizeof(float));
  }
}
