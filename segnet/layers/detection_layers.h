// The layers of single-shot detectors: the default boxes of a feature map on
// the GPU, and the detection output, which gathers its three inputs into host
// memory and runs DetectionOutputCpu.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"
#include "segnet/layer_params.h"

int32_t ForwardPriorBox(void* params);
int32_t ForwardDetectionOutput(void* params);

// Image sizes of -123 take the image input's, steps of -123 the image size
// over the feature-map size; the choices are written back into the record.
int32_t RunPriorBoxLayer(GpuNetContext* ctx, const GpuTensorDesc* featureMap, const GpuTensorDesc* image,
                         PriorBoxLayerParams* params, const GpuTensorDesc* out);
