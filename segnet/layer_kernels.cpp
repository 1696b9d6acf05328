/*
 * Works out which kernels a network can launch, as a bitset of kernel slots. Convolutions,
 * convolution-sums and deconvolutions that have a parameter block ask the kernel choosers with
 * their own windows. Other layers map their type to a mask of kernel families, which is then
 * widened to each slot whose table entry belongs to one of those families. The network's set is
 * the union over its layers, so the parameter blocks must be filled in before it is requested.
 */
#include "segnet/layer_kernels.h"

#include <cstring>

#include "segnet/kernel_slots.h"
#include "segnet/kernel_table.h"
#include "segnet/layer_params.h"
#include "segnet/layers/conv_bsr_layer.h"
#include "segnet/layers/conv_layer.h"
#include "segnet/layers/deconv_layer.h"
#include "segnet/tensor_planner.h"

namespace {

constexpr int kMostFamilies = 3;

// A row with fewer names leaves its remaining pointers null through aggregate initialization, and
// GpuLayerKernelFamilies skips those.
struct TypeFamilies {
  int32_t type;
  const char* families[kMostFamilies];
};

// The layers that pad or crop a temporary take the padding family too.
constexpr TypeFamilies kTypes[] = {
    {kLayerBatchNorm, {"channel_layers"}},
    {kLayerConvolution, {"convolution", "padding"}},
    {kLayerDropout, {"small_layers"}},
    {kLayerEltwise, {"eltwise"}},
    {kLayerInnerProduct, {"inner_product"}},
    {kLayerLRN, {"channel_layers"}},
    {kLayerPooling, {"pooling", "padding"}},
    {kLayerReLU, {"relu"}},
    {kLayerSoftmax, {"small_layers"}},
    {kLayerDeconvolution, {"deconvolution", "padding"}},
    {kLayerInput, {"input"}},
    {kLayerConcat, {"concat_slice"}},
    {kLayerScale, {"channel_layers"}},
    {kLayerSigmoid, {"small_layers"}},
    {kLayerUpsample, {"small_layers"}},
    {kLayerSlice, {"concat_slice"}},
    {kLayerNormalize, {"normalization"}},
    {kLayerFlatten, {"shape_layers"}},
    {kLayerReshape, {"shape_layers"}},
    {kLayerIntegral, {"small_layers"}},
    {kLayerPriorBox, {"prior_box"}},
    {kLayerChannelShuffle, {"small_layers"}},
    {kLayerPermute, {"shape_layers"}},
    {kLayerResize, {"resize_blend", "pooling"}},
    {kLayerInstanceNorm, {"normalization"}},
    {kLayerMVN, {"normalization"}},
    {kLayerConvEltSum, {"convolution", "padding"}},
    {kLayerOutputConvert, {"shape_layers"}},
    {kLayerBlend, {"resize_blend"}},
};

// An unknown name gives an empty mask, not an error, so a misspelled family in kTypes would
// silently leave its kernels out. The range test keeps the shift defined for a 64-bit value; index
// 5 gives 0x20.
uint64_t FamilyBit(const char* name) {
  const int index = GpuKernelFamilyIndex(name);
  return index >= 0 && index < 64 ? uint64_t{1} << index : 0;
}

}  // namespace

int GpuKernelFamilyIndex(const char* name) {
  for (int i = 0; i < kGpuKernelFamilyCount; ++i) {
    if (std::strcmp(kGpuKernelFamilies[i].name, name) == 0) return i;
  }
  return -1;
}

// Types without a row, such as kLayerDetectionOutput, end in 0, which GpuFamilySlots turns into an
// empty set.
uint64_t GpuLayerKernelFamilies(int32_t type) {
  for (const TypeFamilies& t : kTypes) {
    if (t.type != type) continue;
    uint64_t bits = 0;
    for (const char* family : t.families) {
      if (family != nullptr) bits |= FamilyBit(family);
    }
    return bits;
  }
  return 0;
}

// Tests each slot's family bit: families 0x5 selects the slots of families 0 and 2. The bounds on
// f come first because a negative or too large shift is undefined.
GpuSlotSet GpuFamilySlots(uint64_t families) {
  const GpuKernelSlotEntry* table = GpuKernelSlotTable();
  GpuSlotSet slots;
  for (int s = 0; s < kGpuKernelSlotCount; ++s) {
    const int f = table[s].family;
    if (f >= 0 && f < 64 && ((families >> f) & 1u) != 0) slots.set(static_cast<size_t>(s));
  }
  return slots;
}

