// The host side of the DetectionOutput layer's entry: its three input tensors
// (location, confidence, priors) are copied from their images into the layer's
// host buffers before the detection runs on the CPU, and each input's memory
// record is marked as host-resident (until a later layer of the run writes
// into the record).
#pragma once

#include <cstdint>

#include "segnet/layer_params.h"

// 0, or kGpuErrGpuMemory when an image cannot be mapped or an input has no
// host buffer (nothing is copied for that input then).
int32_t DetectionOutputGatherInputs(DetectionOutputLayerParams* p);

// Frees the layer's host buffers, first detaching them from the memory records
// that point at them as host copies.
void DetectionOutputReleaseHost(DetectionOutputLayerParams* p);
