// Build, forward pass and release of both library versions, from one body
// per operation with the version as a parameter.
#include "face/cnn/cnn_net.h"

#include "face/cnn/cnn_layer_kit.h"

namespace {

// At most this many tensors: ids 10000 + index and 20000 + index must not overlap.
constexpr int32_t kMaxTensors = 10000;

// Tells the two network structs apart at compile time. Only cnn_b::CnnNet has normBuffer and
// normValues, so code that touches them must sit under if constexpr on this flag, or the cnn_a
// instantiation does not compile.
template <class Net>
constexpr bool kHasNormScratch = false;
template <>
constexpr bool kHasNormScratch<cnn_b::CnnNet> = true;

// Derived from the scratch flag, so the one specialisation above settles both the fields and the
// version of a network struct.
template <class Net>
constexpr CnnVersion kVersionOf = kHasNormScratch<Net> ? CnnVersion::kB : CnnVersion::kA;

// A count of 0 still allocates one element, so null means only a refused count or a failed
// allocation. The limit keeps the byte size within INT32_MAX: for a 4-byte T, at most 536870911
// elements. Release depends on the zero fill, because it reads pointers that a failed build may
// not have set.
template <class T>
T* NewZeroed(MemMgr mgr, int64_t count) {
  if (count < 0 || count > INT32_MAX / static_cast<int64_t>(sizeof(T))) return nullptr;
  void* p = NuMemAlloc(mgr, static_cast<size_t>(count > 0 ? count : 1) * sizeof(T));
  if (p != nullptr) NuMemSet(p, 0, static_cast<size_t>(count > 0 ? count : 1) * sizeof(T));
  return static_cast<T*>(p);
}

void FreeTensorRecord(MemMgr mgr, CnnTensor* t) {
  if (t == nullptr) return;
  CnnAlignedFree(mgr, t->data);
  NuMemFree(mgr, t);
}

// Also cleans up after a failed build, so any pointer in the network may still be null. Params are
// freed as a single block: whatever they point at, such as the shared scratch tensors or the
// weights, must be owned elsewhere.
template <class Net>
void Release(MemMgr mgr, Net* net) {
  if (net == nullptr) return;
  if (net->layers != nullptr) {
    for (int32_t i = 0; i < net->layerCount; ++i) {
      NuMemFree(mgr, net->layers[i].params);
      NuMemFree(mgr, net->layers[i].inputs);
      NuMemFree(mgr, net->layers[i].outputs);
    }
    NuMemFree(mgr, net->layers);
  }
  if (net->tensors != nullptr) {
    // Table tensors are elements of one array, so only their data is freed one by one;
    // FreeTensorRecord is for tensors allocated singly.
    for (int32_t i = 0; i < net->tensorCount; ++i) CnnAlignedFree(mgr, net->tensors[i].data);
    NuMemFree(mgr, net->tensors);
  }
  FreeTensorRecord(mgr, net->convScratch);
  FreeTensorRecord(mgr, net->input);
  FreeTensorRecord(mgr, net->softmaxScratch);
  if constexpr (kHasNormScratch<Net>) {
    FreeTensorRecord(mgr, net->normBuffer);
    FreeTensorRecord(mgr, net->normValues);
  }
  NuMemFree(mgr, net);
}

// Build and Forward call this before they form the same product in int32_t to size the input
// tensor.
bool InputSizeValid(int32_t channels, int32_t width, int32_t height) {
  return channels >= 1 && width >= 1 && height >= 1 && int64_t{channels} * width * height <= kCnnMaxTensorFloats;
}

// Runs each description entry through its kind's read, wire and takeWeights. All layers share one
// description cursor and one weight cursor, so a step that consumes too few or too many words
// shifts everything read after it.
template <class Net>
int32_t BuildLayers(MemMgr mgr, Net* net, DescCursor& desc, const float* weights, int32_t weightCount) {
  // The last two members are the Normalize scratch tensors; they stay null in version A.
  WiringContext ctx = {net->tensors,        net->tensorCount, net->input, net->convScratch,
                       net->softmaxScratch, nullptr,          nullptr};
  if constexpr (kHasNormScratch<Net>) {
    ctx.normBuffer = net->normBuffer;
    ctx.normValues = net->normValues;
  }
  WeightCursor run(weights, weightCount);
  for (int32_t i = 0; i < net->layerCount; ++i) {
    CnnLayer* layer = &net->layers[i];
    int32_t type;
    if (!desc.Int(&type)) return kCnnBadDescription;
    layer->type = type;
    const CnnLayerKind* kind = FindLayerKind(kVersionOf<Net>, type);
    if (kind == nullptr) return kCnnBadDescription;
    int32_t result = kind->read(mgr, layer, desc);
    // Wiring follows read because the ids come after the parameter words. Weights come last
    // because their number can depend on the wired input: NormalizeWire sets the scale count that
    // NormalizeWeights takes.
    if (result == kCnnOk) result = kind->wire(mgr, layer, ctx, desc);
    if (result == kCnnOk && kind->takeWeights != nullptr) result = kind->takeWeights(layer, run);
    if (result != kCnnOk) return result;
  }
  return kCnnOk;
}

template <class Net>
int32_t Build(MemMgr mgr, Net** out, const float* descWords, int32_t descCount, const float* weights,
              int32_t weightCount, int32_t channels, int32_t width, int32_t height) {
  // At least two description words are required, so both header counts are present when they are
  // read below.
  if (out == nullptr || descWords == nullptr || descCount < 2 || weightCount < 0 ||
      (weights == nullptr && weightCount > 0) || !InputSizeValid(channels, width, height)) {
    return kCnnBadDescription;
  }
  DescCursor desc(descWords, descCount, 0);
  int32_t layerCount, tensorCount;
  desc.Int(&layerCount);
  desc.Int(&tensorCount);
  // An entry takes at least its type word, so the words after the header bound the layer count: 10
  // words allow at most 8 layers. This keeps a bad count from causing a large allocation.
  if (!(layerCount >= 1 && layerCount <= descCount - 2) || !(tensorCount >= 1 && tensorCount <= kMaxTensors)) {
    return kCnnBadDescription;
  }
  Net* net = NewZeroed<Net>(mgr, 1);
  if (net == nullptr) return kCnnNoMemory;
  // Stays at kCnnNoMemory unless BuildLayers runs, so a failed allocation below needs no return of
  // its own and reaches the common release at the end.
  int32_t result = kCnnNoMemory;
  net->layerCount = layerCount;
  net->tensorCount = tensorCount;
  net->layers = NewZeroed<CnnLayer>(mgr, layerCount);
  net->tensors = NewZeroed<CnnTensor>(mgr, tensorCount);
  net->input = NewZeroed<CnnTensor>(mgr, 1);
  if (net->layers != nullptr && net->tensors != nullptr && net->input != nullptr) {
    CnnTensor* in = net->input;
    // For 3 channels, width 640 and height 480 the dims are 1, 3, 480, 640 and the capacity is
    // 921600 floats, or 3686400 bytes.
    in->ndims = 4;
    in->dims[0] = 1;
    in->dims[1] = channels;
    in->dims[2] = height;
    in->dims[3] = width;
    in->capacity = channels * width * height;
    in->data = static_cast<float*>(CnnAlignedAlloc(mgr, static_cast<uint32_t>(in->capacity) * 4u));
    if (in->data == nullptr) in->capacity = 0;
  }
  if (net->input != nullptr && net->input->data != nullptr) {
    NuMemSet(net->input->data, 0, static_cast<size_t>(net->input->capacity) * sizeof(float));
    // Scratch records start zeroed, with no data. The Normalize layers grow theirs while they are
    // wired, so the records must exist before BuildLayers copies their pointers into the context.
    net->convScratch = NewZeroed<CnnTensor>(mgr, 1);
    net->softmaxScratch = NewZeroed<CnnTensor>(mgr, 1);
    bool scratchReady = net->convScratch != nullptr && net->softmaxScratch != nullptr;
    if constexpr (kHasNormScratch<Net>) {
      net->normBuffer = NewZeroed<CnnTensor>(mgr, 1);
      net->normValues = NewZeroed<CnnTensor>(mgr, 1);
      scratchReady = scratchReady && net->normBuffer != nullptr && net->normValues != nullptr;
    }
    if (scratchReady) result = BuildLayers(mgr, net, desc, weights, weightCount);
  }
  if (result != kCnnOk) {
    Release(mgr, net);
    return result;
  }
  *out = net;
  return kCnnOk;
}

// Every tensor the layer touches holds its shape (the Input layer checks the
// network's input tensor itself).
bool LayerTensorsHold(const CnnLayer* layer) {
  // A false result makes Forward skip the layer; it does not end the pass.
  if (layer->forward == nullptr) return false;
  for (int32_t k = 0; k < layer->inputCount; ++k) {
    if (layer->type != kCnnInput && !CnnTensorHolds(layer->inputs[k])) return false;
  }
  for (int32_t k = 0; k < layer->outputCount; ++k) {
    if (!CnnTensorHolds(layer->outputs[k])) return false;
  }
  return true;
}

// Copies the input into the network's own tensor, then runs the layers in description order. The
// argument checks come before any change to the network.
template <class Net>
int32_t Forward(MemMgr mgr, Net* net, const float* input, int32_t channels, int32_t width, int32_t height,
                int32_t reshape) {
  if (net == nullptr || input == nullptr || !InputSizeValid(channels, width, height)) return kCnnBadDescription;
  if constexpr (kVersionOf<Net> == CnnVersion::kB) {
    if (net->layers[0].type != kCnnInput) return kCnnBadDescription;
  }
  CnnTensor* in = net->input;
  const int32_t count = channels * width * height;
  // Without reshape only the total is compared, and the stored dims stay in force: a network set
  // up for 1 x 480 x 640 also accepts 1 x 640 x 480, since both hold 307200 floats.
  if (reshape == 0 && count != CnnTensorCount(in)) return kCnnBadDescription;
  if (count > in->capacity) {
    if (kVersionOf<Net> == CnnVersion::kA) return kCnnBadDescription;
    CnnAlignedFree(mgr, in->data);
    // Cleared before the allocation so that capacity matches data if it fails; a later call then
    // finds too little room and allocates again.
    in->capacity = 0;
    in->data = static_cast<float*>(CnnAlignedAlloc(mgr, static_cast<uint32_t>(count) * 4u));
    if (in->data == nullptr) return kCnnNoMemory;
    in->capacity = count;
  }
  // dims[0] keeps the 1 set by Build.
  if (reshape != 0) {
    in->dims[1] = channels;
    in->dims[2] = height;
    in->dims[3] = width;
  }
  CopyFloats<kVersionOf<Net>>(in->data, input, count);
  for (int32_t i = 0; i < net->layerCount; ++i) {
    CnnLayer* layer = &net->layers[i];
    // Reshape runs right before the layer's own forward, not in a separate pass, so the earlier
    // layers have already updated the shapes it reads.
    if (reshape != 0 && layer->reshape != nullptr) layer->reshape(mgr, layer);
    if (LayerTensorsHold(layer)) layer->forward(layer);
  }
  return kCnnOk;
}

// The index is the description id without its offset: output id 20007 is index 7. The tensor stays
// owned by the network and is gone after Release.
template <class Net>
CnnTensor* GetTensor(Net* net, int32_t index) {
  if (net == nullptr || index < 0 || index >= net->tensorCount) return nullptr;
  return &net->tensors[index];
}

}  // namespace

