/*
 * Runs a network layer by layer: each step copies the current tensor descriptors into the layer's
 * parameter block, does what its type needs, calls its forward entry and passes the outputs on to
 * later layers. The first run, while runCount is 0, also acquires and releases pooled memory as
 * blobs come into use and die; the memory pointers it leaves in the descriptors serve all later
 * runs. Outputs are then read back by name, and only a complete read-back advances runCount. A
 * failure after the layers have started releases the network, so a half-planned first run is never
 * resumed.
 */
#include <cstdlib>
#include <cstring>

#include "segnet/forward_table.h"
#include "segnet/gpu_errors.h"
#include "segnet/gpu_memory.h"
#include "segnet/gpu_net.h"
#include "segnet/layer_blocks.h"
#include "segnet/layer_params.h"
#include "segnet/net_description.h"
#include "segnet/tensor_planner.h"

// Networks run in order and the first failure ends the loop, so later ones are not started. If
// that failure emptied slot 1, the next call runs network 0 again and then stops at slot 1 with
// kGpuErrSetArgument.
int32_t GpuNetSetRun(GpuNet** set, int32_t count, GpuNetIoRecord* records) {
  if (set == nullptr || records == nullptr) return kGpuErrSetArgument;
  for (int32_t i = 0; i < count; ++i) {
    if (set[i] == nullptr) return kGpuErrSetArgument;
    GpuNetIoRecord& r = records[i];
    const int32_t err = GpuNetRun(r.inputCount, r.inputs, &set[i], r.outputCount, r.outputs);
    if (err != kGpuOk) return err;
  }
  return kGpuOk;
}

namespace {

// Compares blob numbers alone, because the producer's and the consumers' entries for one blob may
// differ in the other bits of the packed id.
bool ReadAfter(const GpuLayerRecord* layers, int32_t layerCount, int32_t i, uint32_t blob) {
  for (int32_t j = i + 1; j < layerCount; ++j) {
    for (int32_t k = 0; k < layers[j].inputCount; ++k) {
      if (GpuBlobOf(layers[j].inputs[k].packedId) == blob) return true;
    }
  }
  return false;
}

}  // namespace

// Works only in the first run. If layer 1 writes blob 5 and layers 2 and 3 read it, the call after
// layer 2 keeps its memory because layer 3 still needs it, and the call after layer 3 releases it.
int32_t GpuNetReleaseDeadTensors(int32_t i, int32_t layerCount, GpuNetContext* ctx, GpuLayerRecord* layers) {
  if (ctx->runCount > 0) return kGpuOk;
  const bool last = i == layerCount - 1;
  GpuLayerRecord& layer = layers[i];
  if (i > 0) {
    for (int32_t k = 0; k < layer.inputCount; ++k) {
      GpuTensorDesc& t = layer.inputs[k];
      // Network outputs are read by the host after the last layer, so their memory has to outlive
      // the loop.
      if (GpuClassOf(t.packedId) == kGpuClassOutput) continue;
      if (last || !ReadAfter(layers, layerCount, i, GpuBlobOf(t.packedId))) GpuMemRelease(&t);
    }
  }
  for (int32_t k = 0; k < layer.outputCount; ++k) {
    const GpuTensorDesc& o = layer.outputs[k];
    if (!last) {
      for (int32_t j = i + 1; j < layerCount; ++j) {
        for (int32_t m = 0; m < layers[j].inputCount; ++m) {
          GpuTensorDesc& d = layers[j].inputs[m];
          if (GpuBlobOf(d.packedId) != GpuBlobOf(o.packedId)) continue;
          // The consumer takes over the producer's shape and memory but keeps its own packed id,
          // whose allocation and class bits may differ. This copy is how a later layer finds its
          // input memory, in this run and in the following ones.
          const uint32_t keep = d.packedId;
          d = o;
          d.packedId = keep;
        }
      }
    }
    if (GpuClassOf(o.packedId) == kGpuClassOutput) {
      for (int32_t n = 0; n < ctx->outputDescCount; ++n) {
        // GpuNetReadOutputs works from these descriptors, so the memory chosen in the first run is
        // recorded here.
        if (ctx->outputDescs[n].packedId == o.packedId) ctx->outputDescs[n].memory = o.memory;
      }
    }
  }
  return kGpuOk;
}

