/*
 * Works out which kernel source families a layer or a whole network needs, as a 64-bit mask in
 * which bit i stands for entry i of kGpuKernelFamilies. A table names the families of each layer
 * type; the names are turned into indices when asked for, and the bits of all layers are combined
 * with OR. Bit positions follow the order of the embedded families, so a mask has meaning only
 * within the same build.
 */
#include "segnet/layer_families.h"

#include <cstring>

#include "segnet/kernel_table.h"
#include "segnet/layer_params.h"

namespace {

// Rows with fewer names leave the rest of the array null.
constexpr int kMostFamilies = 3;

struct TypeFamilies {
  int32_t type;
  const char* families[kMostFamilies];
};

// A convolution followed by a ReLU runs fused, from the same family; the
// layers that pad or crop a temporary first take the padding family too.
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

uint64_t FamilyBit(const char* name) {
  const int index = GpuKernelFamilyIndex(name);
  // Index 5 gives 1 << 5 = 32. The range test keeps the shift below 64, where it would be
  // undefined, and an unknown name adds no bit.
  return index >= 0 && index < 64 ? uint64_t{1} << index : 0;
}

}  // namespace

int GpuKernelFamilyIndex(const char* name) {
  for (int i = 0; i < kGpuKernelFamilyCount; ++i) {
    if (std::strcmp(kGpuKernelFamilies[i].name, name) == 0) return i;
  }
  return -1;
}

// A type absent from kTypes, such as kLayerDetectionOutput, gives 0.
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

uint64_t GpuNetKernelFamilies(const GpuNet* net, int32_t precision) {
  // The precision family belongs to the network, not to a layer type, so it is added here even
  // when there are no layers.
  uint64_t bits = precision == 1 ? FamilyBit("precision") : 0;
  for (int32_t i = 0; i < net->layerCount; ++i) bits |= GpuLayerKernelFamilies(net->layers[i].type);
  return bits;
}
