/*
 * Supplies the checked building blocks of the layer types. The cursors hand out description words
 * and weight runs in order and move on only when a request succeeds. The wiring turns ids into
 * pointers to entries of the shared tensor table, and the sizing functions validate a shape before
 * they touch the tensor. Layers have to be wired in execution order, because an input without data
 * is refused and a tensor gets its data when its producer's output is sized.
 */
#include "face/cnn/cnn_layer_kit.h"

#include <cmath>

// Fractions are dropped, so 2.9 gives 2 and -2.9 gives -2. The range test is written as a negation
// so that a NaN, which fails both comparisons, is rejected too. On failure neither v nor the
// position changes.
bool DescCursor::Int(int32_t* v) {
  if (pos_ < 0 || pos_ >= count_) return false;
  const float w = words_[pos_];
  // Conversion toward zero of any finite value above -2^31 - 1 and below 2^31.
  if (!(w > -2147483649.0f && w < 2147483648.0f)) return false;
  *v = static_cast<int32_t>(w);
  ++pos_;
  return true;
}

bool DescCursor::Float(float* v) {
  if (pos_ < 0 || pos_ >= count_) return false;
  const float w = words_[pos_];
  if (!std::isfinite(w)) return false;
  *v = w;
  ++pos_;
  return true;
}

bool DescCursor::Skip(int32_t n) {
  // Comparing with the words left, instead of adding n to the position, avoids an integer overflow
  // for a large n.
  if (n < 0 || pos_ < 0 || n > count_ - pos_) return false;
  pos_ += n;
  return true;
}

// The run points into the weights array itself, so that array has to outlive whatever keeps the
// pointer.
const float* WeightCursor::Take(int64_t n) {
  if (n < 0 || n > count_ - pos_) return nullptr;
  const float* run = weights_ + pos_;
  pos_ += n;
  return run;
}

namespace {

// Reads a count and that many ids (base + table index) into a new pointer
// array, which the layer owns from then on.
int32_t ReadTensorList(MemMgr mgr, const WiringContext& ctx, DescCursor& desc, CountRule rule, int32_t base,
                       int32_t* count, CnnTensor*** list) {
  int32_t n;
  if (!desc.Int(&n)) return kCnnBadDescription;
  // A negative maximum means that there is no upper limit.
  if (n < rule.min || (rule.max >= 0 && n > rule.max)) return kCnnBadDescription;
  auto** array = static_cast<CnnTensor**>(NuMemAlloc(mgr, static_cast<size_t>(n) * sizeof(CnnTensor*)));
  if (array == nullptr) return kCnnNoMemory;
  *list = array;
  *count = n;
  // The layer already holds the array here, so an early return leaves it attached, with the
  // entries from k on not yet filled.
  for (int32_t k = 0; k < n; ++k) {
    int32_t id;
    if (!desc.Int(&id)) return kCnnBadDescription;
    // With base 10000, id 10002 is table entry 2. The 64-bit difference cannot wrap for a very
    // negative id.
    const int64_t index = int64_t{id} - base;
    if (index < 0 || index >= ctx.tensorCount) return kCnnBadDescription;
    array[k] = &ctx.tensors[index];
  }
  return kCnnOk;
}

}  // namespace

int32_t ReadWiring(MemMgr mgr, CnnLayer* layer, const WiringContext& ctx, DescCursor& desc, CountRule inputs,
                   CountRule outputs, bool inPlaceAllowed) {
  // Inputs and outputs use different id bases but address the same table, which is why overlaps
  // are found below by comparing pointers.
  int32_t result = ReadTensorList(mgr, ctx, desc, inputs, 10000, &layer->inputCount, &layer->inputs);
  if (result != kCnnOk) return result;
  result = ReadTensorList(mgr, ctx, desc, outputs, 20000, &layer->outputCount, &layer->outputs);
  if (result != kCnnOk) return result;
  for (int32_t k = 0; k < layer->inputCount; ++k) {
    if (layer->inputs[k]->data == nullptr) return kCnnBadDescription;
  }
  for (int32_t k = 0; k < layer->outputCount; ++k) {
    CnnTensor* out = layer->outputs[k];
    for (int32_t j = 0; j < k; ++j) {
      if (layer->outputs[j] == out) return kCnnBadDescription;
    }
    for (int32_t j = 0; j < layer->inputCount; ++j) {
      const bool inPlace = inPlaceAllowed && layer->inputCount == 1 && layer->outputCount == 1;
      if (layer->inputs[j] == out && !inPlace) return kCnnBadDescription;
    }
  }
  return kCnnOk;
}