namespace cnn_a {

// The template's Net is deduced from the pointer type, which selects version A here; the cnn_b
// functions below select version B the same way.
int32_t CnnNetBuild(MemMgr mgr, CnnNet** out, const float* desc, int32_t descWords, const float* weights,
                    int32_t weightCount, int32_t channels, int32_t width, int32_t height) {
  return Build(mgr, out, desc, descWords, weights, weightCount, channels, width, height);
}

int32_t CnnNetForward(MemMgr mgr, CnnNet* net, const float* input, int32_t channels, int32_t width, int32_t height,
                      int32_t reshape) {
  return Forward(mgr, net, input, channels, width, height, reshape);
}

void CnnNetRelease(MemMgr mgr, CnnNet* net) { Release(mgr, net); }

CnnTensor* CnnNetGetTensor(CnnNet* net, int32_t index) { return GetTensor(net, index); }

}  // namespace cnn_a

namespace cnn_b {

int32_t CnnNetBuild(MemMgr mgr, CnnNet** out, const float* desc, int32_t descWords, const float* weights,
                    int32_t weightCount, int32_t channels, int32_t width, int32_t height) {
  return Build(mgr, out, desc, descWords, weights, weightCount, channels, width, height);
}

int32_t CnnNetForward(MemMgr mgr, CnnNet* net, const float* input, int32_t channels, int32_t width, int32_t height,
                      int32_t reshape) {
  return Forward(mgr, net, input, channels, width, height, reshape);
}

void CnnNetRelease(MemMgr mgr, CnnNet* net) { Release(mgr, net); }

CnnTensor* CnnNetGetTensor(CnnNet* net, int32_t index) { return GetTensor(net, index); }

}  // namespace cnn_b