// The caller may list outputs in any order: the name gives the blob number, and the blob number
// gives the descriptor. The entry count has to equal both stored counts, so a partial read is
// refused.
int32_t GpuNetReadOutputs(int32_t outputCount, GpuNetIoEntry* outputs, GpuNet* net) {
  GpuNetContext* ctx = net->context;
  if (outputCount != ctx->outputBlobCount || outputCount != ctx->outputDescCount) {
    return kGpuErrOutputs;
  }
  if (outputCount > 0 && outputs == nullptr) return kGpuErrOutputs;
  for (int32_t e = 0; e < outputCount; ++e) {
    const int32_t blob = GpuNetFindBlob(outputs[e].name, outputCount, ctx->outputNames);
    if (blob < 0) return kGpuErrOutputs;
    const GpuTensorDesc* tensor = nullptr;
    for (int32_t n = 0; n < ctx->outputDescCount && tensor == nullptr; ++n) {
      if (static_cast<int32_t>(GpuBlobOf(ctx->outputDescs[n].packedId)) == blob) {
        tensor = &ctx->outputDescs[n];
      }
    }
    if (tensor == nullptr || GpuReadOutput(ctx, tensor, &outputs[e]) != kGpuOk) {
      return kGpuErrOutputs;
    }
  }
  if (ctx->runCount == 0) {
    for (int32_t n = 0; n < ctx->outputDescCount; ++n) {
      // GpuNetReleaseDeadTensors skipped the network outputs, so their pool records are marked
      // free here, after the reading.
      if (ctx->outputDescs[n].memory != nullptr) ctx->outputDescs[n].memory->inUse = 0;
    }
  }
  ctx->nextKernelInstance = 0;
  // From now on nothing is acquired or released in a run; the memory pointers of the first run are
  // reused. A failed read returns before this line.
  ctx->runCount += 1;
  return kGpuOk;
}