int32_t ResizeTensor(MemMgr mgr, CnnTensor* t, int32_t ndims, const int64_t* dims) {
  if (ndims < 2 || ndims > 4) return kCnnBadDescription;
  for (int32_t k = 0; k < ndims; ++k) {
    if (dims[k] < 1 || dims[k] > kCnnMaxTensorFloats) return kCnnBadDescription;
  }
  // The shape is tried on a copy, so a refused one leaves t as it was. The stride computed here
  // only serves the size check.
  CnnTensor shaped = *t;
  shaped.ndims = ndims;
  for (int32_t k = 0; k < ndims; ++k) shaped.dims[k] = static_cast<int32_t>(dims[k]);
  shaped.rowStride = ndims == 2 ? shaped.dims[1] : 0;
  if (ndims > 2) {
    // Padding applies to a row in three dimensions and to a whole plane in four: a row of 5 takes
    // 8 floats and a 3 by 5 plane of 15 takes 16. Two dimensions stay unpadded.
    const int64_t row = ndims == 3 ? dims[2] : dims[2] * dims[3];
    if (row > kCnnMaxTensorFloats) return kCnnBadDescription;
    shaped.rowStride = static_cast<int32_t>((row + 3) & ~int64_t{3});
  }
  const int64_t storage = CnnTensorStorage(&shaped);
  if (storage < 0 || storage > kCnnMaxTensorFloats) return kCnnBadDescription;
  for (int32_t k = 0; k < ndims; ++k) t->dims[k] = shaped.dims[k];
  t->ndims = ndims;
  CnnTensorReshape(mgr, t);
  // The reshape call's outcome is read from the data pointer, which is null when no block was had.
  return t->data == nullptr ? kCnnNoMemory : kCnnOk;
}

// Unlike ResizeTensor alone, this leaves no old values in the storage, padding included.
int32_t ShapeOutput(MemMgr mgr, CnnTensor* t, int32_t ndims, const int64_t* dims) {
  const int32_t result = ResizeTensor(mgr, t, ndims, dims);
  if (result != kCnnOk) return result;
  NuMemSet(t->data, 0, static_cast<size_t>(CnnTensorStorage(t)) * sizeof(float));
  return kCnnOk;
}

int32_t GrowScratch(MemMgr mgr, CnnTensor* t, int64_t floats) {
  if (floats < 0 || floats > kCnnMaxTensorFloats) return kCnnBadDescription;
  if (t->data != nullptr && floats <= t->capacity) return kCnnOk;
  // The old contents are not carried over. The capacity drops to 0 before the allocation, so a
  // failure leaves a tensor that claims no room.
  CnnAlignedFree(mgr, t->data);
  t->capacity = 0;
  // A request for 0 floats still allocates one, so success always means a non-null block.
  const int64_t size = floats > 0 ? floats : 1;
  t->data = static_cast<float*>(CnnAlignedAlloc(mgr, static_cast<uint32_t>(size * 4)));
  if (t->data == nullptr) return kCnnNoMemory;
  t->capacity = static_cast<int32_t>(size);
  NuMemSet(t->data, 0, static_cast<size_t>(size) * sizeof(float));
  return kCnnOk;
}

// The caller's array has to hold four entries; missing dimensions become 1, so a 1 by 10 tensor
// gives 1, 10, 1, 1.
void DimsOf(const CnnTensor* t, int64_t* dims) {
  for (int32_t k = 0; k < 4; ++k) dims[k] = k < t->ndims ? t->dims[k] : 1;
}

bool SameShape(const CnnTensor* a, const CnnTensor* b) {
  if (a->ndims != b->ndims) return false;
  for (int32_t k = 0; k < a->ndims && k < 4; ++k) {
    if (a->dims[k] != b->dims[k]) return false;
  }
  return true;
}

// The map shares the tensor's data and leaves out dims[0]. It goes stale when the tensor is
// resized.
FeatureMap MapOf(const CnnTensor* t) { return {t->dims[1], t->dims[2], t->dims[3], t->rowStride, t->data}; }