namespace {

// A null chooser result adds nothing, so callers can try several choosers without testing each
// one.
void AddWindow(GpuSlotSet& slots, const ConvKernelInfo* k) {
  if (k != nullptr) slots.set(static_cast<size_t>(k->slot));
}

// The padding kernel a convolution pads its input with, when it pads.
void AddPadding(GpuSlotSet& slots, const PadParams& pad) {
  // One nonzero side is enough, but the switch must be on as well; an enabled record with four
  // zero sides adds no slot.
  const bool pads = pad.padTop != 0 || pad.padBottom != 0 || pad.padLeft != 0 || pad.padRight != 0;
  if (pad.padEnabled == 1 && pads) slots.set(pad.padMode == 0 ? kSlotAddConstPad : kSlotAddEdgePad);
}

// Every kernel the window can choose, whatever the grouping: the depthwise
// and multiplier kernels, and the regular ones of the per-channel and
// grouped loops; the fused ones when the runner fuses the layer with its ReLU.
GpuSlotSet ConvolutionSlots(const ConvLayerParams& p, bool fused) {
  GpuSlotSet slots;
  AddPadding(slots, p.pad);
  // Full depth is tested before fusion, so a full-depth convolution gets its single kernel even
  // when it is paired with a ReLU.
  if (p.conv.fullDepth == 1) {
    slots.set(kSlotConvFullDepth);
  } else if (fused) {
    AddWindow(slots, FindBSRConvKernel(p.conv));
    AddWindow(slots, FindBSRDepthwiseConvKernel(p.conv));
  } else {
    AddWindow(slots, FindRegularConvKernel(p.conv));
    AddWindow(slots, FindDepthwiseConvKernel(p.conv));
    AddWindow(slots, FindMultiplierConvKernel(p.conv));
  }
  return slots;
}

GpuSlotSet ConvEltSumSlots(const ConvEltSumParams& p) {
  GpuSlotSet slots;
  AddPadding(slots, p.pad);
  AddWindow(slots, FindEltSumConvKernel(p.conv));
  AddWindow(slots, FindRegularConvKernel(p.conv));
  return slots;
}

GpuSlotSet DeconvolutionSlots(const DeconvLayerParams& p) {
  GpuSlotSet slots;
  // This chooser also reads the input and output descriptors, so their shapes must be set by now.
  if (const DeconvKernelInfo* k = ChooseDeconvKernel(p.deconv, p.in, p.out)) slots.set(static_cast<size_t>(k->slot));
  if (p.crop.padEnabled == 1) slots.set(kSlotCutPad);
  return slots;
}

}  // namespace

// The index is not checked and must lie below layerCount. The type code alone decides which block
// the untyped pointer is cast to, so the two must agree. A convolution without a block falls
// through to the whole of its families.
GpuSlotSet GpuLayerKernelSlots(const GpuNet* net, int32_t index) {
  const GpuLayerRecord& layer = net->layers[index];
  if (layer.params != nullptr) {
    switch (layer.type) {
      case kLayerConvolution:
        return ConvolutionSlots(*static_cast<const ConvLayerParams*>(layer.params), GpuNetFusedPairAt(net, index));
      case kLayerConvEltSum:
        return ConvEltSumSlots(*static_cast<const ConvEltSumParams*>(layer.params));
      case kLayerDeconvolution:
        return DeconvolutionSlots(*static_cast<const DeconvLayerParams*>(layer.params));
      default:
        break;
    }
  }
  return GpuFamilySlots(GpuLayerKernelFamilies(layer.type));
}

GpuSlotSet GpuNetKernelSlots(const GpuNet* net, int32_t precision) {
  // No row of kTypes names the precision family, so it has to be added here, once for the network.
  GpuSlotSet slots = precision == 1 ? GpuFamilySlots(FamilyBit("precision")) : GpuSlotSet();
  for (int32_t i = 0; i < net->layerCount; ++i) slots |= GpuLayerKernelSlots(net, i);
  return slots;
}