namespace {

// Borrowed pointers for the length of one GpuNetRun; nothing here is owned.
struct RunState {
  GpuNet* net;
  GpuNetContext* ctx;
  int32_t inputCount;
  const GpuNetIoEntry* inputs;
};

// Context, element type and descriptor copies of the layer's block; on the
// first run each refreshed output first takes its pooled object.
int32_t RefreshBlock(RunState& s, GpuLayerRecord& layer, bool acquire) {
  // The layout tells where this layer type's block keeps each field, with kNoField for one it
  // lacks, so one routine serves all block types.
  const LayerBlockLayout* layout = GpuLayerBlockLayout(layer.type);
  if (layout == nullptr || layer.params == nullptr) return kGpuErrLayerType;
  void* block = layer.params;
  BlockField<GpuNetContext*>(block, layout->ctx) = s.ctx;
  if (layout->elemType != kNoField) BlockField<uint32_t>(block, layout->elemType) = kGpuElemF32;
  // Output conversion is left out because TypeSteps gives it one of the context's output buffers
  // instead of a pooled object.
  if (acquire && s.ctx->runCount == 0 && layer.type != kLayerOutputConvert) {
    for (int32_t k = 0; k < layer.outputCount; ++k) {
      const int32_t err = GpuMemAcquire(s.ctx, &layer.outputs[k]);
      if (err != kGpuOk) return err;
    }
  }
  // The layer is about to write its outputs: a host copy that an earlier layer
  // left on one of their pooled records (the detection output gathers its
  // inputs) no longer holds the record's data.
  for (int32_t k = 0; k < layer.outputCount; ++k) {
    GpuMemRecord* rec = layer.outputs[k].memory;
    if (rec != nullptr && rec->storageKind == kGpuStorageHostCopy) {
      rec->storageKind = kGpuStorageImage;
      rec->hostPtr = nullptr;
    }
  }
  if (layout->out != kNoField && layer.outputCount > 0) {
    // The block holds the descriptor by value, memory pointer included, so this copy has to come
    // after the acquisition above.
    BlockField<GpuTensorDesc>(block, layout->out) = layer.outputs[0];
  }
  for (int k = 0; k < layout->inCopies && k < layer.inputCount; ++k) {
    BlockField<GpuTensorDesc>(block, layout->in[k]) = layer.inputs[k];
  }
  if (layout->inArray != kNoField) {
    BlockField<int32_t>(block, layout->inCount) = layer.inputCount;
    // Arrays are passed by pointer, unlike the copies above, so the block sees later changes to
    // the layer's descriptors.
    BlockField<GpuTensorDesc*>(block, layout->inArray) = layer.inputs;
  }
  if (layout->outArray != kNoField) {
    BlockField<int32_t>(block, layout->outCount) = layer.outputCount;
    BlockField<GpuTensorDesc*>(block, layout->outArray) = layer.outputs;
  }
  return kGpuOk;
}

int32_t MatchHostInput(RunState& s, GpuLayerRecord& layer) {
  auto* p = static_cast<InputLayerParams*>(layer.params);
  if (s.inputCount < 1 || s.inputs == nullptr || layer.outputCount < 1) return kGpuErrNoHostInput;
  // The smaller count bounds the name search: with 2 host entries and 3 input blobs, only the
  // first 2 names can match.
  const int32_t searched = s.inputCount < s.ctx->inputBlobCount ? s.inputCount : s.ctx->inputBlobCount;
  const auto blob = static_cast<int32_t>(GpuBlobOf(layer.outputs[0].packedId));
  for (int32_t e = 0; e < s.inputCount; ++e) {
    const GpuNetIoEntry& h = s.inputs[e];
    // An unknown name gives a negative result, which never equals a blob number, so that entry is
    // passed over. Of two entries with the same name the first one wins.
    if (GpuNetFindBlob(h.name, searched, s.ctx->inputNames) != blob) continue;
    p->channels = h.channels;
    p->width = h.width;
    p->height = h.height;
    p->elemType = h.elemType;
    // Only the pointer is stored, so the host data must stay valid while the layers run.
    p->data = h.data;
    return kGpuOk;
  }
  return kGpuErrNoHostInput;
}

// Rounds each plane up to a multiple of 4 floats: height 3 and width 5 give 15, rounded to 16, so
// 2 channels take 32. Empty shapes still ask for one float, so a null result means that memory ran
// out.
float* ZeroFloats(const GpuTensorDesc& t) {
  const size_t plane = (static_cast<size_t>(t.height) * static_cast<size_t>(t.width) + 3u) & ~static_cast<size_t>(3);
  const size_t channels = t.channels > 0 ? static_cast<size_t>(t.channels) : 1u;
  return static_cast<float*>(std::calloc(channels * (plane > 0 ? plane : 1u), sizeof(float)));
}

// Host arrays of a detection output: every channel of each input and of the
// output, so that the gather and the read-back stay inside them.
int32_t PrepareDetectionHost(GpuLayerRecord& layer) {
  auto* p = static_cast<DetectionOutputLayerParams*>(layer.params);
  for (int k = 0; k < kDetectionInputs; ++k) {
    // Sized from the block's descriptor copies, so RefreshBlock has to run first. The arrays are
    // made once and kept for later runs.
    if (p->hostIn[k].data == nullptr) p->hostIn[k].data = ZeroFloats(p->in[k]);
    if (p->hostIn[k].data == nullptr) return kGpuErrGpuMemory;
    p->hostIn[k].count = p->in[k].width;
  }
  GpuMemRecord* rec = layer.outputs[0].memory;
  if (rec == nullptr) return kGpuErrGpuMemory;
  if (p->hostOut.data == nullptr) {
    p->hostOut.data = ZeroFloats(p->out);
    if (p->hostOut.data == nullptr) return kGpuErrGpuMemory;
  }
  // Attached on every run: the refresh above has just ended any host copy of
  // the record.
  rec->storageKind = kGpuStorageHostCopy;
  rec->hostPtr = p->hostOut.data;
  return kGpuOk;
}

// Runs after RefreshBlock and before the forward call, because several cases patch what the
// refresh has just written.
int32_t TypeSteps(RunState& s, GpuLayerRecord& layer) {
  switch (layer.type) {
    case kLayerInput:
      return MatchHostInput(s, layer);
    case kLayerInnerProduct:
      return layer.outputs[0].rank == 1 ? kGpuOk : kGpuErrOutputs;
    case kLayerOutputConvert: {
      GpuTensorDesc& out = layer.outputs[0];
      for (const GpuTensorDesc& slot : s.ctx->outputBuffers) {
        if (slot.packedId == out.packedId && slot.memory != nullptr) {
          out.memory = slot.memory;
          // The refresh copied the descriptor before its memory was known, so the block's copy has
          // to be set as well as the layer's own.
          static_cast<OutputConvertParams*>(layer.params)->out.memory = slot.memory;
          return kGpuOk;
        }
      }
      return kGpuErrOutputs;
    }
    case kLayerDetectionOutput:
      return PrepareDetectionHost(layer);
    default:
      return layer.forward != nullptr ? kGpuOk : kGpuErrLayerType;
  }
}

int32_t RunLayers(RunState& s) {
  GpuNet* net = s.net;
  for (int32_t i = 0; i < net->layerCount;) {
    GpuLayerRecord& layer = net->layers[i];
    const bool fused = GpuNetFusedPairAt(net, i);
    int32_t err = RefreshBlock(s, layer, true);
    // The second layer of a fused pair gets a current block but acquires no memory of its own.
    if (err == kGpuOk && fused) err = RefreshBlock(s, net->layers[i + 1], false);
    if (err == kGpuOk) err = TypeSteps(s, layer);
    if (err != kGpuOk) return err;
    if (fused) {
      const GpuForwardEntry fusedEntry = GpuFusedConvReluEntry();
      if (fusedEntry == nullptr) return kGpuErrLayerType;
      // The fused entry takes both parameter blocks, the first layer's at index 0 and the second's
      // at index 3.
      void* pair[4] = {layer.params, nullptr, nullptr, net->layers[i + 1].params};
      err = fusedEntry(pair);
    } else {
      // Several cases of TypeSteps return without looking at forward, so it is tested here before
      // the call.
      if (layer.forward == nullptr) return kGpuErrLayerType;
      err = layer.forward(layer.params);
    }
    if (err != kGpuOk) return err;
    GpuNetReleaseDeadTensors(i, net->layerCount, s.ctx, net->layers);
    // A fused pair has done the work of layers i and i + 1, so both are passed.
    i += fused ? 2 : 1;
  }
  return kGpuOk;
}

}  // namespace

int32_t GpuNetRun(int32_t inputCount, const GpuNetIoEntry* inputs, GpuNet** netSlot, int32_t outputCount,
                  GpuNetIoEntry* outputs) {
  // These checks come before any work, so their failures leave the network alive and usable.
  if (netSlot == nullptr || *netSlot == nullptr) return kGpuErrFirstLayer;
  GpuNet* net = *netSlot;
  if (net->layerCount < 1 || net->layers == nullptr || net->layers[0].type != kLayerInput) {
    return kGpuErrFirstLayer;
  }
  RunState s{net, net->context, inputCount, inputs};
  int32_t err = RunLayers(s);
  if (err == kGpuOk) err = GpuNetReadOutputs(outputCount, outputs, net);
  // Receives the caller's slot rather than the local pointer, so that the caller's pointer is
  // cleared as well.
  if (err != kGpuOk) GpuNetRelease(netSlot);
  return err;
}
